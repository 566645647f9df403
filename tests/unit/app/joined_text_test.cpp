#include "app/joined_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JoinedText, JoinsItsGroupsAndReadsEachBack) {
  for (std::size_t size : {std::size_t{3}, std::size_t{600}}) {  // on the stack, on the heap
    const std::string long_part(size, 'x');
    const JoinedText joined({{"a", long_part}, {}, {"b", "", "cd"}});
    EXPECT_EQ(joined.text(), "a" + long_part + "bcd");
    EXPECT_EQ(joined.group(0), "a" + long_part);
    EXPECT_EQ(joined.group(1), "");
    EXPECT_EQ(joined.group(2), "bcd");
  }
  EXPECT_EQ(JoinedText({"one", "two"}).text(), "onetwo");
  EXPECT_EQ(JoinedText(JoinedText::Group{}).text(), "");
}

}  // namespace
