#pragma once

// An executor that hands everything to another one, each function wrapped by a count on its way: the
// asynchronous runtime counts so what its blocking pool and its serial lane run, whoever posts it (its
// own spawners, a plain `post`, a coroutine spawned or resumed there), since every poster goes through
// the executor. `Count::wrap(function)` answers the callable run in the function's place; the count is
// held by pointer and must outlive every function it wrapped.

#include <type_traits>
#include <utility>

#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace talvoro::common {

template <typename Inner, typename Count>
class CountedExecutor {
 public:
  CountedExecutor(Inner inner, Count* count) noexcept : inner_(std::move(inner)), count_(count) {}

  template <typename Function>
  void execute(Function&& function) const {
    inner_.execute(count_->wrap(std::forward<Function>(function)));
  }

  // The inner executor's properties, its context first; a changed one keeps the count.
  template <typename Property>
    requires boost::asio::can_query<const Inner&, const Property&>::value
  decltype(auto) query(const Property& property) const {
    return boost::asio::query(inner_, property);
  }
  template <typename Property>
    requires boost::asio::can_require<const Inner&, const Property&>::value
  auto require(const Property& property) const {
    using Required = std::decay_t<decltype(boost::asio::require(inner_, property))>;
    return CountedExecutor<Required, Count>(boost::asio::require(inner_, property), count_);
  }

  friend bool operator==(const CountedExecutor&, const CountedExecutor&) noexcept = default;

 private:
  Inner inner_;
  Count* count_;
};

}  // namespace talvoro::common
