/*
 * Table test that ConstantTimeEquals agrees with plain byte equality for empty, shorter, longer
 * and differing strings; it checks results, not timing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.hpp"

namespace {

TEST(ConstantTimeEquals, ByteForByte) {
  struct Case {
    std::string expected;
    std::string received;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "Abc", false},
      {"abc", "ab", false},    // a prefix
      {"abc", "abcd", false},  // longer
      {"abc", "", false},
      {"", "a", false},
      {std::string("a\0", 2), "a", false},  // a zero byte beyond what was received
      {"a", std::string("a\0", 2), false},
  };
  for (const Case& c : cases) {
    // PrintToString writes a zero byte as an escape, so a failure for "a" against "a" with a zero
    // byte shows which is which.
    SCOPED_TRACE(testing::PrintToString(c.expected) + " " + testing::PrintToString(c.received));
    EXPECT_EQ(platform::ConstantTimeEquals(c.expected, c.received), c.equal);
  }
}

}  // namespace
