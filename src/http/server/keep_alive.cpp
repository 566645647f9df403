/*
 * Gathers both options over all Connection fields before judging, so their order does not matter.
 */
#include "http/server/keep_alive.hpp"

#include <boost/beast/http/rfc7230.hpp>

namespace http {

bool KeepAlive(const Fields& headers, int version) {
  bool close = false;
  bool keep_alive = false;
  for (const auto& [name, value] : headers.entries()) {
    if (!EqualsIgnoreCase(name, "Connection")) continue;
    for (auto option : boost::beast::http::token_list(value)) {
      close = close || EqualsIgnoreCase(option, "close");
      keep_alive = keep_alive || EqualsIgnoreCase(option, "keep-alive");
    }
  }
  // With both options listed, close wins: "keep-alive, close" gives false in either version.
  return !close && (version >= 11 || keep_alive);
}

}  // namespace http
