/*
 * Works out the exact text that a payment request or notification is signed over, and sets a
 * merchant's digest and text against it. ReadExplainInput turns name=value pairs into an
 * ExplainInput or an error; Explain builds the right text from those fields, lists its parts and
 * then runs the two checks. Field values, digests and texts go through MaskedStretches and
 * ShowRange, which put a label where the key stands before AppendPlain makes the other bytes
 * printable. Calls share no state, and the same fields with the same key give the same
 * explanation.
 */
#include "sandbox/explain.hpp"

#include <algorithm>

#include "http/fields.hpp"
#include "http/form/form.hpp"
#include "sandbox/flat_json.hpp"
#include "sandbox/payment.hpp"
#include "sandbox/right_text.hpp"
#include "sandbox/slips.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Just these four ASCII characters, so a byte of a multi-byte character does not count as a space,
// as it could with std::isspace under some locales.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// c has to be unsigned, as its two halves index the digits: 0xc9 takes digits 12 and 9.
std::string HexByte(unsigned char c) { return {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]}; }

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += HexByte(c);
  return hex;
}

std::string Quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Pieces of bytes with no secret in them: printable ASCII as text, a run of other bytes as text
// when all of it is printable UTF-8, else every byte of the run as \xNN. So GBK's \xc9\xcc\xc6\xb7
// is not shown half decoded because \xc6\xb7 happens to be UTF-8.
void AppendPlain(Shown& shown, std::string_view bytes) {
  // Text of the same kind as the last piece is joined to it, so a word ends up as one piece and
  // not one per character. A kSecret piece is not extended, since only kText and kBytes come
  // through here.
  auto add = [&](ShownPiece::Kind kind, std::string text) {
    if (!shown.empty() && shown.back().kind == kind)
      shown.back().text += text;
    else
      shown.push_back({kind, std::move(text)});
  };
  // True only when the run splits into whole sequences right to its end. The test of length comes
  // first, so run[i + 1] is read only for a sequence that has a second byte.
  auto printable_utf8 = [](std::string_view run) {
    for (std::size_t i = 0; i < run.size();) {
      std::size_t length = text::Utf8SequenceLength(run.substr(i));
      // U+0080 to U+009F are control characters.
      if (length < 2 || (run[i] == '\xc2' && static_cast<unsigned char>(run[i + 1]) < 0xa0))
        return false;
      i += length;
    }
    return true;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      // A backslash is written as \x5c, so that the escape \x0a cannot be confused with those four
      // characters typed by the merchant.
      if (c >= 0x20 && c < 0x7f && c != '\\')
        add(ShownPiece::kText, std::string(1, static_cast<char>(c)));
      else
        add(ShownPiece::kBytes, HexByte(c));
      ++i;
      continue;
    }
    // The run holds at least bytes[i], already known to be 0x80 or more, so setting i to end moves
    // the loop forward.
    std::size_t end = i;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    const std::string_view run = bytes.substr(i, end - i);
    if (printable_utf8(run))
      add(ShownPiece::kText, std::string(run));
    else
      add(ShownPiece::kBytes, HexBytes(run));
    i = end;
  }
}

// A stretch of bytes shown as a label only.
struct Masked {
  // Byte offsets into the searched text, end not included.
  std::size_t start, end;
  std::string label;
};

// The key as it may stand in a merchant's text: as it is, and in UTF-16 of either byte order (a
// text saved by Windows PowerShell 5.1), each with its name.
std::vector<std::pair<std::string, std::string>> KeyForms(std::string_view appkey) {
  // The name "appkey" of the plain form is compared again in MaskedStretches, which picks the
  // label for another case by it; change both together.
  std::vector<std::pair<std::string, std::string>> forms{{std::string(appkey), "appkey"}};
  std::string little, big;
  for (std::size_t i = 0; i < appkey.size();) {
    const std::size_t length = text::Utf8SequenceLength(appkey.substr(i));
    // A key that is not valid UTF-8 has no UTF-16 form, so the plain form is returned alone and
    // the units collected so far are dropped.
    if (length == 0) return forms;
    const auto lead = static_cast<unsigned char>(appkey[i]);
    // The mask keeps the lead byte's payload: for three bytes 0x7f >> 3 is 0x0f, so \xe5\x95\x86
    // starts as 5, becomes 0x155 with the second byte and 0x5546 with the third.
    char32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = code << 6 | (static_cast<unsigned char>(appkey[i + k]) & 0x3f);
    i += length;
    auto unit = [&](char32_t u) {
      little += {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
      big += {static_cast<char>(u >> 8), static_cast<char>(u & 0xff)};
    };
    if (code < 0x10000) {
      unit(code);
    } else {
      // Past U+FFFF a character takes two units, a surrogate pair. U+1F600 less 0x10000 is 0xf600,
      // whose upper bits 0x3d give 0xd83d and whose lower ten bits 0x200 give 0xde00.
      unit(0xd800 + ((code - 0x10000) >> 10));
      unit(0xdc00 + ((code - 0x10000) & 0x3ff));
    }
  }
  forms.emplace_back(std::move(little), "appkey in UTF-16");
  forms.emplace_back(std::move(big), "appkey in UTF-16");
  return forms;
}

// Where appkey occurs in bytes, in any case and in any of its forms, and the stretch hidden (what
// stands at the key's place when it differs): in order, stretches that overlap made one, named
// after the longest of them.
std::vector<Masked> MaskedStretches(std::string_view bytes, std::string_view appkey,
                                    std::pair<std::size_t, std::size_t> hidden = {0, 0}) {
  std::vector<Masked> found;
  // An empty range, as in the default, hides nothing.
  if (hidden.second > hidden.first) found.push_back({hidden.first, hidden.second, "another key"});
  // An empty key must not reach the loop: it would match at offset 0 for ever, because adding
  // form.size() - 1 takes back what ++i adds.
  if (!appkey.empty()) {
    for (const auto& [form, name] : KeyForms(appkey)) {
      for (std::size_t i = 0; i + form.size() <= bytes.size(); ++i) {
        const std::string_view here = bytes.substr(i, form.size());
        if (!http::EqualsIgnoreCase(here, form)) continue;
        // A match in UTF-16 keeps its name whatever its case; the plain form alone has a label for
        // another case.
        found.push_back({i, i + form.size(),
                         here == form || name != "appkey" ? name : "appkey in another case"});
        i += form.size() - 1;
      }
    }
  }
  // The merge below looks only at the last stretch it made, which is enough once the starts are in
  // order.
  std::sort(found.begin(), found.end(),
            [](const Masked& a, const Masked& b) { return a.start < b.start; });
  std::vector<Masked> masked;
  std::size_t longest = 0;  // of the stretches made into masked.back()
  for (Masked& stretch : found) {
    const std::size_t length = stretch.end - stretch.start;
    // Stretches that merely touch stay apart, so two keys back to back give two labels. With [0,
    // 10) "another key" and [6, 22) "appkey" the result is [0, 22) named "appkey", as 16 bytes
    // beat 10. The comparison is with the longest single stretch, not with the merged length.
    if (!masked.empty() && stretch.start < masked.back().end) {
      if (length > longest) masked.back().label = stretch.label;
      masked.back().end = std::max(masked.back().end, stretch.end);
      longest = std::max(longest, length);
    } else {
      masked.push_back(std::move(stretch));
      longest = length;
    }
  }
  // Sizes are added after merging, so that they count the whole stretch and not just the one that
  // gave the name.
  for (Masked& stretch : masked)
    stretch.label += ", " + std::to_string(stretch.end - stretch.start) + " bytes";
  return masked;
}

// bytes[from, to) shown, with the stretches of masked in it as labels.
Shown ShowRange(std::string_view bytes, std::size_t from, std::size_t to,
                const std::vector<Masked>& masked) {
  // masked must be in order and free of overlaps, as MaskedStretches returns it. A stretch that
  // crosses from or to is shown by its whole label, never by a piece of its bytes; Explain
  // therefore picks a split that does not cut one, or the label would appear on both sides.
  Shown shown;
  std::size_t at = from;
  for (const Masked& stretch : masked) {
    if (stretch.end <= at || stretch.start >= to) continue;
    if (stretch.start > at) AppendPlain(shown, bytes.substr(at, stretch.start - at));
    shown.push_back({ShownPiece::kSecret, stretch.label});
    at = stretch.end;
  }
  // After a stretch that crosses to, at lies beyond it; without this test to - at would wrap
  // around.
  if (at < to) AppendPlain(shown, bytes.substr(at, to - at));
  return shown;
}

Shown Show(std::string_view bytes, std::string_view appkey) {
  return ShowRange(bytes, 0, bytes.size(), MaskedStretches(bytes, appkey));
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// -1 marks a character that is no hex digit; FromHex and CheckDigest both test for it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// high holds the first digit of a pair, or -1 between pairs. Spaces are skipped even inside a
// pair, so "4 a6F" gives the bytes 0x4a and 0x6f, while "4a6" ends with a digit waiting and gives
// nothing. No digits at all give an empty string.
std::optional<std::string> FromHex(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    if (IsSpace(c)) continue;
    int value = HexValue(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// The result views the caller's bytes, which have to outlive it. Text of spaces alone comes back
// empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first character tells JSON from a query, and only JSON can fail here. An address is cut at
// its "?" only when "://" stands before it, so goodsname=Why?&money=1 is kept whole.
text::Result<FieldList> ParsePasted(std::string_view pasted) {
  std::string_view text = Trimmed(pasted);
  if (text.starts_with("{")) {
    auto members = ParseFlatJsonObject(text);
    if (!members)
      return text::Failure{"fields: " + members.error().message +
                           " (paste a JSON object of strings, such as the \"data\" object "
                           "of a /pay reply)"};
    return FieldList(members->begin(), members->end());
  }
  // A whole address: its query.
  if (std::size_t query = text.find('?');
      query != std::string_view::npos &&
      text.substr(0, query).find("://") != std::string_view::npos)
    text.remove_prefix(query + 1);
  if (text.starts_with("?")) text.remove_prefix(1);
  // A pair with a malformed escape is dropped, as paydesk drops it.
  http::DecodedPairs pairs = http::DecodeUrlEncoded(text);
  FieldList fields;
  for (http::FormPair pair : pairs.values)
    fields.emplace_back(std::string(pair.name), std::string(pair.value));
  return fields;
}

bool IsFieldOf(Recipe recipe, std::string_view name) {
  auto fields = RecipeFields(recipe);
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

// The pointer leads into fields and holds only while that list is unchanged. Null means the name
// is absent, which callers can so tell from a value given as empty.
const std::string* FirstValue(const FieldList& fields, std::string_view name) {
  for (const auto& [field, value] : fields)
    if (field == name) return &value;
  return nullptr;
}

// The reasons are tried from the nearest miss to the farthest: letter case, then the form of the
// digest, then the MD5 of the merchant's own text, then any other digest. When the third applies,
// that text must itself be wrong, since the right text's MD5 would already have matched.
DigestCheck CheckDigest(std::string source, std::string_view given, const std::string& right,
                        const std::optional<std::string>& text_md5, std::string_view appkey) {
  DigestCheck check{std::move(source), Show(given, appkey), given == right,
                    http::EqualsIgnoreCase(given, right), ""};
  if (check.matches) return check;
  if (check.matches_ignoring_case)
    check.reason = given == Upper(right)
                       ? "an upper-case digest: the signature is written in lower-case hex"
                       : "the digest in mixed case: the signature is written in lower-case hex";
  else if (given.size() != 32 ||
           !std::all_of(given.begin(), given.end(), [](char c) { return HexValue(c) >= 0; }))
    check.reason = "not 32 hexadecimal digits: an MD5 digest is written as 32 lower-case hex";
  else if (text_md5 && Lower(given) == *text_md5)
    check.reason = "the MD5 of your text, which is not the right text (see where it differs)";
  else
    check.reason = "a different digest: give the text your code hashed to see where it differs";
  return check;
}

}  // namespace

std::string_view RecipeName(Recipe recipe) {
  return recipe == Recipe::kRequest ? "request" : "notification";
}

// Case counts: "Request" gives nothing, and ReadExplainInput answers that with a 400.
std::optional<Recipe> RecipeNamed(std::string_view name) {
  if (name == "request") return Recipe::kRequest;
  if (name == "notification") return Recipe::kNotification;
  return std::nullopt;
}

std::span<const std::string_view> RecipeFields(Recipe recipe) {
  if (recipe == Recipe::kRequest) return kRequestFields;
  return kNotificationFields;
}

// Sizes are checked before anything is parsed, and the fields are settled before the recipe,
// because a recipe left out is guessed from them. Given twice, "digest" and "text" keep the first
// value, while "recipe", "fields" and "text_hex" keep the last.
std::variant<ExplainInput, InputError> ReadExplainInput(const FieldList& values) {
  std::size_t total = 0;
  for (const auto& [name, value] : values) total += name.size() + value.size();
  // Names count as well as values, and exactly 65536 bytes still pass. This is the one error with
  // status 413.
  if (total > kMaxExplainTotal)
    return InputError{413, "the input is over " + std::to_string(kMaxExplainTotal) + " bytes"};

  ExplainInput input;
  FieldList boxes;
  std::string recipe, pasted, text_hex;
  std::optional<std::string> digest, text;
  for (const auto& [name, value] : values) {
    // At two digits a byte, 16384 characters of text_hex can carry 8192 bytes, twice what "text"
    // may hold.
    const bool long_one = name == "fields" || name == "text_hex";
    const std::size_t cap = long_one ? kMaxExplainPaste : kMaxExplainValue;
    if (value.size() > cap)
      return InputError{400, Quote(name) + " is over " + std::to_string(cap) + " bytes"};
    if (name == "recipe") {
      recipe = value;
    } else if (name == "fields") {
      pasted = value;
    } else if (name == "digest") {
      if (!digest) digest = std::string(Trimmed(value));
    } else if (name == "text") {
      if (!text) text = value;
    } else if (name == "text_hex") {
      text_hex = value;
    } else if (IsFieldOf(Recipe::kRequest, name) || IsFieldOf(Recipe::kNotification, name)) {
      // Fields of both recipes are accepted, since the recipe may come later in the list or not at
      // all. Those that the chosen one does not sign end up in Explain's extra.
      boxes.emplace_back(name, value);
    } else {
      return InputError{400, "unknown field " + Quote(name)};
    }
  }

  // A paste of spaces alone counts as none, and the single fields are used.
  if (!Trimmed(pasted).empty()) {
    auto fields = ParsePasted(pasted);
    if (!fields) return InputError{400, fields.error().message};
    // The cap for a single value has to be applied again here: a paste may be 16384 bytes long, so
    // one value inside it can exceed the 4096 allowed to a field given by itself.
    for (const auto& [name, value] : *fields)
      if (value.size() > kMaxExplainValue)
        return InputError{400,
                          Quote(name) + " is over " + std::to_string(kMaxExplainValue) + " bytes"};
    input.fields = std::move(*fields);
  } else {
    input.fields = std::move(boxes);
  }

  if (!recipe.empty()) {
    auto named = RecipeNamed(recipe);
    if (!named) return InputError{400, "recipe is \"request\" or \"notification\""};
    input.recipe = *named;
  } else {
    // One of these names is enough for a request, even with an empty value; with none of them, or
    // no fields at all, it stays a notification.
    input.recipe = Recipe::kNotification;
    for (std::string_view name : {"appid", "goodsname", "money", "nodifyurl", "returnurl"})
      if (FirstValue(input.fields, name)) input.recipe = Recipe::kRequest;
  }

  if (digest && !digest->empty()) input.digest = std::move(digest);
  // text_hex goes before text when both are given. Unlike the digest, text keeps its outer spaces,
  // as they are part of what was hashed.
  if (!Trimmed(text_hex).empty()) {
    auto bytes = FromHex(text_hex);
    if (!bytes) return InputError{400, "text_hex: not pairs of hexadecimal digits"};
    input.text = std::move(*bytes);
  } else if (text && !text->empty()) {
    input.text = std::move(text);
  }
  return input;
}

std::string ShownText(const Shown& shown) {
  std::string text;
  for (const ShownPiece& piece : shown)
    text += piece.kind == ShownPiece::kSecret ? "‹" + piece.text + "›" : piece.text;
  return text;
}

// The parts are shown first, because the whole text and later the two halves of the right text are
// put together from their masked pieces.
Explanation Explain(const ExplainInput& input, std::string_view appkey) {
  Explanation out;
  out.recipe = input.recipe;
  std::vector<std::string> missing;
  // An absent field is answered with an empty string, so that the record can still be built, and
  // its name is noted for the part's missing flag.
  FieldLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* value = FirstValue(input.fields, name)) return *value;
    missing.emplace_back(name);
    return std::string();
  };
  std::string unused;
  // The parts view these records and the key.
  std::optional<PaymentRequest> request;
  std::optional<Notification> notification;
  std::vector<SignedPart> parts;
  // The records are filled inside the branches but declared outside, as right is used until the
  // end of the function and its parts would dangle if a record ended with its branch.
  if (input.recipe == Recipe::kRequest) {
    request = PaymentRequestFrom(lookup, unused);
    parts = RequestSignedParts(*request, appkey);
  } else {
    notification = NotificationFrom(lookup, unused);
    parts = NotificationSignedParts(*notification, appkey);
  }
  const RightText right(std::move(parts));
  // The secret part gets its label without its bytes being looked at. The others go through Show,
  // since a merchant may have put the key into a field's value.
  for (const SignedPart& part : right.parts()) {
    ExplainedPart shown{std::string(part.name), part.bytes.size(), {}, part.secret, false};
    if (part.secret)
      shown.shown = {{ShownPiece::kSecret, "appkey, " + std::to_string(appkey.size()) + " bytes"}};
    else
      shown.shown = Show(part.bytes, appkey);
    // Matched by name, so a part has to carry the name under which lookup was asked for its field.
    shown.missing = std::find(missing.begin(), missing.end(), part.name) != missing.end();
    out.parts.push_back(std::move(shown));
  }
  // extra lists a name once, while other_values keeps every value given under it, for the
  // comparison made further down.
  FieldList other_values;
  for (const auto& [name, value] : input.fields) {
    bool signed_part = std::any_of(right.parts().begin(), right.parts().end(),
                                   [&](const SignedPart& part) { return part.name == name; });
    if (signed_part) continue;
    if (std::find(out.extra.begin(), out.extra.end(), name) == out.extra.end())
      out.extra.push_back(name);
    other_values.emplace_back(name, value);
  }
  out.length = right.size();
  for (const ExplainedPart& part : out.parts)
    for (const ShownPiece& piece : part.shown) out.text.push_back(piece);
  out.digest = right.Digest();

  // Computed ahead of the digest check, which needs it to tell a correct hash of a wrong text from
  // an unrelated digest.
  std::optional<std::string> text_md5;
  if (input.text) text_md5 = Md5Hex(*input.text);
  // A digest given outright goes before the "key" among the fields; with neither, digest_check
  // stays empty.
  if (input.digest)
    out.digest_check = CheckDigest("digest", *input.digest, out.digest, text_md5, appkey);
  else if (const std::string* key = FirstValue(input.fields, "key"))
    out.digest_check = CheckDigest("key", *key, out.digest, text_md5, appkey);

  if (input.text) {
    const std::string& t = *input.text;
    TextCheck check;
    check.length = t.size();
    check.md5 = *text_md5;
    check.matches = right.Equals(t);
    // Never inside the key: a text that differs there differs at the key's start.
    const std::size_t i = right.FirstDifference(t);
    check.first_difference = i;
    const Comparison comparison{right, t, i, other_values, input.recipe};
    std::optional<std::pair<std::size_t, std::size_t>> hidden;
    if (!check.matches) {
      // A k past the last part means the given text goes on after the right one ends, and part
      // stays empty.
      std::size_t k = right.PartAt(i);
      if (k < right.parts().size()) check.part = std::string(right.parts()[k].name);
      check.reason = RecogniseSlip(comparison);
      hidden = StandInForKey(comparison);
    }
    // The right text split at i, by whole pieces of its parts so that the key stays masked.
    for (std::size_t k = 0; k < right.parts().size(); ++k) {
      const std::size_t start = right.start(k), end = right.end(k);
      // A part wholly on one side of i goes there in one piece, and so does the secret one,
      // wherever i is. With parts [0, 5) and [5, 9) and i = 7, the first goes before and the
      // second is cut into [5, 7) and [7, 9); with i = 5 nothing is cut.
      if (end <= i || start >= i || right.parts()[k].secret) {
        Shown& into = start < i ? check.right_before : check.right_after;
        for (const ShownPiece& piece : out.parts[k].shown) into.push_back(piece);
      } else {
        std::string_view bytes = right.parts()[k].bytes;
        for (const ShownPiece& piece : Show(bytes.substr(0, i - start), appkey))
          check.right_before.push_back(piece);
        for (const ShownPiece& piece : Show(bytes.substr(i - start), appkey))
          check.right_after.push_back(piece);
      }
    }
    // The merchant's text, split where it differs, or where a masked stretch around it starts.
    std::vector<Masked> masked =
        MaskedStretches(t, appkey, hidden.value_or(std::pair<std::size_t, std::size_t>{0, 0}));
    // Moved back to the start of a stretch that holds i: for i = 12 and a stretch [8, 24) the
    // split is 8, and the label stands after it. Stretches do not overlap, so at most one can move
    // it; first_difference keeps the value 12.
    std::size_t split = i;
    for (const Masked& stretch : masked)
      if (stretch.start < split && stretch.end > split) split = stretch.start;
    check.given_before = ShowRange(t, 0, split, masked);
    check.given_after = ShowRange(t, split, t.size(), masked);
    out.text_check = std::move(check);
  }
  return out;
}

Shown ShowBytes(std::string_view bytes, std::string_view appkey) { return Show(bytes, appkey); }

// Uses the search that display uses, so what would be labelled there counts here too. With an
// empty appkey the answer is false.
bool HoldsKey(std::string_view bytes, std::string_view appkey) {
  return !MaskedStretches(bytes, appkey).empty();
}

// A check that was not made is no mismatch, so input with neither digest, key nor text gives
// false.
bool AnyMismatch(const Explanation& explanation) {
  return (explanation.digest_check && !explanation.digest_check->matches) ||
         (explanation.text_check && !explanation.text_check->matches);
}

}  // namespace sandbox
