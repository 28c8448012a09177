/*
 * Checks when a guarded value becomes poisoned: a write guard still holding the lock while an
 * exception unwinds marks it, and from then on both lock and read give an error instead of a
 * guard. Read guards and guards already moved from leave the value usable.
 */
#include "common/guarded.hpp"

#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(GuardedTest, AHolderLeavingByAnExceptionPoisonsTheLockForEveryone) {
  Guarded<std::vector<int>, std::shared_mutex> values;
  {
    // This guard leaves its block normally, so its change does not poison the value.
    auto guard = values.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(1);
  }
  EXPECT_THROW(
      {
        auto guard = values.lock();
        (*guard)->push_back(2);
        throw std::runtime_error("failed half-way");
      },
      std::runtime_error);

  EXPECT_TRUE(values.is_poisoned());
  auto write = values.lock();
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), kPoisonedLockText);
  EXPECT_FALSE(values.read());
}

TEST(GuardedTest, ReadersAndReleasedGuardsNeverPoison) {
  Guarded<std::string, std::shared_mutex> text("值");
  try {
    auto reader = text.read();
    ASSERT_TRUE(reader);
    EXPECT_EQ(**reader, "值");
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(text.is_poisoned());

  try {
    auto first = text.lock();
    ASSERT_TRUE(first);
    {
      // The new owner is destroyed at the end of this block, before the throw, so the lock is
      // released with no exception under way.
      auto moved = std::move(*first);
      moved->append("!");
    }
    // Unwinding now only destroys the emptied guard, which holds nothing.
    throw std::runtime_error("after the change was complete");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(text.is_poisoned());
  auto reader = text.read();
  ASSERT_TRUE(reader);
  EXPECT_EQ(**reader, "值!");
}

}  // namespace
}  // namespace talvoro::common
