#pragma once
// One error convention: a function that yields a value or fails returns Result<T>; one that can
// only fail returns std::optional<Failure>, nothing when it succeeded. Failure is its own type so
// that an error can never be taken for a value that happens to be text.
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace text {

struct Failure {
  std::string message;
};

// A Failure can be made from text, so a Result<std::string> is given its value with
// boost::system::in_place_value.
template <class T>
using Result = boost::system::result<T, Failure>;

// What the system reports fails with its error code, as Boost.Asio's operations do.
template <class T>
using SystemResult = boost::system::result<T, std::error_code>;

// Result::value() on a failure throws this, found by argument-dependent lookup.
[[noreturn]] inline void throw_exception_from_error(const Failure& failure,
                                                    const boost::source_location&) {
  throw std::runtime_error(failure.message);
}

}  // namespace text
