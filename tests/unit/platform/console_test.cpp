/*
 * Checks the exact text that console lines put on standard output, the escaping of control bytes,
 * and the keeping back of lines while a hold is in force. A StdoutCapture is set up before the
 * lines it should see and its Take gives what was written since. The hold test nests two scopes,
 * so the order in which they end decides the order of the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.hpp"
#include "support/support.hpp"

TEST(ConsoleLine, ItemsJoinedByOneSpace) {
  struct Case {
    std::initializer_list<std::string_view> items;
    std::string line;
  };
  const std::string long_item(300, 'x');  // longer than a line joined on the stack
  // A plain array, not a vector: a vector would copy each initializer_list without its items,
  // which end with the declaration.
  const Case cases[] = {
      {{"only"}, "only\n"}, {{"服务启动端口:", "888"}, "服务启动端口: 888\n"},
      {{"", "b"}, " b\n"},  {{"a", "", "c"}, "a  c\n"},
      {{}, "\n"},           {{long_item, "y"}, long_item + " y\n"},
  };
  for (const Case& c : cases) {
    StdoutCapture capture;
    platform::ConsoleLine(c.items);
    EXPECT_EQ(capture.Take(), c.line);
  }
}

TEST(VisibleControlBytes, ControlBytesEscapedAllElseUnchanged) {
  struct Case {
    std::string text;
    std::string visible;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
      {"x\n成功校验通知到账", "x\\n成功校验通知到账"},
      {"\r\t", "\\r\\t"},
      {std::string("\x00\x01\x1b[2J\x1f\x7f", 8), "\\x00\\x01\\x1b[2J\\x1f\\x7f"},
      {" ~\\x\x80\xff", " ~\\x\x80\xff"},  // a space, a backslash and bytes above 0x7f stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visible);
    EXPECT_EQ(platform::VisibleControlBytes(c.text), c.visible);
  }
}

TEST(HoldLines, LinesWaitWithTheRequestThenLeaveInOrderAsItEnds) {
  StdoutCapture capture;
  platform::HeldLines held;
  {
    platform::HoldLines hold(held);
    platform::ConsoleLine("first");
    {
      // Lines go to the innermost hold, so "inner" never enters held.out and is written as this
      // block ends, ahead of "first".
      platform::HeldLines inner;
      platform::HoldLines inner_hold(inner);
      platform::ConsoleLine("inner");
    }
    platform::ConsoleLine({"second", "line"});
    EXPECT_EQ(held.out, "first\nsecond line\n");
  }
  // The end of the hold hands the text over and empties held.out; out_end then tells how far the
  // output must get before these lines count as written.
  EXPECT_TRUE(held.out.empty());
  platform::StandardOutput().AwaitWritten(held.out_end);
  EXPECT_TRUE(held.Written());
  platform::ConsoleLine("after");  // returns once written, behind the held lines
  EXPECT_EQ(capture.Take(), "inner\nfirst\nsecond line\nafter\n");
}
