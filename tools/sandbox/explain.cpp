#include "sandbox/explain.hpp"

#include <algorithm>
#include <functional>

#include "http/fields.hpp"
#include "http/form/form.hpp"
#include "sandbox/flat_json.hpp"
#include "sandbox/payment.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
// How much of the right text must follow a recognised slip for the guess to hold.
constexpr std::size_t kResync = 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string HexByte(unsigned char c) { return {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]}; }

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += HexByte(c);
  return hex;
}

std::string Quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Pieces of bytes with no secret in them: valid UTF-8 of printable characters as text.
void AppendPlain(Shown& shown, std::string_view bytes) {
  auto add = [&](ShownPiece::Kind kind, std::string text) {
    if (!shown.empty() && shown.back().kind == kind)
      shown.back().text += text;
    else
      shown.push_back({kind, std::move(text)});
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = text::Utf8SequenceLength(bytes.substr(i));
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      add(ShownPiece::kText, std::string(1, static_cast<char>(c)));
      ++i;
    } else if (length > 1 && !(c == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) < 0xa0)) {
      add(ShownPiece::kText, std::string(bytes.substr(i, length)));
      i += length;
    } else {
      add(ShownPiece::kBytes, HexByte(c));
      ++i;
    }
  }
}

// A stretch of bytes shown as a label only.
struct Masked {
  std::size_t start, end;
  std::string label;
};

// Where appkey occurs in bytes, in any case, and the stretch hidden (an unknown key at the key's
// place), in order and not overlapping.
std::vector<Masked> MaskedStretches(std::string_view bytes, std::string_view appkey,
                                    std::pair<std::size_t, std::size_t> hidden = {0, 0}) {
  std::vector<Masked> masked;
  for (std::size_t i = 0; i < bytes.size();) {
    if (hidden.second > hidden.first && i == hidden.first) {
      masked.push_back({i, hidden.second,
                        "another key, " + std::to_string(hidden.second - hidden.first) + " bytes"});
      i = hidden.second;
    } else if (!appkey.empty() && i + appkey.size() <= bytes.size() &&
               (hidden.second <= hidden.first || i > hidden.first ||
                i + appkey.size() <= hidden.first) &&
               http::EqualsIgnoreCase(bytes.substr(i, appkey.size()), appkey)) {
      masked.push_back(
          {i, i + appkey.size(),
           std::string(bytes.substr(i, appkey.size()) == appkey ? "appkey"
                                                                : "appkey in another case") +
               ", " + std::to_string(appkey.size()) + " bytes"});
      i += appkey.size();
    } else {
      ++i;
    }
  }
  return masked;
}

// bytes[from, to) shown, with the stretches of masked in it as labels.
Shown ShowRange(std::string_view bytes, std::size_t from, std::size_t to,
                const std::vector<Masked>& masked) {
  Shown shown;
  std::size_t at = from;
  for (const Masked& stretch : masked) {
    if (stretch.end <= at || stretch.start >= to) continue;
    if (stretch.start > at) AppendPlain(shown, bytes.substr(at, stretch.start - at));
    shown.push_back({ShownPiece::kSecret, stretch.label});
    at = stretch.end;
  }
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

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

const std::string* FirstValue(const FieldList& fields, std::string_view name) {
  for (const auto& [field, value] : fields)
    if (field == name) return &value;
  return nullptr;
}

// Whether t from j goes on as r does from k: for kResync bytes, or to r's end with nothing after
// but white space.
bool Resyncs(std::string_view t, std::size_t j, std::string_view r, std::size_t k) {
  if (j > t.size() || k > r.size()) return false;
  std::string_view tt = t.substr(j), rr = r.substr(k);
  if (rr.size() >= kResync) return tt.starts_with(rr.substr(0, kResync));
  if (!tt.starts_with(rr)) return false;
  return std::all_of(tt.begin() + rr.size(), tt.end(), IsSpace);
}

std::string SpaceName(std::string_view run) {
  if (run == " ") return "a space";
  if (run == "\n") return "a line end (\\x0a)";
  if (run == "\r\n") return "a line end (\\x0d\\x0a)";
  if (run == "\t") return "a tab";
  return "white space (" + HexBytes(run) + ")";
}

// The right text's parts with their offsets.
struct Layout {
  std::vector<SignedPart> parts;
  std::vector<std::size_t> starts, ends;
  std::string text;

  // The part that holds byte at, the first non-empty one starting there at a boundary; parts
  // .size() past the end.
  std::size_t PartAt(std::size_t at) const {
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (at >= starts[k] && at < ends[k]) return k;
    return parts.size();
  }
  std::string Where(std::size_t at) const {
    if (at >= text.size()) return "at the end";
    std::size_t k = PartAt(at);
    if (at == starts[k]) return k == 0 ? "at the start" : "after " + Quote(parts[k - 1].name);
    return "inside " + Quote(parts[k].name);
  }
  std::string Numbered(std::size_t k) const {
    return "part " + std::to_string(k + 1) + " " + Quote(parts[k].name);
  }
};

// The order in which t holds each non-empty part once, when it is nothing else (but white space
// at its end).
std::optional<std::vector<std::size_t>> PartsInAnotherOrder(const Layout& layout,
                                                            std::string_view t) {
  while (!t.empty() && IsSpace(t.back()) && !(layout.text.size() && IsSpace(layout.text.back())))
    t.remove_suffix(1);
  std::vector<std::size_t> order;
  std::vector<bool> used(layout.parts.size(), false);
  std::size_t tries = 0;
  // Depth first; parts are few, and a part is tried only where its bytes stand.
  std::function<bool(std::size_t)> place = [&](std::size_t at) {
    if (at == t.size()) {
      for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k] && !layout.parts[k].bytes.empty()) return false;
      return true;
    }
    for (std::size_t k = 0; k < layout.parts.size() && ++tries < 10000; ++k) {
      std::string_view part = layout.parts[k].bytes;
      if (used[k] || part.empty() || t.substr(at, part.size()) != part) continue;
      used[k] = true;
      order.push_back(k);
      if (place(at + part.size())) return true;
      used[k] = false;
      order.pop_back();
    }
    return false;
  };
  if (!place(0)) return std::nullopt;
  return order;
}

// The slip at the first difference i between the right text and t, in words; empty when none is
// recognised. other_values are the given fields that take no part.
std::string Recognise(const Layout& layout, std::string_view t, std::size_t i,
                      const std::vector<std::pair<std::string, std::string>>& other_values,
                      Recipe recipe, std::pair<std::size_t, std::size_t>& hidden) {
  const std::string_view r = layout.text;
  const char tc = i < t.size() ? t[i] : '\0';
  const char rc = i < r.size() ? r[i] : '\0';
  const bool both = i < t.size() && i < r.size();

  if (both && tc == '+' && rc == ' ')
    return "\"+\" where a space was meant " + layout.Where(i) +
           ": in a form \"+\" stands for a space, so decode it before hashing";
  if (both && tc == ' ' && rc == '+')
    return "a space where \"+\" was meant " + layout.Where(i) +
           ": \"%2B\" decodes to \"+\"; only a raw \"+\" stands for a space";
  if (i + 2 < t.size() && tc == '%' && i < r.size() && HexValue(t[i + 1]) >= 0 &&
      HexValue(t[i + 2]) >= 0 &&
      HexValue(t[i + 1]) * 16 + HexValue(t[i + 2]) == static_cast<unsigned char>(rc))
    return "\"" + std::string(t.substr(i, 3)) + "\" left undecoded " + layout.Where(i) +
           ": it stands for the byte " + HexByte(static_cast<unsigned char>(rc)) +
           "; decode %-escapes before hashing";

  if (i < t.size() && IsSpace(tc)) {
    std::size_t j = i;
    while (j < t.size() && IsSpace(t[j])) ++j;
    if (Resyncs(t, j, r, i))
      return SpaceName(t.substr(i, j - i)) + " added " + layout.Where(i) +
             (i == r.size() ? ": hash the text alone (printf '%s', echo -n)" : "");
  }
  if (i < r.size() && IsSpace(rc)) {
    std::size_t k = i;
    while (k < r.size() && IsSpace(r[k])) ++k;
    if (Resyncs(t, i, r, k))
      return SpaceName(r.substr(i, k - i)) + " missing " + layout.Where(i) +
             ": a value is signed as given, spaces included (was it trimmed?)";
  }
  if (i < t.size() && (tc == '&' || tc == '='))
    return "\"" + std::string(1, tc) + "\" " + layout.Where(i) +
           ": the values are joined with nothing between them, no names, \"=\" or \"&\"";

  // Non-ASCII text: the right text's character there against the merchant's bytes.
  std::size_t c = std::min(i, r.size());
  while (c > 0 && c < r.size() && (static_cast<unsigned char>(r[c]) & 0xc0) == 0x80) --c;
  if (c < r.size() && c < t.size() && static_cast<unsigned char>(r[c]) >= 0x80 &&
      static_cast<unsigned char>(t[c]) >= 0x80) {
    if (t.substr(c).starts_with("\xef\xbf\xbd") && text::Utf8SequenceLength(r.substr(c)) == 0)
      return "U+FFFD (\\xef\\xbf\\xbd) " + layout.Where(c) +
             " where the value has bytes that are not UTF-8: hash the bytes received, not a text "
             "decoded from them";
    std::size_t characters = 0, right_end = c, given_end = c;
    while (right_end < r.size() && static_cast<unsigned char>(r[right_end]) >= 0x80) {
      std::size_t length = text::Utf8SequenceLength(r.substr(right_end));
      if (length == 0) break;
      right_end += length;
      ++characters;
    }
    while (given_end < t.size() && static_cast<unsigned char>(t[given_end]) >= 0x80) ++given_end;
    std::string reason = "non-UTF-8 bytes " + layout.Where(c) + ": " +
                         HexBytes(t.substr(c, std::min<std::size_t>(given_end - c, 12))) +
                         " where the UTF-8 text " + std::string(r.substr(c, right_end - c)) +
                         " was meant";
    if (characters > 0 && given_end - c == 2 * characters)
      reason += " (2 bytes a character: GBK instead of UTF-8?)";
    return reason + "; encode the text as UTF-8 before hashing";
  }

  // The key's place: the text as it should be but for the stretch where the appkey goes.
  std::string key_reason;
  for (std::size_t k = 0; k < layout.parts.size(); ++k) {
    if (!layout.parts[k].secret) continue;
    const std::size_t ks = layout.starts[k], ke = layout.ends[k];
    if (i < ks || i >= ke) continue;
    std::string_view suffix = r.substr(ke);
    if (t.size() >= ks + suffix.size() && t.ends_with(suffix)) {
      std::string_view other = t.substr(ks, t.size() - suffix.size() - ks);
      if (other.empty()) {
        key_reason = layout.Numbered(k) + " is missing: the appkey belongs here";
      } else if (http::EqualsIgnoreCase(other, layout.parts[k].bytes)) {
        key_reason = "the appkey in another case: use it exactly as config.ini has it";
      } else if (!HoldsKey(other, layout.parts[k].bytes)) {
        hidden = {ks, ks + other.size()};
        key_reason = "a different key: the text matches but for " + std::to_string(other.size()) +
                     " bytes at the appkey's place (" +
                     std::to_string(layout.parts[k].bytes.size()) +
                     " expected); use the appkey of this sandbox's config.ini (compare "
                     "fingerprints with --check-config)";
      }
    } else if (!HoldsKey(t.substr(ks, layout.parts[k].bytes.size()), layout.parts[k].bytes)) {
      hidden = {ks, std::min(t.size(), ks + layout.parts[k].bytes.size())};
    }
  }

  // Whole parts, from the start of the part that holds the difference.
  const std::size_t n = layout.parts.size();
  const std::size_t k = layout.PartAt(i);
  const std::size_t b = k < n ? layout.starts[k] : r.size();
  std::string_view tb = t.substr(std::min(b, t.size()));
  for (std::size_t m = k + 1; k < n && m < n; ++m) {
    if (layout.parts[m].bytes == layout.parts[k].bytes) continue;
    std::string swapped = std::string(layout.parts[m].bytes) +
                          std::string(r.substr(layout.ends[k], layout.starts[m] - layout.ends[k])) +
                          std::string(layout.parts[k].bytes);
    if (tb.starts_with(swapped) && Resyncs(t, b + swapped.size(), r, layout.ends[m]))
      return layout.Numbered(k) + " and " + layout.Numbered(m) +
             " swapped: the parts go in ascending order of their names";
  }
  if (auto order = PartsInAnotherOrder(layout, t)) {
    std::string names;
    for (std::size_t part : *order)
      names += (names.empty() ? "" : ", ") + std::string(layout.parts[part].name);
    return "every part is there, in another order (" + names +
           "): the parts go in ascending order of their names";
  }
  for (std::size_t d = 0; d < n; ++d) {
    if (layout.parts[d].bytes.empty()) continue;
    std::string_view part = layout.parts[d].bytes;
    if (tb.starts_with(part) && Resyncs(t, b + part.size(), r, b))
      return layout.Numbered(d) + " is there twice";
  }
  if (k < n && Resyncs(t, b, r, layout.ends[k]))
    return layout.Numbered(k) + " is missing: every part is hashed, in the recipe's order";
  for (const auto& [name, value] : other_values)
    if (!value.empty() && tb.starts_with(value) && Resyncs(t, b + value.size(), r, b))
      return "the value of " + Quote(name) + " added " + layout.Where(b) + ": " + Quote(name) +
             " takes no part in the " + std::string(RecipeName(recipe)) + " signature";
  for (const SignedPart& part : layout.parts)
    if (!part.secret && tb.starts_with(std::string(part.name) + "="))
      return "field names added " + layout.Where(b) +
             ": only the values are hashed, with nothing between them";

  if (!key_reason.empty()) return key_reason;
  if (http::EqualsIgnoreCase(t, r))
    return "letters in another case " + layout.Where(i) + ": values are signed exactly as given";
  if (k < n) {
    std::string_view part = layout.parts[k].bytes;
    std::string_view given = t.substr(std::min(b, t.size()), part.size());
    if (given != part && http::EqualsIgnoreCase(given, part) &&
        Resyncs(t, b + part.size(), r, b + part.size()))
      return layout.Numbered(k) + " in another case: a value is signed exactly as given";
  }
  // Bytes added or left out where nothing else explains it.
  std::string_view secret;
  std::size_t secret_start = 0;
  for (std::size_t p = 0; p < n; ++p)
    if (layout.parts[p].secret) {
      secret = layout.parts[p].bytes;
      secret_start = layout.starts[p];
    }
  // The earliest place from which the stretch explains the rest: t and r agree before i.
  for (std::size_t j = 1; j <= 64; ++j) {
    for (std::size_t p = i > j ? i - j : 0; p <= i; ++p) {
      if (p + j <= t.size() && Resyncs(t, p + j, r, p))
        return std::to_string(j) + (j == 1 ? " byte" : " bytes") + " added " + layout.Where(p) +
               ": " + ShownText(Show(t.substr(p, j), secret));
      const bool touches_key =
          !secret.empty() && p < secret_start + secret.size() && p + j > secret_start;
      if (i < t.size() && p + j <= r.size() && Resyncs(t, p, r, p + j))
        return std::to_string(j) + (j == 1 ? " byte" : " bytes") + " missing " + layout.Where(p) +
               (touches_key ? "" : ": " + ShownText(Show(r.substr(p, j), secret)));
    }
  }
  if (i >= t.size())
    return "your text ends " + layout.Where(i) + ": the rest of the right text is missing";
  if (i >= r.size())
    return std::to_string(t.size() - r.size()) + " bytes more than the right text, at the end";
  return "";
}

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

std::optional<Recipe> RecipeNamed(std::string_view name) {
  if (name == "request") return Recipe::kRequest;
  if (name == "notification") return Recipe::kNotification;
  return std::nullopt;
}

std::span<const std::string_view> RecipeFields(Recipe recipe) {
  if (recipe == Recipe::kRequest) return kRequestFields;
  return kNotificationFields;
}

std::variant<ExplainInput, InputError> ReadExplainInput(const FieldList& values) {
  std::size_t total = 0;
  for (const auto& [name, value] : values) total += name.size() + value.size();
  if (total > kMaxExplainTotal)
    return InputError{413, "the input is over " + std::to_string(kMaxExplainTotal) + " bytes"};

  ExplainInput input;
  FieldList boxes;
  std::string recipe, pasted, text_hex;
  std::optional<std::string> digest, text;
  for (const auto& [name, value] : values) {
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
      boxes.emplace_back(name, value);
    } else {
      return InputError{400, "unknown field " + Quote(name)};
    }
  }

  if (!Trimmed(pasted).empty()) {
    auto fields = ParsePasted(pasted);
    if (!fields) return InputError{400, fields.error().message};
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
    input.recipe = Recipe::kNotification;
    for (std::string_view name : {"appid", "goodsname", "money", "nodifyurl", "returnurl"})
      if (FirstValue(input.fields, name)) input.recipe = Recipe::kRequest;
  }

  if (digest && !digest->empty()) input.digest = std::move(digest);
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

Explanation Explain(const ExplainInput& input, std::string_view appkey) {
  Explanation out;
  out.recipe = input.recipe;
  std::vector<std::string> missing;
  FieldLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* value = FirstValue(input.fields, name)) return *value;
    missing.emplace_back(name);
    return std::string();
  };
  std::string unused;
  Layout layout;
  std::optional<PaymentRequest> request;
  std::optional<Notification> notification;
  if (input.recipe == Recipe::kRequest) {
    request = PaymentRequestFrom(lookup, unused);
    layout.parts = RequestSignedParts(*request, appkey);
  } else {
    notification = NotificationFrom(lookup, unused);
    layout.parts = NotificationSignedParts(*notification, appkey);
  }
  for (const SignedPart& part : layout.parts) {
    layout.starts.push_back(layout.text.size());
    layout.text += part.bytes;
    layout.ends.push_back(layout.text.size());
    ExplainedPart shown{std::string(part.name), part.bytes.size(), {}, part.secret, false};
    if (part.secret)
      shown.shown = {{ShownPiece::kSecret, "appkey, " + std::to_string(appkey.size()) + " bytes"}};
    else
      shown.shown = Show(part.bytes, appkey);
    shown.missing = std::find(missing.begin(), missing.end(), part.name) != missing.end();
    out.parts.push_back(std::move(shown));
  }
  std::vector<std::pair<std::string, std::string>> other_values;
  for (const auto& [name, value] : input.fields) {
    bool signed_part = std::any_of(layout.parts.begin(), layout.parts.end(),
                                   [&](const SignedPart& part) { return part.name == name; });
    if (signed_part) continue;
    if (std::find(out.extra.begin(), out.extra.end(), name) == out.extra.end())
      out.extra.push_back(name);
    other_values.emplace_back(name, value);
  }
  out.length = layout.text.size();
  for (const ExplainedPart& part : out.parts)
    for (const ShownPiece& piece : part.shown) out.text.push_back(piece);
  out.digest = Md5Hex(layout.text);

  std::optional<std::string> text_md5;
  if (input.text) text_md5 = Md5Hex(*input.text);
  if (input.digest)
    out.digest_check = CheckDigest("digest", *input.digest, out.digest, text_md5, appkey);
  else if (const std::string* key = FirstValue(input.fields, "key"))
    out.digest_check = CheckDigest("key", *key, out.digest, text_md5, appkey);

  if (input.text) {
    const std::string& t = *input.text;
    TextCheck check;
    check.length = t.size();
    check.md5 = *text_md5;
    check.matches = t == layout.text;
    std::size_t i = 0;
    while (i < t.size() && i < layout.text.size() && t[i] == layout.text[i]) ++i;
    check.first_difference = i;
    std::pair<std::size_t, std::size_t> hidden{0, 0};
    if (!check.matches) {
      std::size_t k = layout.PartAt(i);
      if (k < layout.parts.size()) check.part = std::string(layout.parts[k].name);
      check.reason = Recognise(layout, t, i, other_values, input.recipe, hidden);
    }
    // The right text split at i, by whole pieces of its parts so that the key stays masked.
    for (std::size_t k = 0; k < layout.parts.size(); ++k) {
      const std::size_t start = layout.starts[k], end = layout.ends[k];
      if (end <= i || start >= i || layout.parts[k].secret) {
        Shown& into = start < i ? check.right_before : check.right_after;
        for (const ShownPiece& piece : out.parts[k].shown) into.push_back(piece);
      } else {
        std::string_view bytes = layout.parts[k].bytes;
        for (const ShownPiece& piece : Show(bytes.substr(0, i - start), appkey))
          check.right_before.push_back(piece);
        for (const ShownPiece& piece : Show(bytes.substr(i - start), appkey))
          check.right_after.push_back(piece);
      }
    }
    // The merchant's text, split where it differs, or where a masked stretch around it starts.
    std::vector<Masked> masked = MaskedStretches(t, appkey, hidden);
    std::size_t split = i;
    for (const Masked& stretch : masked)
      if (stretch.start < split && stretch.end > split) split = stretch.start;
    check.given_before = ShowRange(t, 0, split, masked);
    check.given_after = ShowRange(t, split, t.size(), masked);
    out.text_check = std::move(check);
  }
  return out;
}

bool HoldsKey(std::string_view bytes, std::string_view appkey) {
  return !MaskedStretches(bytes, appkey).empty();
}

bool AnyMismatch(const Explanation& explanation) {
  return (explanation.digest_check && !explanation.digest_check->matches) ||
         (explanation.text_check && !explanation.text_check->matches);
}

}  // namespace sandbox
