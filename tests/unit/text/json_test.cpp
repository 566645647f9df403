#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/base64.hpp"
#include "text/json.hpp"

namespace {

TEST(JsonString, Escaping) {
  struct Case {
    std::string in;
    std::string out;  // without the quotes
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text / slash", "plain text / slash"},
      {"\"quote\" \\back\\", "\\\"quote\\\" \\\\back\\\\"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\0\x01\x08\x0b\x0c\x1f", 6), "\\u0000\\u0001\\u0008\\u000b\\u000c\\u001f"},
      {"\x20\x7f", "\x20\x7f"},
      {"<a href='x'>&amp;</a>", "\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e"},
      {"go商品 é €", "go商品 é €"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // U+1F600
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                  // U+10FFFF, the last code point
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},                          // a real U+FFFD stays itself
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},        // line and paragraph separators
      {"\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},  // their neighbours
      // Each byte that is not part of valid UTF-8 is one replacement.
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xc3", "\\ufffd"},             // cut two-byte sequence
      {"\xe4\xb8", "\\ufffd\\ufffd"},  // cut three-byte sequence
      {"\xe4\xb8z", "\\ufffd\\ufffdz"},
      {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},  // cut four-byte sequence
      {"\xc0\xaf", "\\ufffd\\ufffd"},             // overlong "/"
      {"\xc1\xbf", "\\ufffd\\ufffd"},
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},  // overlong three bytes
      {"\xe0\x9f\xbf", "\\ufffd\\ufffd\\ufffd"},
      {"\xe0\xa0\x80", "\xe0\xa0\x80"},  // U+0800, the first three-byte code point
      {"\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // overlong four bytes
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xed\xbf\xbf", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+DFFF
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},                      // U+D7FF
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xf8\x88\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xe4\xb8\xad\xad", "中\\ufffd"},  // a stray continuation after a whole character
      {"\xc3<", "\\ufffd\\u003c"},        // a cut sequence does not swallow what follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(text::JsonString(c.in), "\"" + c.out + "\"");
    std::string appended = "x";
    text::AppendJsonString(appended, c.in);
    EXPECT_EQ(appended, "x\"" + c.out + "\"");
  }
}

// Plain texts are recognised many bytes at a time: a byte that needs escaping must be seen wherever
// it stands, and the bytes next to the escaped ones must not be taken for them.
TEST(JsonString, EachByteAtEachPosition) {
  struct Byte {
    char c;
    std::string written;  // "" when it stands as it is
  };
  const std::vector<Byte> bytes = {
      {'"', "\\\""},       {'\\', "\\\\"},    {'<', "\\u003c"},    {'>', "\\u003e"},
      {'&', "\\u0026"},    {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\x80', "\\ufffd"},
      {'\xff', "\\ufffd"}, {' ', ""},         {'\x7f', ""},        {'!', ""},
      {'#', ""},           {'\'', ""},        {'=', ""},           {'?', ""},
      {'[', ""},           {']', ""},         {'~', ""},
  };
  for (size_t size = 1; size <= 40; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const Byte& b : bytes) {
        std::string text(size, 'a');
        text[at] = b.c;
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(text::IsJsonPlain(text), b.written.empty());
        const std::string written = b.written.empty() ? std::string(1, b.c) : b.written;
        EXPECT_EQ(text::JsonString(text),
                  "\"" + std::string(at, 'a') + written + std::string(size - at - 1, 'a') + "\"");
      }
    }
  }
}

TEST(JsonObject, MembersInByteOrderAndCompact) {
  text::JsonMembers members = {
      {"url", text::JsonString("")},
      {"code", "1"},
      {"Z", text::JsonString("upper before lower")},
      {"\xe4\xb8\xad", text::JsonString("non-ASCII keys last")},
      {"data", text::JsonObject({{"b", text::JsonString("2")}, {"a", text::JsonString("1")}})},
      {"a<", text::JsonString("")},
  };
  EXPECT_EQ(text::JsonObject(members),
            "{\"Z\":\"upper before lower\",\"a\\u003c\":\"\",\"code\":1,"
            "\"data\":{\"a\":\"1\",\"b\":\"2\"},\"url\":\"\",\"中\":\"non-ASCII keys last\"}");
  EXPECT_EQ(text::JsonObject({}), "{}");
}

// A writer given little room grows as members need it; nested objects write through the same
// cursor, and what stood in the text before is kept.
TEST(JsonObjectWriter, GrowsFromTooLittleRoom) {
  const std::string long_value(300, 'x');
  const std::string escaped_value(100, '<');
  std::string escaped_json;
  for (int i = 0; i < 100; ++i) escaped_json += "\\u003c";
  for (std::size_t expected_size : {0, 1, 20, 4096}) {
    SCOPED_TRACE(expected_size);
    std::string out = "prefix ";
    text::JsonObjectWriter outer(out, expected_size);
    outer.Raw("a", "1");
    text::JsonObjectWriter inner = outer.Object("b");
    inner.String("c", long_value);
    inner.String("d", escaped_value);
    text::JsonObjectWriter empty = inner.Object("e");
    empty.Close();
    inner.Close();
    outer.String("f", "");
    outer.Close();
    EXPECT_EQ(out, "prefix {\"a\":1,\"b\":{\"c\":\"" + long_value + "\",\"d\":\"" + escaped_json +
                       "\",\"e\":{}},\"f\":\"\"}");
  }
}

// Fixed texts are accepted when the program is built only if escaping would leave them as they are.
static_assert(text::json_detail::WrittenAsItStands("go商品 key1 /path?a=b 😀 \x7f"));
static_assert(!text::json_detail::WrittenAsItStands("a<b"));
static_assert(!text::json_detail::WrittenAsItStands("a&b"));
static_assert(!text::json_detail::WrittenAsItStands("\""));
static_assert(!text::json_detail::WrittenAsItStands("tab\t"));
static_assert(!text::json_detail::WrittenAsItStands("\xe2\x80\xa8"));  // U+2028
static_assert(!text::json_detail::WrittenAsItStands("\xe2\x80\xa9"));  // U+2029
static_assert(!text::json_detail::WrittenAsItStands("\xe5\x95"));      // cut sequence
static_assert(!text::json_detail::WrittenAsItStands("\xc0\xaf"));      // overlong
static_assert(!text::json_detail::WrittenAsItStands("\xed\xa0\x80"));  // surrogate

TEST(JsonObjectWriter, FixedTextsWriteAsEscapedTextsDo) {
  std::string fixed;
  std::string escaped;
  text::JsonObjectWriter a(fixed);
  text::JsonObjectWriter b(escaped);
  a.String("goodsname", text::JsonText("go商品"));
  b.String("goodsname", "go商品");
  a.String("url", text::JsonText(""));
  b.String("url", "");
  a.Close();
  b.Close();
  EXPECT_EQ(fixed, escaped);
  EXPECT_EQ(fixed, "{\"goodsname\":\"go商品\",\"url\":\"\"}");
}

TEST(JsonObjectWriter, UnclosedLeavesNoRoomBehind) {
  std::string out;
  {
    text::JsonObjectWriter writer(out, 512);
    writer.String("a", "b");
  }
  EXPECT_EQ(out, "{\"a\":\"b\"");
}

TEST(JsonObjectWriterDeathTest, KeysOutOfByteOrderStopADebugBuild) {
  auto write = [](std::string_view first, std::string_view second) {
    std::string out;
    text::JsonObjectWriter writer(out);
    writer.Raw(text::JsonKey("b"), "1");
    text::JsonObjectWriter inner = writer.Object("c");
    inner.Raw(first == "a" ? text::JsonKey("a") : text::JsonKey("z"), "1");
    inner.Raw(second == "a" ? text::JsonKey("a") : text::JsonKey("z"), "2");
    inner.Close();
    writer.Close();
    return out;
  };
  EXPECT_EQ(write("a", "z"), "{\"b\":1,\"c\":{\"a\":1,\"z\":2}}");
  EXPECT_DEBUG_DEATH(write("z", "a"), "ascending byte order");
  EXPECT_DEBUG_DEATH(write("a", "a"), "ascending byte order");
}

TEST(Base64UrlEncode, Rfc4648Vectors) {
  auto encode = [](std::string_view text) {
    return text::Base64UrlEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The URL-safe alphabet where the standard one has "+" and "/".
  EXPECT_EQ(encode("\xfb\xff"), "-_8=");
  EXPECT_EQ(encode("\xfb\xef\xbe"), "----");
  EXPECT_EQ(encode("\xff\xff\xff"), "____");
  // Into a buffer: exactly the encoded size, and nothing written beyond it.
  const std::uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  for (std::size_t size = 0; size <= 6; ++size) {
    std::string buffer(10, '*');
    char* end = text::Base64UrlEncode({bytes, size}, buffer.data());
    EXPECT_EQ(end - buffer.data(), static_cast<std::ptrdiff_t>(text::Base64EncodedSize(size)));
    EXPECT_EQ(buffer.substr(text::Base64EncodedSize(size)),
              std::string(10 - text::Base64EncodedSize(size), '*'));
  }
}

}  // namespace
