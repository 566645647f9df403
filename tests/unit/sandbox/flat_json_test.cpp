/*
 * Checks a strict JSON reader that takes a single object whose values are all strings and returns
 * its members decoded. One table pairs accepted texts with the expected map, the other pairs
 * refused texts with a piece of the error message. Both go through ParseFlatJsonObject, whose
 * result holds either the members or an error.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/flat_json.hpp"

namespace {

using Members = std::map<std::string, std::string>;

struct Accepted {
  std::string json;
  Members members;
};

TEST(FlatJson, AcceptsObjectsOfStrings) {
  const std::vector<Accepted> cases = {
      {"{}", {}},
      {" \t\r\n{ }\n", {}},
      {R"({"a":"1"})", {{"a", "1"}}},
      {R"({ "a" : "1" , "b" : "" })", {{"a", "1"}, {"b", ""}}},
      {R"({"goodsname":"go商品"})", {{"goodsname", "go商品"}}},
      {R"({"e":"\"\\\/\b\f\n\r\t"})", {{"e", "\"\\/\b\f\n\r\t"}}},
      {R"({"u":"\u0041\u00e9\u4e2d\uD83D\uDE00"})", {{"u", "Aé中😀"}}},
      {R"({"lt":"\u003c\u0026\u003E"})", {{"lt", "<&>"}}},
      {R"({"nul":"a\u0000b"})", {{"nul", std::string("a\0b", 3)}}},
      {R"({"bad":"\ufffd"})", {{"bad", "\xef\xbf\xbd"}}},
      {R"({"\u0061":"x"})", {{"a", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto members = sandbox::ParseFlatJsonObject(c.json);
    // ASSERT leaves the test on a failure, before the result is dereferenced.
    ASSERT_TRUE(members) << members.error().message;
    EXPECT_EQ(*members, c.members);
  }
}

struct Refused {
  std::string json;
  std::string error;  // a part of the message
};

TEST(FlatJson, RefusesEverythingElse) {
  // The control byte rows are ordinary literals so that a real line end or tab reaches the parser,
  // not an escape.
  const std::vector<Refused> cases = {
      {"", "expected \"{\""},
      {"[]", "expected \"{\""},
      {"\xef\xbb\xbf{}", "expected \"{\""},
      {R"({"a":1})", "the value of \"a\" is not a string"},
      {R"({"code":1,"data":{"a":"b"}})", "the value of \"code\" is not a string"},
      {R"({"a":{"b":"c"}})", "the value of \"a\" is not a string"},
      {R"({"a":null})", "not a string"},
      {R"({"a":"1","a":"2"})", "\"a\" occurs twice"},
      {R"({"a":"1",})", "expected a member name"},
      {R"({"a":"1"} x)", "text after the object"},
      {R"({"a":"1"}{})", "text after the object"},
      {R"({a:"1"})", "expected a member name"},
      {R"({'a':'1'})", "expected a member name"},
      {R"({"a" "1"})", "expected \":\""},
      {R"({"a":"1" "b":"2"})", "expected \",\" or \"}\""},
      {R"({"a":"1")", "expected \",\" or \"}\""},
      {R"({"a":"1)", "unterminated string"},
      {"{\"a\":\"x\ny\"}", "control byte"},
      {"{\"a\":\"x\ty\"}", "control byte"},
      {R"({"a":"\x41"})", "bad escape"},
      {R"({"a":"\u12"})", "escape"},
      {R"({"a":"\u12g4"})", "bad \\u escape"},
      {R"({"a":"\uD83D"})", "lone high surrogate"},
      {R"({"a":"\uD83Dx"})", "lone high surrogate"},
      {R"({"a":"\uD83D\u0041"})", "lone high surrogate"},
      {R"({"a":"\uDE00"})", "lone low surrogate"},
      {"{\"a\":\"\xff\"}", "invalid UTF-8"},
      {"{\"a\":\"\xc0\xaf\"}", "invalid UTF-8"},          // overlong "/"
      {"{\"a\":\"\xed\xa0\x80\"}", "invalid UTF-8"},      // encoded surrogate
      {"{\"a\":\"\xf4\x90\x80\x80\"}", "invalid UTF-8"},  // above U+10FFFF
      {"{\"a\":\"\xe4\xb8\"}", "invalid UTF-8"},          // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto members = sandbox::ParseFlatJsonObject(c.json);
    EXPECT_FALSE(members);
    // The error is asked for just when parsing failed. Otherwise the empty string fails the search
    // below as well, since no row expects an empty piece.
    const std::string error = members ? "" : members.error().message;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
