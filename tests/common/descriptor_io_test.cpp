// The owning descriptor: handed over by moving, closed exactly once.

#include "common/descriptor_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(Descriptor, MovingHandsTheDescriptorOverAndClosesItOnce) {
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  Descriptor reader(pipe_ends[0]);
  Descriptor writer(pipe_ends[1]);
  Descriptor moved(std::move(writer));
  EXPECT_FALSE(writer.valid());  // the moved-from state is what is tested
  EXPECT_EQ(moved.get(), pipe_ends[1]);
  ASSERT_TRUE(write_all(moved.get(), "x"));

  Descriptor assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.get(), pipe_ends[1]);
  assigned = Descriptor();
  EXPECT_EQ(::fcntl(pipe_ends[1], F_GETFD), -1) << "closed when replaced";
  EXPECT_EQ(read_all(reader.get()), std::optional<std::string>("x")) << "the write end is closed: the read ends";
}

}  // namespace
}  // namespace talvoro::common
