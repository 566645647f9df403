/*
 * Checks http::IsValidHost with one table of accepted and one of refused texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/host.hpp"

namespace {

TEST(Host, UriHostAndPortAreValid) {
  // Host and port may both be empty. In "[1:2:3:4:5:6:7::]" the "::" stands for a single group,
  // and a dotted IPv4 tail takes the place of two.
  const char* valid[] = {
      "",
      "shop.example",
      "SHOP.Example:888",
      "localhost:",  // an empty port
      ":",
      "127.0.0.1",
      "127.0.0.1:888",
      "999.1.1.1",  // not an address, but a registered name
      "a%20b",
      "a%e4%B8%ad",
      "-._~!$&'()*+,;=",
      "[::1]",
      "[::1]:888",
      "[::]",
      "[2001:db8::8:800:200c:417a]",
      "[2001:DB8:0:0:8:800:200C:417A]:80",
      "[1:2:3:4:5:6:7::]",
      "[::ffff:192.0.2.1]",
      "[1:2:3:4:5:6:1.2.3.4]",
      "[v1.x:y]",
      "[V7a.!$]:1",
  };
  for (const char* host : valid) EXPECT_TRUE(http::IsValidHost(host)) << host;
}

TEST(Host, AnythingElseIsInvalid) {
  // Strings with a length, since one entry contains a zero byte that would end a C string after
  // "a". Seven groups without "::" fail, and so do nine.
  const std::string invalid[] = {
      "a b",
      "a/b",
      "a?b",
      "a#b",
      "user@host",
      "\xe4\xb8\xad",
      "shop.example\x7f",
      "a\r",
      std::string("a\0b", 3),
      "a%2",
      "a%zz",
      "a:b",
      "a:88:88",
      "a: 88",
      "[::1",
      "::1",
      "[::1]x",
      "[::1]:x",
      "[]",
      "[1:2:3:4:5:6:7:8:9]",
      "[1:2:3:4:5:6:7]",
      "[1::2::3]",
      "[:1::2]",
      "[1::2:]",
      "[12345::]",
      "[g::1]",
      "[::1.2.3]",
      "[::1.2.3.256]",
      "[::01.2.3.4]",
      "[1.2.3.4]",
      "[::1%25eth0]",
      "[v.x]",
      "[v1.]",
      "[v1x]",
  };
  for (const std::string& host : invalid)
    EXPECT_FALSE(http::IsValidHost(host)) << testing::PrintToString(host);
}

}  // namespace
