#pragma once
// A handler that cannot complete abandons its request: the layer sends nothing more, closes the
// connection and logs where the handler stopped.
#include <source_location>
#include <stdexcept>
#include <string>

namespace http {

class AbandonedRequest : public std::runtime_error {
 public:
  AbandonedRequest(const std::string& reason, std::source_location where)
      : std::runtime_error(reason), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void Abandon(const std::string& reason,
                                 std::source_location where = std::source_location::current()) {
  throw AbandonedRequest(reason, where);
}

}  // namespace http
