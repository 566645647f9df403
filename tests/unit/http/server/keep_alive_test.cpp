/*
 * Checks how the version and the Connection fields decide whether a connection stays open: 1.1
 * keeps it unless close is listed, 1.0 ends it unless keep-alive is listed without close.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "http/server/keep_alive.hpp"

namespace {

TEST(KeepAlive, CloseWinsOnEveryVersion) {
  struct Case {
    int version;
    std::initializer_list<const char*> connection;  // one Connection field each
    bool keep_alive;
  } cases[] = {
      {11, {}, true},
      {11, {"keep-alive"}, true},
      {11, {"close"}, false},
      {11, {"keep-alive, close"}, false},
      {11, {"Upgrade, CLOSE"}, false},
      {11, {"keep-alive", "close"}, false},
      {11, {"closed"}, true},
      {10, {}, false},
      {10, {"keep-alive"}, true},
      {10, {"Keep-Alive"}, true},
      {10, {"keep-alive, close"}, false},
      {10, {"close, keep-alive"}, false},
      {10, {"keep-alive", "Close"}, false},
      {10, {" keep-alive ,foo"}, true},
  };
  for (const Case& c : cases) {
    http::Fields headers;
    headers.Add("Host", "h");
    std::string trace =
        "HTTP/" + std::to_string(c.version / 10) + "." + std::to_string(c.version % 10);
    // Each value is added as a field of its own, so {"keep-alive", "close"} tests a close in a
    // second field, which differs from one comma-separated list.
    for (const char* value : c.connection) {
      headers.Add("Connection", value);
      trace += std::string(" [") + value + "]";
    }
    EXPECT_EQ(http::KeepAlive(headers, c.version), c.keep_alive) << trace;
  }
}

}  // namespace
