// The signature explainer: what it recognises in a wrong text, the right digest for every shared
// vector, its input, and that the key never shows.
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "http/form/form.hpp"
#include "http/request.hpp"
#include "sandbox/explain.hpp"
#include "sandbox/explain_command.hpp"
#include "sandbox/explain_page.hpp"
#include "support/vectors.hpp"

namespace {

using sandbox::Explain;
using sandbox::ExplainInput;
using sandbox::FieldList;
using sandbox::Recipe;

// Offsets and "25 bytes" below are counted from this key, so another length breaks them. The guess
// test also needs it free of "#", "+", spaces and line ends, which it puts in as wrong bytes.
const std::string kKey = "demo-secret-key-change-me";

// The fields stand in the order sent, not the order signed, which is appkey, keystring1,
// keystring2, orderid, pay_payrecords_nodeuuid, paytype, realmoney. Keep them so: one pitfall row
// joins the values as listed here, and another test erases the first entry to lose
// pay_payrecords_nodeuuid. "key" is the MD5 of kRight and no part of the text itself.
FieldList Notification() {
  return {{"pay_payrecords_nodeuuid", "9b1e2c4d5f60718293a4b5c6d7e8f901"},
          {"orderid", "3cd4624c07593ec67b2daaa190268494"},
          {"paytype", "1"},
          {"realmoney", "0.01"},
          {"keystring1", "key1"},
          {"keystring2", "key2"},
          {"key", "93ca94c180c59f8984cd855a446b983d"}};
}

// There is no appkey here: it is signed in second place, after appid. appid takes 13 bytes and the
// key the next 25, so the key starts at 13 and the bytes after "go" at 40, the offsets used in the
// request rows below.
FieldList Request() {
  return {{"appid", "demo-app-1001"},
          {"goodsname", "go商品"},
          {"keystring1", "key1"},
          {"keystring2", "key2"},
          {"money", "0.01"},
          {"nodifyurl", "http://127.0.0.1:888/nodify"},
          {"orderid", "3cd4624c07593ec67b2daaa190268494"},
          {"paytype", "1"},
          {"returnurl", "http://127.0.0.1:888/returnpage"}};
}

// Works on its own copy, so the caller's list stays as it was. It replaces the value wherever the
// name matches and adds nothing: an unknown name gives the list back unchanged.
FieldList With(FieldList fields, const std::string& name, const std::string& value) {
  for (auto& [field, given] : fields)
    if (field == name) given = value;
  return fields;
}

// The notification's text with the sample key, in pieces to put together wrongly.
const std::string kUuid = "9b1e2c4d5f60718293a4b5c6d7e8f901";
const std::string kOrder = "3cd4624c07593ec67b2daaa190268494";
// 102 bytes: the key starts at 0, keystring1 at 25, keystring2 at 29, orderid at 33,
// pay_payrecords_nodeuuid at 65, paytype at 97 and realmoney at 98. The strings it is joined from
// must stay above it, since globals in one file are initialised in the order of their definitions.
const std::string kRight = kKey + "key1key2" + kOrder + kUuid + "1" + "0.01";
const std::string kRequestTail =
    "key1key20.01http://127.0.0.1:888/nodify" + kOrder + "1http://127.0.0.1:888/returnpage";

TEST(SandboxExplain, TheRightTextPartByPart) {
  // The two empty braces leave out the digest and the text to check, so there is no text_check to
  // look at here.
  sandbox::Explanation e = Explain({Recipe::kNotification, Notification(), {}, {}}, kKey);
  ASSERT_EQ(e.parts.size(), 7u);
  EXPECT_EQ(e.parts[0].name, "appkey");
  EXPECT_EQ(sandbox::ShownText(e.parts[0].shown), "‹appkey, 25 bytes›");
  EXPECT_EQ(e.parts[4].name, "pay_payrecords_nodeuuid");
  EXPECT_EQ(e.length, kRight.size());
  EXPECT_EQ(e.digest, "93ca94c180c59f8984cd855a446b983d");
  EXPECT_EQ(sandbox::ShownText(e.text), "‹appkey, 25 bytes›key1key2" + kOrder + kUuid + "10.01");
  ASSERT_TRUE(e.digest_check);  // the fields' key, when no digest is given
  EXPECT_EQ(e.digest_check->source, "key");
  EXPECT_TRUE(e.digest_check->matches);
  EXPECT_EQ(e.extra, std::vector<std::string>{"key"});

  // A line end, a byte that is not UTF-8 and a backslash in one value. The backslash must come out
  // as \x5c, or a value holding the four characters "\x0a" would look like a line end.
  FieldList odd = With(Notification(), "realmoney", "1\n\xff\\");
  odd.erase(odd.begin());  // no pay_payrecords_nodeuuid
  e = Explain({Recipe::kNotification, odd, {}, {}}, kKey);
  EXPECT_TRUE(e.parts[4].missing);
  EXPECT_EQ(e.parts[4].length, 0u);
  EXPECT_EQ(sandbox::ShownText(e.parts[6].shown), "1\\x0a\\xff\\x5c");
}

struct Pitfall {
  const char* name;
  Recipe recipe;
  FieldList fields;
  std::string text;    // what the merchant's code hashed
  std::string reason;  // a part of the reason that must be given
  // For a difference inside the key this is where the key starts, not the byte itself: with 24 of
  // its 25 bytes right, the notification rows expect 0, not 24.
  std::size_t offset;  // the first byte that differs
};

// text in UTF-16, as Windows tools write it.
std::string Utf16(const std::string& ascii, bool little_endian, bool mark) {
  std::string out = mark ? (little_endian ? "\xff\xfe" : "\xfe\xff") : "";
  for (char c : ascii) {
    // So "go商品" goes out as "go". The UTF-16BE request row can bear that, as it expects just the
    // encoding to be named and offset 0.
    if (static_cast<unsigned char>(c) >= 0x80) continue;  // ASCII only, enough here
    // The braces make a two-byte string from a list of characters: "k" becomes 6b 00 in
    // little-endian order and 00 6b in big-endian.
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

TEST(SandboxExplain, RecognisesEachPitfall) {
  const std::string cjk = "\xe5\x95\x86\xe5\x93\x81";  // 商品
  const std::string gbk = "\xc9\xcc\xc6\xb7";
  const std::string base = kKey + "key1key2" + kOrder;
  // Offsets are counted from the parts before the damage. In "plus for a space" base is 65 bytes,
  // pay_payrecords_nodeuuid brings it to 97 and paytype to 98; the "1" of "1 000" still agrees, so
  // the "+" is at 99. In "part doubled" the second "key1" agrees with "key2" for three bytes,
  // which gives 32, not 29.
  const Pitfall pitfalls[] = {
      {"part missing", Recipe::kNotification, Notification(),
       kKey + "key1" + kOrder + kUuid + "10.01", "part 3 \"keystring2\" is missing", 29},
      {"part doubled", Recipe::kNotification, Notification(),
       kKey + "key1key1key2" + kOrder + kUuid + "10.01", "part 2 \"keystring1\" is there twice",
       32},
      {"parts swapped", Recipe::kNotification, Notification(),
       kKey + "key1key2" + kUuid + kOrder + "10.01",
       "part 4 \"orderid\" and part 5 \"pay_payrecords_nodeuuid\" swapped", 33},
      {"fields in the order sent", Recipe::kNotification, Notification(),
       kKey + kUuid + kOrder + "1" + "0.01" + "key1key2",
       "in another order (appkey, pay_payrecords_nodeuuid, orderid, paytype, realmoney, "
       "keystring1, keystring2)",
       25},
      {"key at the end", Recipe::kRequest, Request(), "demo-app-1001go商品" + kRequestTail + kKey,
       "in another order", 13},
      {"key added again at the end", Recipe::kNotification, Notification(), kRight + kKey,
       "part 1 \"appkey\" is there twice", kRight.size()},
      {"values upper-cased", Recipe::kNotification, Notification(),
       kKey + "KEY1KEY2" + kOrder + kUuid + "10.01", "letters in another case after \"appkey\"",
       25},
      // "demo-" is also how the key starts, which the offset must not tell
      {"bytes added", Recipe::kNotification, Notification(), "demo-app-1001" + kRight,
       "13 bytes added at the start: demo-app-1001", 0},
      {"a byte left out", Recipe::kNotification, Notification(),
       kKey + "key1key2" + kOrder.substr(0, 31) + kUuid + "10.01",
       "1 byte missing inside \"orderid\": 4", 64},
      {"space added", Recipe::kNotification, Notification(), base + " " + kUuid + "10.01",
       "a space added after \"orderid\"", 65},
      {"line end added", Recipe::kNotification, Notification(), kRight + "\n",
       "a line end (\\x0a) added at the end", kRight.size()},
      {"CR LF added", Recipe::kNotification, Notification(), kRight + "\r\n",
       "a line end (\\x0d\\x0a) added at the end", kRight.size()},
      {"plus for a space", Recipe::kNotification, With(Notification(), "realmoney", "1 000"),
       base + kUuid + "11+000", "\"+\" where a space was meant inside \"realmoney\"", 99},
      {"space for a plus", Recipe::kNotification, With(Notification(), "realmoney", "1+000"),
       base + kUuid + "11 000", "a space where \"+\" was meant", 99},
      {"escape undecoded", Recipe::kNotification, With(Notification(), "keystring1", cjk),
       kKey + "%E5%95%86%E5%93%81key2" + kOrder + kUuid + "10.01",
       "\"%E5\" left undecoded after \"appkey\"", 25},
      {"GBK", Recipe::kNotification, With(Notification(), "keystring1", cjk),
       kKey + gbk + "key2" + kOrder + kUuid + "10.01", "GBK instead of UTF-8", 25},
      {"GBK goods name", Recipe::kRequest, Request(),
       "demo-app-1001" + kKey + "go" + gbk + kRequestTail, "non-UTF-8 bytes inside \"goodsname\"",
       40},
      {"U+FFFD", Recipe::kNotification, With(Notification(), "orderid", "\xff\xfe"),
       kKey + "key1key2\xef\xbf\xbd\xef\xbf\xbd" + kUuid + "10.01", "U+FFFD", 33},
      {"different key", Recipe::kNotification, Notification(),
       "my-old-key" + kRight.substr(kKey.size()), "a different key", 0},
      {"different key in a request", Recipe::kRequest, Request(),
       "demo-app-1001new-key-2027go商品" + kRequestTail, "a different key", 13},
      {"key in upper case", Recipe::kNotification, Notification(),
       "DEMO-SECRET-KEY-CHANGE-ME" + kRight.substr(kKey.size()), "the appkey in another case", 0},
      {"key left out", Recipe::kNotification, Notification(), kRight.substr(kKey.size()),
       "part 1 \"appkey\" is missing", 0},
      {"key value added", Recipe::kNotification, Notification(),
       kRight + "93ca94c180c59f8984cd855a446b983d", "the value of \"key\" added at the end",
       kRight.size()},
      {"appid in a notification", Recipe::kNotification,
       [] {
         // This recipe does not sign appid, but with its value among the fields the explainer can
         // name the 13 added bytes. The row "bytes added" has the same text without the field and
         // gets them reported as mere bytes.
         FieldList f = Notification();
         f.emplace_back("appid", "demo-app-1001");
         return f;
       }(),
       "demo-app-1001" + kRight, "the value of \"appid\" added at the start", 0},
      {"names added", Recipe::kNotification, Notification(),
       kKey + "keystring1=key1keystring2=key2" + kOrder + kUuid + "10.01", "field names added", 28},
      {"separators", Recipe::kNotification, Notification(),
       kKey + "&key1&key2&" + kOrder + "&" + kUuid + "&1&0.01", "\"&\" after \"appkey\"", 25},
      {"most of the key right", Recipe::kNotification, Notification(),
       kKey.substr(0, 24) + "X" + kRight.substr(kKey.size()), "a different key", 0},
      {"the key cut short", Recipe::kNotification, Notification(),
       kKey.substr(0, 20) + kRight.substr(kKey.size()), "for 20 bytes at the appkey's place", 0},
      {"the key and more differ", Recipe::kNotification, Notification(),
       kKey.substr(0, 24) + "X" + "key1", "the key differs", 0},
      {"the key and more differ in a request", Recipe::kRequest, Request(),
       "demo-app-1001" + kKey.substr(0, 24) + "Xgo", "the key differs", 13},
      {"PowerShell 5.1 >", Recipe::kNotification, Notification(),
       Utf16(kRight + "\r\n", true, true), "UTF-16LE with a byte-order mark (\\xff\\xfe)", 0},
      {"UTF-16LE without a mark", Recipe::kNotification, Notification(), Utf16(kRight, true, false),
       "UTF-16LE (a \\x00 byte in every pair)", 0},
      {"UTF-16BE", Recipe::kRequest, Request(),
       Utf16("demo-app-1001" + kKey + "go商品" + kRequestTail, false, true),
       "UTF-16BE with a byte-order mark (\\xfe\\xff)", 0},
      {"UTF-8 byte-order mark", Recipe::kNotification, Notification(), "\xef\xbb\xbf" + kRight,
       "starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf)", 0},
      {"UTF-8 byte-order mark in a request", Recipe::kRequest, Request(),
       "\xef\xbb\xbf"
       "demo-app-1001" +
           kKey + "go商品" + kRequestTail,
       "UTF-8 byte-order mark", 0},
      {"line ends added", Recipe::kNotification, Notification(), kRight + "\r\n\r\n",
       "line ends (\\x0d\\x0a\\x0d\\x0a) added at the end", kRight.size()},
      {"text cut short", Recipe::kNotification, Notification(), kRight.substr(0, 90),
       "your text ends inside \"pay_payrecords_nodeuuid\"", 90},
      {"mixed: plus, then a line end", Recipe::kNotification,
       With(Notification(), "realmoney", "1 000"), base + kUuid + "11+000\n", "\"+\" where a space",
       99},
      {"mixed: a part missing, then a line end", Recipe::kNotification, Notification(),
       kKey + "key1" + kOrder + kUuid + "10.01\n", "\"keystring2\" is missing", 29},
  };
  for (const Pitfall& p : pitfalls) {
    SCOPED_TRACE(p.name);
    sandbox::Explanation e = Explain({p.recipe, p.fields, {}, p.text}, kKey);
    // ASSERT ends the test here when there is no text check, because the lines below dereference
    // it.
    ASSERT_TRUE(e.text_check);
    EXPECT_FALSE(e.text_check->matches);
    EXPECT_EQ(e.text_check->first_difference, p.offset);
    EXPECT_NE(e.text_check->reason.find(p.reason), std::string::npos) << e.text_check->reason;
    // The length is that of the given text, not of the right one.
    EXPECT_EQ(e.text_check->length, p.text.size());
  }
}

// What a merchant's Windows or POSIX shell did to the text, each named with its fix on both.
TEST(SandboxExplain, EncodingSlipsSayHowToFixThemOnWindowsAndOnPosixShells) {
  // Unlike the table above, each string in said must occur in the one reason: the cause, the
  // commands, and what is still wrong once the encoding is undone. That is why the PowerShell row
  // has "\r\n" inside its UTF-16: decoded, it still has a line end too many. "tail -c +4" starts
  // at the fourth byte, just after the three-byte mark.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> said;
  } cases[] = {
      {"PowerShell 5.1 >",
       Utf16(kRight + "\r\n", true, true),
       {"Windows PowerShell 5.1's \">\"", "[IO.File]::WriteAllText", "Set-Content -Encoding ascii",
        "iconv -f UTF-16LE -t UTF-8",
        "without that it is the right text with a line end (\\x0d\\x0a) added at the end"}},
      {"UTF-16BE",
       Utf16(kRight, false, false),
       {"UTF-16BE (a \\x00 byte in every pair)", "iconv -f UTF-16BE",
        "without that it is the right text"}},
      {"UTF-8 mark",
       "\xef\xbb\xbf" + kRight + "\n",
       {"Notepad's \"UTF-8 with BOM\"", "[IO.File]::WriteAllText", "tail -c +4",
        "with a line end (\\x0a) added at the end"}},
      {"LF",
       kRight + "\n",
       {"a line end (\\x0a) added at the end", "printf '%s'", "echo -n", "-NoNewline",
        "[IO.File]::WriteAllText"}},
      {"CR LF",
       kRight + "\r\n",
       {"a line end (\\x0d\\x0a) added at the end", "printf '%s'", "-NoNewline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Explanation e = Explain({Recipe::kNotification, Notification(), {}, c.text}, kKey);
    for (const std::string& said : c.said)
      EXPECT_NE(e.text_check->reason.find(said), std::string::npos)
          << said << " not in " << e.text_check->reason;
  }
}

// Bytes that are not UTF-8 show as \xNN wherever they are shown, all of a run: GBK's 商品 is
// \xc9\xcc\xc6\xb7, not \xc9\xccƷ (c6 b7 alone is UTF-8).
TEST(SandboxExplain, BytesThatAreNotUtf8ShowAsHexThroughout) {
  const std::string gbk = "\xc9\xcc\xc6\xb7";
  FieldList fields = With(Notification(), "keystring1", gbk);
  // keystring1 is the four GBK bytes, but the text has "go" in front of them, so it differs and
  // its echo has to show those bytes too.
  sandbox::Explanation e =
      Explain({Recipe::kNotification, fields, {}, kKey + "go" + gbk + "key2"}, kKey);
  EXPECT_EQ(sandbox::ShownText(e.parts[1].shown), "\\xc9\\xcc\\xc6\\xb7");
  // The echo comes in two pieces around the difference. Joined, they can be checked without
  // depending on where the cut falls.
  EXPECT_EQ(sandbox::ShownText(e.text_check->given_before) +
                sandbox::ShownText(e.text_check->given_after),
            "‹appkey, 25 bytes›go\\xc9\\xcc\\xc6\\xb7key2");
  for (const std::string& out : {sandbox::ExplanationJson(e), sandbox::ExplanationText(e)})
    EXPECT_EQ(out.find("\xc6\xb7"), std::string::npos) << out;

  // A run that is all UTF-8 stays text; C1 controls do not.
  fields = With(Notification(), "keystring1", "商品\xc2\x85");
  // c2 85 is well-formed UTF-8 for U+0085, a C1 control. No ASCII byte parts it from 商品, so those
  // six bytes turn to hex along with it. In the next case a space and "x" follow and the
  // characters stay as text.
  e = Explain({Recipe::kNotification, fields, {}, {}}, kKey);
  EXPECT_EQ(sandbox::ShownText(e.parts[1].shown), "\\xe5\\x95\\x86\\xe5\\x93\\x81\\xc2\\x85");
  e = Explain({Recipe::kNotification, With(Notification(), "keystring1", "商品 x"), {}, {}}, kKey);
  EXPECT_EQ(sandbox::ShownText(e.parts[1].shown), "商品 x");
}

// Everything the explainer says but its echo of the given text and that text's MD5, which the
// caller knows already.
std::string AllSaid(const sandbox::Explanation& e) {
  // The copy leaves the caller's explanation whole, as the guess test still looks for the echo in
  // it. The cleared values differ from guess to guess by themselves and would make any two answers
  // unequal.
  sandbox::Explanation copy = e;
  if (copy.text_check) {
    copy.text_check->md5.clear();
    copy.text_check->given_before.clear();
    copy.text_check->given_after.clear();
  }
  return sandbox::ExplanationJson(copy) + sandbox::ExplanationHtml(copy) +
         sandbox::ExplanationText(copy);
}

// A caller who guesses the key learns nothing from a guess but whether it is the whole key: the
// answer for a guess whose first byte is wrong is the answer for one whose last byte is wrong,
// wherever the guess stands in the text.
TEST(SandboxExplain, AGuessedKeyLearnsNotHowMuchOfItIsRight) {
  const std::string appid = "demo-app-1001";
  // Texts around a guess: where the recognisers look at the key's place and beside it.
  std::vector<std::pair<Recipe, std::function<std::string(const std::string&)>>> around = {
      {Recipe::kNotification, [](const std::string& g) { return g; }},
      {Recipe::kNotification, [](const std::string& g) { return g + kRight.substr(25); }},
      {Recipe::kNotification, [](const std::string& g) { return g + "key1key2\n"; }},
      {Recipe::kNotification, [](const std::string& g) { return " " + g + kRight.substr(25); }},
      {Recipe::kNotification, [](const std::string& g) { return "+" + g.substr(1); }},
      {Recipe::kRequest, [&](const std::string& g) { return appid + g + "go商品" + kRequestTail; }},
      {Recipe::kRequest, [&](const std::string& g) { return appid + g; }},
      // a byte added just before the key: a check that looks past it reaches the key's first bytes
      {Recipe::kRequest, [&](const std::string& g) { return appid.substr(0, 12) + "Q1" + g; }},
      {Recipe::kRequest, [&](const std::string& g) { return appid.substr(0, 12) + g; }},
      {Recipe::kRequest, [&](const std::string& g) { return appid + " " + g + "go"; }},
  };
  for (bool with_fields : {true, false}) {
    for (std::size_t t = 0; t < around.size(); ++t) {
      SCOPED_TRACE("text " + std::to_string(t) + (with_fields ? " with fields" : ""));
      const Recipe recipe = around[t].first;
      // Without the other fields a request still needs appid, since the key's place lies behind
      // its 13 bytes. A notification starts with the key and can do with no fields at all.
      FieldList fields;
      if (with_fields)
        fields = recipe == Recipe::kRequest ? Request() : Notification();
      else if (recipe == Recipe::kRequest)
        fields = {{"appid", appid}};
      // Guesses that get the first `right` bytes of the key right, and guesses that get all but
      // the byte at `wrong_at` right: the answer is the same for all of a kind.
      std::vector<std::vector<std::string>> kinds;
      // With filler "#" and right at 5 the guess is "demo-" and 20 times "#". right stops at 24,
      // so no guess is the whole key. Each is 25 bytes long, because a varying length would change
      // the answer by itself.
      for (char filler : {'#', '+'}) {
        kinds.emplace_back();
        for (std::size_t right = 0; right < kKey.size(); ++right)
          kinds.back().push_back(kKey.substr(0, right) + std::string(kKey.size() - right, filler));
      }
      // At wrong_at 4, "+" gives "demo+secret-key-change-me". "+", space and line end are bytes
      // that have reasons of their own in the pitfalls above, so they could set off a different
      // answer depending on where they stand.
      for (char wrong : {'#', '+', ' ', '\n'}) {
        kinds.emplace_back();
        for (std::size_t wrong_at = 0; wrong_at < kKey.size(); ++wrong_at) {
          std::string guess = kKey;
          guess[wrong_at] = wrong;
          kinds.back().push_back(guess);
        }
      }
      for (const auto& guesses : kinds) {
        std::string first;
        for (const std::string& guess : guesses) {
          sandbox::Explanation e = Explain({recipe, fields, {}, around[t].second(guess)}, kKey);
          ASSERT_TRUE(e.text_check);
          EXPECT_FALSE(e.text_check->matches);
          const std::string said = AllSaid(e);
          // The first guess of a kind sets the answer, and the others must equal it byte for byte
          // in JSON, HTML and plain text together.
          if (first.empty()) first = said;
          EXPECT_EQ(said, first) << "guess " << guess;
          // Where the guess stands at the key's place, it is not echoed either: it may be
          // another environment's key.
          if (e.text_check->first_difference == (recipe == Recipe::kRequest ? appid.size() : 0)) {
            // This looks at e itself, since AllSaid cleared the echo in its copy. A guess wrong in
            // its last byte alone still holds "-secret-" and "t-ke", so echoing it would be
            // noticed.
            for (const char* piece : {"-secret-", "t-ke", "change-me"})
              EXPECT_EQ(sandbox::ExplanationJson(e).find(piece), std::string::npos) << guess;
          }
        }
      }
    }
  }
}

TEST(SandboxExplain, ADifferenceInAValueIsPlacedButNotGuessed) {
  // The first 97 bytes end just before paytype, so "2" stands where "1" belongs. That fits no
  // known slip: the reason stays empty, and the offset, the part and both continuations have to
  // do.
  sandbox::Explanation e = Explain(
      {Recipe::kNotification, Notification(), {}, kRight.substr(0, 97) + "2" + "0.01"}, kKey);
  EXPECT_EQ(e.text_check->first_difference, 97u);
  EXPECT_EQ(e.text_check->part, "paytype");
  EXPECT_EQ(e.text_check->reason, "");
  EXPECT_EQ(sandbox::ShownText(e.text_check->given_after), "20.01");
  EXPECT_EQ(sandbox::ShownText(e.text_check->right_after), "10.01");

  e = Explain({Recipe::kNotification, Notification(), {}, kRight}, kKey);
  EXPECT_TRUE(e.text_check->matches);
  // Both checks have to agree for this: the text is right, and so is the "key" field, which is
  // checked because no digest is given.
  EXPECT_FALSE(sandbox::AnyMismatch(e));
}

TEST(SandboxExplain, ChecksAGivenDigest) {
  struct Case {
    std::string digest;
    bool matches, ignoring_case;
    std::string reason;
  } cases[] = {
      {"93ca94c180c59f8984cd855a446b983d", true, true, ""},
      {"93CA94C180C59F8984CD855A446B983D", false, true, "an upper-case digest"},
      {"93Ca94c180c59f8984cd855a446b983d", false, true, "mixed case"},
      {"93ca94c1", false, false, "not 32 hexadecimal digits"},
      {"00000000000000000000000000000000", false, false, "a different digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    // The fields hold the right digest in "key" for each row, so the failing rows also prove that
    // a given digest is used in its place.
    sandbox::Explanation e = Explain({Recipe::kNotification, Notification(), c.digest, {}}, kKey);
    ASSERT_TRUE(e.digest_check);
    EXPECT_EQ(e.digest_check->source, "digest");
    EXPECT_EQ(e.digest_check->matches, c.matches);
    EXPECT_EQ(e.digest_check->matches_ignoring_case, c.ignoring_case);
    // An empty c.reason is found in any string, so the first row says nothing about the reason.
    EXPECT_NE(e.digest_check->reason.find(c.reason), std::string::npos) << e.digest_check->reason;
    // A digest that is right but for its case still counts as a mismatch.
    EXPECT_EQ(sandbox::AnyMismatch(e), !c.matches);
  }
}

// The key posted as a field, as the text and as the digest, in any case, shows nowhere.
TEST(SandboxExplain, TheKeyNeverShows) {
  // The key is planted wherever a caller can put it: as keystring1 it becomes part of the right
  // text a second time, in mixed case it is an unsigned appid, and below it is the digest and
  // stands inside the texts.
  FieldList fields = With(Notification(), "keystring1", kKey);
  fields.emplace_back("appid", "DEMO-Secret-KEY-change-me");
  // In the last text the "x" moves the UTF-16 to an odd offset, so a search that reads pairs from
  // the start would miss the key.
  const std::string texts[] = {kKey,
                               kKey + kKey + "x",
                               "xx" + kKey,
                               kRight + "!",
                               Utf16(kRight + "\r\n", true, true),
                               Utf16(kRight, false, false),
                               "x" + Utf16("DEMO-secret-KEY-change-me", true, false)};
  for (const std::string& text : texts) {
    sandbox::Explanation e = Explain({Recipe::kNotification, fields, kKey, text}, kKey);
    for (const std::string& out :
         {sandbox::ExplanationJson(e), sandbox::ExplanationHtml(e), sandbox::ExplanationText(e)}) {
      // Lower-casing the output lets one search find the key in whatever case it was given.
      std::string lower = out;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      EXPECT_EQ(lower.find(kKey), std::string::npos) << out;
      // UTF-16 is shown with \x00 between the letters, where a search for kKey finds nothing, so
      // pieces in that spelling are looked for as well. "change-me" would tell of a key shown in
      // part.
      for (const char* piece : {"r\\x00e\\x00t\\x00-", "h\\x00a\\x00n\\x00g", "change-me"})
        EXPECT_EQ(lower.find(piece), std::string::npos) << out;
      // The mark must be there, which shows that the key was replaced and not just dropped.
      EXPECT_NE(out.find("appkey, 25 bytes"), std::string::npos);
    }
  }
  EXPECT_TRUE(sandbox::HoldsKey("a" + kKey, kKey));
  EXPECT_FALSE(sandbox::HoldsKey("demo-secret-key", kKey));
}

TEST(SandboxExplain, EveryValueIsEscapedForHtml) {
  FieldList fields = With(Notification(), "realmoney", "<script>\"&'");
  sandbox::Explanation e = Explain({Recipe::kNotification, fields, "<b>", "<i>" + kRight}, kKey);
  std::string html = sandbox::ExplanationHtml(e);
  // These searches cover the whole output, so ExplanationHtml may not use a bare <script>, <b> or
  // <i> in its own markup either.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // The order of escaping matters: an "&" replaced after "<" would turn "&lt;" into "&amp;lt;" and
  // fail here.
  EXPECT_NE(html.find("&lt;script&gt;&#34;&amp;&#39;"), std::string::npos) << html;
}

sandbox::ExplainInput Read(const FieldList& values) {
  // EXPECT and not ASSERT, which needs a function returning void. The message after << is
  // evaluated on failure alone, so it does not ask a good input for its error. After a failure the
  // std::get below throws and ends the test.
  auto read = sandbox::ReadExplainInput(values);
  EXPECT_TRUE(std::holds_alternative<ExplainInput>(read))
      << std::get<sandbox::InputError>(read).message;
  return std::get<ExplainInput>(read);
}

TEST(SandboxExplainInput, FieldsPastedOrOneByOne) {
  // "+" becomes a space, %FF a single byte, ";" separates like "&", and a name without "=" gets an
  // empty value. With no recipe given, these names come out as a notification, while appid and
  // money below come out as a request.
  ExplainInput input = Read({{"fields", "realmoney=1+000&orderid=%FF;paytype"}});
  EXPECT_EQ(input.recipe, Recipe::kNotification);
  EXPECT_EQ(input.fields,
            (FieldList{{"realmoney", "1 000"}, {"orderid", "\xff"}, {"paytype", ""}}));

  input = Read({{"fields", "http://127.0.0.1:888/nodify?paytype=2"}});
  EXPECT_EQ(input.fields, (FieldList{{"paytype", "2"}}));

  input = Read({{"fields", "orderid=%G1&paytype=1"}});  // dropped, as paydesk drops it
  EXPECT_EQ(input.fields, (FieldList{{"paytype", "1"}}));

  // White space around the JSON is skipped. Beside a paste the separate money field is ignored, so
  // "0.01" stays.
  input = Read({{"fields", " {\"appid\":\"a\",\"money\":\"0.01\"}\n"}, {"money", "ignored"}});
  EXPECT_EQ(input.recipe, Recipe::kRequest);
  EXPECT_EQ(input.fields, (FieldList{{"appid", "a"}, {"money", "0.01"}}));

  // The digest is trimmed. The empty text counts as not given, so text_hex is read instead: 64 65
  // 6d is "dem", with the white space between the pairs skipped.
  input = Read({{"recipe", "request"},
                {"orderid", "x"},
                {"digest", " ab \n"},
                {"text", ""},
                {"text_hex", "64 65\n6d"}});
  EXPECT_EQ(input.recipe, Recipe::kRequest);
  EXPECT_EQ(input.fields, (FieldList{{"orderid", "x"}}));
  EXPECT_EQ(input.digest, "ab");
  EXPECT_EQ(input.text, "dem");

  input = Read({{"orderid", "x"}, {"digest", ""}, {"text", " "}});
  EXPECT_FALSE(input.digest);
  EXPECT_EQ(input.text, " ");  // a text is taken byte for byte
}

TEST(SandboxExplainInput, RefusesWhatItCannotRead) {
  const std::string big(sandbox::kMaxExplainValue + 1, 'a');
  // The 413 row has 20 values of 4000 bytes, 80000 in all: each is under 4096, so it takes the
  // limit on the sum to refuse it. The row with a long orderid inside "fields" is well under the
  // paste limit and shows that the limit for one value also holds after the paste is split.
  struct Case {
    FieldList values;
    unsigned status;
    std::string message;
  } cases[] = {
      {{{"orderid", big}}, 400, "\"orderid\" is over 4096 bytes"},
      {{{"text", big}}, 400, "\"text\" is over 4096 bytes"},
      {{{"fields", "orderid=" + big}}, 400, "\"orderid\" is over 4096 bytes"},
      {{{"fields", std::string(sandbox::kMaxExplainPaste + 1, 'a')}}, 400, "over 16384"},
      {FieldList(20, {"text_hex", std::string(4000, 'a')}), 413, "over 65536 bytes"},
      {{{"fields", "{\"a\":1}"}}, 400, "JSON at byte"},
      {{{"text_hex", "6"}}, 400, "text_hex"},
      {{{"recipe", "refund"}}, 400, "recipe"},
      {{{"orderld", "x"}}, 400, "unknown field \"orderld\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto read = sandbox::ReadExplainInput(c.values);
    ASSERT_TRUE(std::holds_alternative<sandbox::InputError>(read));
    EXPECT_EQ(std::get<sandbox::InputError>(read).status, c.status);
    EXPECT_NE(std::get<sandbox::InputError>(read).message.find(c.message), std::string::npos)
        << std::get<sandbox::InputError>(read).message;
  }
}

namespace json = boost::json;

// Each vector's fields as the explainer takes them give its signature, and its signed text is
// the explainer's right text.
TEST(SandboxExplain, GivesEachVectorsDigest) {
  const json::object vectors = Vectors();
  for (const json::value& item : vectors.at("request").as_array()) {
    const json::object& v = item.as_object();
    SCOPED_TRACE(Text(v, "name"));
    const std::string url = "http://" + Text(v, "host");
    FieldList fields{{"fields", Text(v, "query")},  // money and paytype as /pay read them
                     {"recipe", "request"}};
    ExplainInput input = Read(fields);
    // These are appended after Read because it ignores separate fields beside a paste. The list's
    // type is spelled out since auto cannot deduce it from nested braces.
    for (auto [name, value] : std::initializer_list<std::pair<std::string, std::string>>{
             {"appid", Text(v, "appid")},
             {"goodsname", "go商品"},
             {"keystring1", "key1"},
             {"keystring2", "key2"},
             {"nodifyurl", url + "/nodify"},
             {"orderid", Text(v, "orderid")},
             {"returnurl", url + "/returnpage"}})
      input.fields.emplace_back(name, value);
    input.text = FromHex(Text(v, "signed_hex"));
    input.digest = Text(v, "key");
    sandbox::Explanation e = Explain(input, Text(v, "appkey"));
    EXPECT_EQ(e.digest, Text(v, "key"));
    EXPECT_TRUE(e.text_check->matches);
    EXPECT_TRUE(e.digest_check->matches);
  }
  for (const json::value& item : vectors.at("notification").as_array()) {
    const json::object& v = item.as_object();
    // Which parts of a request paydesk reads (its method, its type) is not the explainer's
    // business: it takes the fields.
    if (v.contains("method") || v.contains("content_type")) continue;
    SCOPED_TRACE(Text(v, "name"));
    const std::string query = Text(v, "query");
    const std::string body =
        v.contains("body_hex") ? FromHex(Text(v, "body_hex")) : Text(v, "body");
    // The body comes first, then the query: "a=1" and "b=2" make "a=1&b=2". An empty query adds no
    // "&".
    ExplainInput input = Read({{"fields", body + (query.empty() ? "" : "&" + query)}});
    sandbox::Explanation e = Explain(input, Text(v, "appkey"));
    if (Text(v, "verdict") == "abandoned") {
      // An abandoned vector names the field it lacks, and the part of that name must be flagged.
      // "key" is no part of the signed text, so no part can be flagged for it and the name alone
      // is accepted.
      bool flagged = false;
      for (const auto& part : e.parts) flagged |= part.name == Text(v, "missing") && part.missing;
      EXPECT_TRUE(flagged || Text(v, "missing") == "key");
      continue;
    }
    // The digest depends on the fields and the appkey, not on the "key" that was sent, so it is
    // checked for refused vectors too.
    EXPECT_EQ(e.digest, Text(v, "expected"));
    input.text = FromHex(Text(v, "signed_hex"));
    // The second pass adds the signed text. No digest is set, so digest_check still judges the
    // "key" sent and may match in verified vectors alone.
    e = Explain(input, Text(v, "appkey"));
    EXPECT_TRUE(e.text_check->matches);
    EXPECT_EQ(e.digest_check->matches, Text(v, "verdict") == "verified");
  }
}

TEST(SandboxExplain, EventLinkFillsTheForm) {
  // The space becomes %20 and the "&" inside the value %26, so it cannot be read as the start of
  // another field.
  std::string link = sandbox::ExplainLink(Recipe::kNotification, {{"realmoney", "1 0&0"}});
  EXPECT_EQ(link, "/explain?recipe=notification&realmoney=1%200%260");
}

}  // namespace
