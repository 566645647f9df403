/*
 * Checks the text that ConsoleLine writes to standard output: an empty item still gets its
 * separating space, and an empty list gives a bare line feed.
 */
#include <gtest/gtest.h>

#include "platform/console.hpp"

TEST(ConsoleLine, ItemsJoinedByOneSpace) {
  struct Case {
    std::initializer_list<std::string_view> items;
    std::string line;
  };
  const std::string long_item(300, 'x');  // longer than a line joined on the stack
  const Case cases[] = {
      {{"only"}, "only\n"}, {{"服务启动端口:", "888"}, "服务启动端口: 888\n"},
      {{"", "b"}, " b\n"},  {{"a", "", "c"}, "a  c\n"},
      {{}, "\n"},           {{long_item, "y"}, long_item + " y\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    platform::ConsoleLine(c.items);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}
