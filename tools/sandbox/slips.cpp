/*
 * Runs a fixed table of small checks over one comparison and returns the sentence of the first
 * that recognises something, or an empty string. A check answers nullopt to pass the comparison
 * on, so the order of the table decides which wording wins. Many start from the first difference,
 * or from the start of the part around it, suppose one slip there, and ask RightText whether the
 * given text picks up the right one again past it. The checks on the key's place tell lengths and
 * case but quote no bytes from it.
 */
#include "sandbox/slips.hpp"

#include <algorithm>
#include <functional>

#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace sandbox {
namespace {

using Finding = std::optional<std::string>;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    hex += "\\x";
    text::AppendHex(hex, c);
  }
  return hex;
}

std::string Quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Expects a run that is not empty: all_of holds for an empty one, which would come out as "line
// ends ()". The callers test for that first.
std::string SpaceName(std::string_view run) {
  if (run == " ") return "a space";
  if (run == "\n") return "a line end (\\x0a)";
  if (run == "\r\n") return "a line end (\\x0d\\x0a)";
  if (run == "\t") return "a tab";
  if (std::all_of(run.begin(), run.end(), IsLineEnd)) return "line ends (" + HexBytes(run) + ")";
  return "white space (" + HexBytes(run) + ")";
}

// The view points into the parts of right, so it must not outlive them; it is empty when no part
// is secret.
std::string_view KeyOf(const RightText& right) {
  for (const SignedPart& part : right.parts())
    if (part.secret) return part.bytes;
  return {};
}

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// What the given text is once a slip is undone: the right text, or it with line ends added.
std::string Undone(const Comparison& c, std::string_view undone) {
  // An exact match is tried first, then one with the trailing line ends cut off. A byte-order mark
  // before the right text plus CR LF thus reports both slips at once. If more is wrong the answer
  // is empty, and the caller's sentence stands without a promise.
  if (c.right.Equals(undone)) return "; without that it is the right text";
  std::size_t end = undone.size();
  while (end > 0 && IsLineEnd(undone[end - 1])) --end;
  if (end < undone.size() && c.right.Equals(undone.substr(0, end)))
    return "; without that it is the right text with " + SpaceName(undone.substr(end)) +
           " added at the end";
  return "";
}

// UTF-16 of either byte order, decoded to UTF-8; unpaired surrogates as U+FFFD.
std::string FromUtf16(std::string_view bytes, bool little_endian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    // Without the casts a byte from 0x80 up could be a negative char, and its sign bits would
    // spoil the combined unit.
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? a | b << 8 : a << 8 | b;
  };
  // Steps by whole units, so an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t code = unit(i);
    // A low surrogate needs the bytes i + 2 and i + 3, hence the bound. The pair d83d de00 gives
    // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, and i then moves past both units.
    if (code >= 0xd800 && code <= 0xdbff && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    text::AppendUtf8(out, code);
  }
  return out;
}

// Windows PowerShell 5.1's ">" and Out-File write UTF-16LE with a byte-order mark (and end the
// text with CR LF); other tools write it without the mark, or big-endian.
Finding TextInUtf16(const Comparison& c) {
  // Looks at the whole text and not at c.at: the first difference falls within the first
  // characters here and says nothing about the encoding. A mark settles the byte order; without
  // one the zero bytes are counted by side.
  const std::string_view t = c.given;
  std::size_t mark = 0;
  bool little = true;
  if (t.starts_with("\xff\xfe")) {
    mark = 2;
  } else if (t.starts_with("\xfe\xff")) {
    mark = 2;
    little = false;
  } else {
    // ASCII text in UTF-16: a zero byte in every pair, always on the same side.
    if (t.size() < 4 || t.size() % 2 != 0) return std::nullopt;
    std::size_t odd = 0, even = 0;
    for (std::size_t i = 0; i < t.size(); i += 2) {
      even += t[i] == '\0';
      odd += t[i + 1] == '\0';
    }
    const std::size_t pairs = t.size() / 2;
    // Three quarters of the pairs suffice, so a few non-ASCII characters do not hide the encoding:
    // of 8 pairs, 6 must have their zero byte on one side. A single zero on the other side rules
    // the guess out.
    if (odd * 4 >= pairs * 3 && even == 0)
      little = true;
    else if (even * 4 >= pairs * 3 && odd == 0)
      little = false;
    else
      return std::nullopt;
  }
  const std::string order = little ? "UTF-16LE" : "UTF-16BE";
  return "the text is " + order +
         (mark ? " with a byte-order mark (" + HexBytes(t.substr(0, 2)) + ")"
               : " (a \\x00 byte in every pair)") +
         ", 2 bytes a character, where the signature hashes UTF-8: Windows PowerShell 5.1's \">\" "
         "and Out-File write UTF-16LE; in PowerShell write the text with "
         "[IO.File]::WriteAllText($path, $text) (UTF-8 without a mark) or Set-Content -Encoding "
         "ascii -NoNewline, on POSIX shells convert it with iconv -f " +
         order + " -t UTF-8" + Undone(c, FromUtf16(t.substr(mark), little));
}

// Notepad's "UTF-8 with BOM" and Windows PowerShell 5.1's -Encoding utf8 start a file with EF BB
// BF.
Finding Utf8ByteOrderMark(const Comparison& c) {
  // If the right text itself begins with these three bytes, they belong to a value and are no
  // slip.
  if (!c.given.starts_with("\xef\xbb\xbf") || c.right.Agrees(c.given, 0, 0, 3)) return std::nullopt;
  return "the text starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which is hashed too: "
         "Notepad's \"UTF-8 with BOM\" and Windows PowerShell 5.1's -Encoding utf8 write one; in "
         "PowerShell write the text with [IO.File]::WriteAllText($path, $text) (no mark) or "
         "Set-Content -Encoding ascii, on POSIX shells drop it with tail -c +4" +
         Undone(c, c.given.substr(3));
}

// echo, Out-File, Set-Content, a here-string and most editors end a text with a line end.
Finding LineEndsAdded(const Comparison& c) {
  // The clamp matters because substr throws when its start lies past the end.
  const std::string_view rest = c.given.substr(std::min(c.at, c.given.size()));
  // c.at at the end of the right text means that all of it was matched and rest is pure surplus. A
  // tail that mixes in spaces or tabs is left to WhiteSpaceAdded.
  if (c.at != c.right.size() || rest.empty() || !std::all_of(rest.begin(), rest.end(), IsLineEnd))
    return std::nullopt;
  return SpaceName(rest) +
         " added at the end: hash the text alone; on POSIX shells printf '%s' \"$text\" instead "
         "of echo (or echo -n), in PowerShell Set-Content -NoNewline or "
         "[IO.File]::WriteAllText($path, $text), and in code strip the line end that reading a "
         "line or a file leaves";
}

Finding PlusForSpace(const Comparison& c) {
  // Judges this one byte and does not ask for the rest to agree, since such a text tends to repeat
  // the slip: "a+b+c" for "a b c" is named at offset 1. ByteAt may have no value, and an empty
  // optional compares unequal to the space.
  if (c.at >= c.given.size() || c.given[c.at] != '+' || c.right.ByteAt(c.at) != ' ')
    return std::nullopt;
  return "\"+\" where a space was meant " + c.right.Where(c.at) +
         ": in a form \"+\" stands for a space, so decode it before hashing";
}

Finding SpaceForPlus(const Comparison& c) {
  if (c.at >= c.given.size() || c.given[c.at] != ' ' || c.right.ByteAt(c.at) != '+')
    return std::nullopt;
  return "a space where \"+\" was meant " + c.right.Where(c.at) +
         ": \"%2B\" decodes to \"+\"; only a raw \"+\" stands for a space";
}

Finding PercentLeftUndecoded(const Comparison& c) {
  const std::string_view t = c.given;
  auto right = c.right.ByteAt(c.at);
  // Two digits must follow the "%". An escaped percent sign, "%25" for "%", agrees on its first
  // byte, so the difference falls after it and this check passes.
  if (!right || c.at + 2 >= t.size() || t[c.at] != '%') return std::nullopt;
  const int high = text::HexValue(t[c.at + 1]), low = text::HexValue(t[c.at + 2]);
  // "%2B" gives 2 * 16 + 11 = 43, the byte of "+". An escape for some other byte than the one
  // expected here is not this slip.
  if (high < 0 || low < 0 || high * 16 + low != *right) return std::nullopt;
  return Quote(t.substr(c.at, 3)) + " left undecoded " + c.right.Where(c.at) +
         ": it stands for the byte " + HexBytes(std::string(1, static_cast<char>(*right))) +
         "; decode %-escapes before hashing";
}

Finding WhiteSpaceAdded(const Comparison& c) {
  // For "a  b" against "a b" the first difference is at 2, the second space; end becomes 3, and
  // the given text from 3 must go on like the right one from 2.
  std::size_t end = c.at;
  while (end < c.given.size() && IsSpace(c.given[end])) ++end;
  if (end == c.at || !c.right.Resyncs(c.given, end, c.at)) return std::nullopt;
  return SpaceName(c.given.substr(c.at, end - c.at)) + " added " + c.right.Where(c.at) +
         (c.at == c.right.size() ? ": hash the text alone (printf '%s', echo -n)" : "");
}

Finding WhiteSpaceMissing(const Comparison& c) {
  // The mirror of WhiteSpaceAdded: the run is measured in the right text, and the given text must
  // go on from c.at as the right one does after the run.
  std::size_t end = c.at;
  while (c.right.ByteAt(end) && IsSpace(static_cast<char>(*c.right.ByteAt(end)))) ++end;
  if (end == c.at || !c.right.Resyncs(c.given, c.at, end)) return std::nullopt;
  return SpaceName(*c.right.Bytes(c.at, end)) + " missing " + c.right.Where(c.at) +
         ": a value is signed as given, spaces included (was it trimmed?)";
}

Finding Separator(const Comparison& c) {
  // One separator is enough evidence, as more are likely to follow and the rest would not line up.
  // "1&2" for "12" is caught here; "a=1&b=2" differs at its first letter and is left to
  // FieldNamesAdded.
  if (c.at >= c.given.size() || (c.given[c.at] != '&' && c.given[c.at] != '=')) return std::nullopt;
  return Quote(c.given.substr(c.at, 1)) + " " + c.right.Where(c.at) +
         ": the values are joined with nothing between them, no names, \"=\" or \"&\"";
}

// Where the character that holds the first difference starts, in both texts, when the right
// text has a non-ASCII character there (never the key's) and the given text a non-ASCII byte.
std::optional<std::size_t> NonAsciiAt(const Comparison& c) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. Both texts agree before
  // c.at, so the offset found is good for either. If e4 bd a0 differs in its third byte, start
  // moves back two places.
  std::size_t start = std::min(c.at, c.right.size());
  while (start > 0 && c.right.ByteAt(start) && (*c.right.ByteAt(start) & 0xc0) == 0x80) --start;
  auto right = c.right.ByteAt(start);
  if (!right || *right < 0x80 || start >= c.given.size() ||
      static_cast<unsigned char>(c.given[start]) < 0x80)
    return std::nullopt;
  return start;
}

// The right text's bytes from at up to the key or the end.
std::string_view PlainFrom(const RightText& right, std::size_t at) {
  // Stops short of the key so that a look at the next character does not run into it; where Bytes
  // has no value the result is an empty view.
  return right.Bytes(at, at < right.key_start() ? right.key_start() : right.size())
      .value_or(std::string_view());
}

Finding ReplacementCharacter(const Comparison& c) {
  // Both conditions are needed: a replacement character in the given text, and bytes in the right
  // text that form no UTF-8 sequence. Where the right bytes are well formed, the difference is
  // left to NotUtf8.
  auto start = NonAsciiAt(c);
  if (!start || !c.given.substr(*start).starts_with("\xef\xbf\xbd") ||
      text::Utf8SequenceLength(PlainFrom(c.right, *start)) != 0)
    return std::nullopt;
  return "U+FFFD (\\xef\\xbf\\xbd) " + c.right.Where(*start) +
         " where the value has bytes that are not UTF-8: hash the bytes received, not a text "
         "decoded from them";
}

Finding NotUtf8(const Comparison& c) {
  auto start = NonAsciiAt(c);
  if (!start) return std::nullopt;
  std::size_t characters = 0, right_end = *start, given_end = *start;
  while (c.right.ByteAt(right_end) && *c.right.ByteAt(right_end) >= 0x80) {
    std::size_t length = text::Utf8SequenceLength(PlainFrom(c.right, right_end));
    // A length of 0 would leave right_end where it is and the loop would not end.
    if (length == 0) break;
    right_end += length;
    ++characters;
  }
  while (given_end < c.given.size() && static_cast<unsigned char>(c.given[given_end]) >= 0x80)
    ++given_end;
  // At most 12 of the given bytes are shown, to keep the message short.
  std::string reason =
      "non-UTF-8 bytes " + c.right.Where(*start) + ": " +
      HexBytes(c.given.substr(*start, std::min<std::size_t>(given_end - *start, 12))) +
      " where the UTF-8 text " + std::string(*c.right.Bytes(*start, right_end)) + " was meant";
  // Two characters that take 6 bytes in UTF-8 take 4 in GBK, so 4 high bytes for 2 characters fit.
  // It stays a question, because a GBK character's second byte can be below 0x80 and end the run
  // early.
  if (characters > 0 && given_end - *start == 2 * characters)
    reason += " (2 bytes a character: GBK instead of UTF-8?)";
  return reason + "; encode the text as UTF-8 before hashing";
}

// The part that holds the first difference, and where it starts.
std::pair<std::size_t, std::size_t> PartHere(const Comparison& c) {
  // Past the last part, the index is parts().size() and the start is the end of the right text, so
  // callers test the index before using it. The start does not lie after c.at, so it is the same
  // offset in the given text.
  const std::size_t part = c.right.PartAt(c.at);
  return {part, part < c.right.parts().size() ? c.right.start(part) : c.right.size()};
}

Finding PartsSwapped(const Comparison& c) {
  const auto [k, start] = PartHere(c);
  const auto& parts = c.right.parts();
  // With the parts "12", "x", "345" and the given text "345x12", k is 0 and m is 2: "345" must
  // stand at 0, the one byte between at 3 and "12" at 4, after which the text goes on from 6.
  // Working from the part's start and not from c.at allows for parts that share a prefix.
  for (std::size_t m = k + 1; k < parts.size() && m < parts.size(); ++m) {
    // Swapping equal parts changes nothing, so they cannot explain a difference.
    if (parts[m].bytes == parts[k].bytes) continue;
    // part m, what lies between the two, then part k
    const std::size_t between = c.right.start(m) - c.right.end(k);
    const std::size_t after_m = start + parts[m].bytes.size();
    if (c.right.Holds(c.given, start, m) &&
        c.right.Agrees(c.given, after_m, c.right.end(k), between) &&
        c.right.Holds(c.given, after_m + between, k) &&
        c.right.Resyncs(c.given, after_m + between + parts[k].bytes.size(), c.right.end(m)))
      return c.right.Numbered(k) + " and " + c.right.Numbered(m) +
             " swapped: the parts go in ascending order of their names";
  }
  return std::nullopt;
}

// The order in which the given text holds each non-empty part once, when it is nothing else (but
// white space at its end).
Finding PartsInAnotherOrder(const Comparison& c) {
  std::string_view t = c.given;
  while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
  const auto& parts = c.right.parts();
  std::vector<std::size_t> order;
  std::vector<bool> used(parts.size(), false);
  // Counts the loop steps of all levels of the search together, so that repetitive values cannot
  // make it run without bound; at the limit the search fails and no order is reported.
  std::size_t tries = 0;
  // Depth first; parts are few, and a part is tried only where its bytes stand.
  std::function<bool(std::size_t)> place = [&](std::size_t at) {
    if (at == t.size()) {
      // Reaching the end is not enough: a non-empty part still unused means that it is missing,
      // not moved.
      for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k] && !parts[k].bytes.empty()) return false;
      return true;
    }
    for (std::size_t k = 0; k < parts.size() && ++tries < 10000; ++k) {
      if (used[k] || parts[k].bytes.empty() || !c.right.Holds(t, at, k)) continue;
      used[k] = true;
      order.push_back(k);
      if (place(at + parts[k].bytes.size())) return true;
      // Undoing the choice matters when one part is a prefix of another. For the parts "1" and
      // "12" and the text "121", taking "1" first leads nowhere, and "12" then "1" fits.
      used[k] = false;
      order.pop_back();
    }
    return false;
  };
  // The right order with white space behind it would also be found by the search, so it is
  // excluded first.
  if (c.right.Equals(t) || !place(0)) return std::nullopt;
  std::string names;
  for (std::size_t part : order)
    names += (names.empty() ? "" : ", ") + std::string(parts[part].name);
  return "every part is there, in another order (" + names +
         "): the parts go in ascending order of their names";
}

Finding PartTwice(const Comparison& c) {
  // A repeated part shows up where the following one should start. For "ab" and "cd" given as
  // "ababcd" the difference is at 2: "ab" stands there again, and from 4 the text goes on as the
  // right one does from 2.
  const auto start = PartHere(c).second;
  const auto& parts = c.right.parts();
  for (std::size_t d = 0; d < parts.size(); ++d)
    if (!parts[d].bytes.empty() && c.right.Holds(c.given, start, d) &&
        c.right.Resyncs(c.given, start + parts[d].bytes.size(), start))
      return c.right.Numbered(d) + " is there twice";
  return std::nullopt;
}

Finding PartMissing(const Comparison& c) {
  const auto [k, start] = PartHere(c);
  // Supposes part k left out: the given text must go on at its start as the right text does after
  // its end. "abef" for "ab", "cd", "ef" has start 2 and resumes at 4.
  if (k >= c.right.parts().size() || !c.right.Resyncs(c.given, start, c.right.end(k)))
    return std::nullopt;
  return c.right.Numbered(k) + " is missing: every part is hashed, in the recipe's order";
}

Finding ValueOfAnotherField(const Comparison& c) {
  const auto start = PartHere(c).second;
  const std::string_view rest = c.given.substr(std::min(start, c.given.size()));
  // Empty values are skipped since starts_with holds for them at any place.
  for (const auto& [name, value] : c.others)
    if (!value.empty() && rest.starts_with(value) &&
        c.right.Resyncs(c.given, start + value.size(), start))
      return "the value of " + Quote(name) + " added " + c.right.Where(start) + ": " + Quote(name) +
             " takes no part in the " + std::string(RecipeName(c.recipe)) + " signature";
  return std::nullopt;
}

Finding FieldNamesAdded(const Comparison& c) {
  const auto start = PartHere(c).second;
  const std::string_view rest = c.given.substr(std::min(start, c.given.size()));
  // Tries the names of all parts that are not secret, not just the one due here, because the
  // fields may also be out of order. The rest is not compared, as further names would upset it.
  for (const SignedPart& part : c.right.parts())
    if (!part.secret && rest.starts_with(std::string(part.name) + "="))
      return "field names added " + c.right.Where(start) +
             ": only the values are hashed, with nothing between them";
  return std::nullopt;
}

// The given text is right before the key and after it: what stands between is all that differs.
std::optional<std::string_view> BetweenAroundKey(const Comparison& c) {
  // AtKey vouches for the text before the key, and the tail is compared from the end, so the
  // stretch may have another length than the key. With the key at 10 to 42 of 45 bytes, a given
  // text of 29 bytes leaves 29 - 3 - 10 = 16.
  if (!c.AtKey()) return std::nullopt;
  const std::size_t after = c.right.size() - c.right.key_end();
  const std::size_t start = c.right.key_start();
  // The size test comes first: the sizes are unsigned, and the subtractions would wrap for a
  // shorter text.
  if (c.given.size() < start + after ||
      !c.right.Agrees(c.given, c.given.size() - after, c.right.key_end(), after))
    return std::nullopt;
  return c.given.substr(start, c.given.size() - after - start);
}

Finding KeyAtItsPlace(const Comparison& c) {
  auto other = BetweenAroundKey(c);
  if (!other) return std::nullopt;
  const std::size_t key = c.right.key_end() - c.right.key_start();
  if (other->empty())
    return c.right.Numbered(c.right.PartAt(c.at)) + " is missing: the appkey belongs here";
  // The last argument makes the comparison ignore case.
  if (other->size() == key && c.right.Agrees(c.given, c.at, c.at, key, true))
    return "the appkey in another case: use it exactly as config.ini has it";
  // A stretch in which HoldsKey finds the key is no different key but has something around it;
  // later checks may name that.
  if (HoldsKey(*other, KeyOf(c.right))) return std::nullopt;
  return "a different key: the text matches but for " + Bytes(other->size()) +
         " at the appkey's place (" + std::to_string(key) +
         " expected); use the appkey of this sandbox's config.ini (compare fingerprints with "
         "--check-config)";
}

Finding LettersInAnotherCase(const Comparison& c) {
  // Asks for the whole text to match apart from case. PartInAnotherCase comes after it and looks
  // at a single part.
  if (!c.right.Equals(c.given, true)) return std::nullopt;
  return "letters in another case " + c.right.Where(c.at) + ": values are signed exactly as given";
}

Finding PartInAnotherCase(const Comparison& c) {
  const auto [k, start] = PartHere(c);
  if (k >= c.right.parts().size()) return std::nullopt;
  const std::size_t end = start + c.right.parts()[k].bytes.size();
  // The part must fail the exact comparison and pass the one that ignores case, and the text must
  // go on correctly behind it.
  if (c.right.Holds(c.given, start, k) || !c.right.Holds(c.given, start, k, true) ||
      !c.right.Resyncs(c.given, end, c.right.end(k)))
    return std::nullopt;
  return c.right.Numbered(k) + " in another case: a value is signed exactly as given";
}

// Bytes added or left out where nothing else explains it: the shortest stretch, from the
// earliest place, after which the rest agrees.
Finding BytesAddedOrMissing(const Comparison& c) {
  const std::string_view key = KeyOf(c.right);
  for (std::size_t count = 1; count <= 64; ++count) {
    // Starts up to count bytes before the difference, because added bytes that resemble what
    // follows move the difference to the right: "ababcd" for "abcd" differs at 2, yet count 2 at p
    // 0 explains it. The condition keeps the unsigned subtraction from wrapping. In all at most
    // 2144 places are tried.
    for (std::size_t p = c.at > count ? c.at - count : 0; p <= c.at; ++p) {
      if (p + count <= c.given.size() && c.right.Resyncs(c.given, p + count, p))
        return Bytes(count) + " added " + c.right.Where(p) + ": " +
               ShownText(ShowBytes(c.given.substr(p, count), key));
      // A text that has simply ended is left to TextEndsEarly, hence the test on c.at.
      if (c.at < c.given.size() && p + count <= c.right.size() &&
          c.right.Resyncs(c.given, p, p + count)) {
        // Bytes may refuse the range; then the count and the place are reported without the
        // content.
        auto missing = c.right.Bytes(p, p + count);
        return Bytes(count) + " missing " + c.right.Where(p) +
               (missing ? ": " + ShownText(ShowBytes(*missing, key)) : "");
      }
    }
  }
  return std::nullopt;
}

Finding TextEndsEarly(const Comparison& c) {
  if (c.at < c.given.size()) return std::nullopt;
  return "your text ends " + c.right.Where(c.at) + ": the rest of the right text is missing";
}

Finding TextGoesOn(const Comparison& c) {
  // The whole right text was matched by now, so the given one is the longer and the subtraction
  // below does not wrap.
  if (c.at < c.right.size()) return std::nullopt;
  return Bytes(c.given.size() - c.right.size()) + " more than the right text, at the end";
}

// Last: whatever the key's place holds, nothing tells how much of it is right.
Finding KeyDiffers(const Comparison& c) {
  // Reached for instance when the text behind the key is wrong as well, so that BetweenAroundKey
  // cannot mark off the stretch.
  if (!c.AtKey()) return std::nullopt;
  return "the key differs: the text at the appkey's place (" +
         Bytes(c.right.key_end() - c.right.key_start()) +
         ") is not this sandbox's appkey; use the appkey of its config.ini (compare fingerprints "
         "with --check-config)";
}

// In order: the first that sees a slip names it.
constexpr Finding (*kChecks[])(const Comparison&) = {
    TextInUtf16,          Utf8ByteOrderMark, LineEndsAdded,
    PlusForSpace,         SpaceForPlus,      PercentLeftUndecoded,
    WhiteSpaceAdded,      WhiteSpaceMissing, Separator,
    ReplacementCharacter, NotUtf8,           PartsSwapped,
    PartsInAnotherOrder,  PartTwice,         PartMissing,
    ValueOfAnotherField,  FieldNamesAdded,   KeyAtItsPlace,
    LettersInAnotherCase, PartInAnotherCase, BytesAddedOrMissing,
    TextEndsEarly,        TextGoesOn,        KeyDiffers,
};

}  // namespace

// Expects texts that differ. Order counts when adding a check: BytesAddedOrMissing would also
// explain a short missing part, but merely as a number of bytes, so a specific check has to stand
// before the broader ones.
std::string RecogniseSlip(const Comparison& c) {
  for (auto check : kChecks)
    if (Finding finding = check(c)) return *finding;
  return "";
}

std::optional<std::pair<std::size_t, std::size_t>> StandInForKey(const Comparison& c) {
  if (!c.AtKey()) return std::nullopt;
  const std::string_view key = KeyOf(c.right);
  // A first estimate, as long as the right key but cut at the end of the given text. When the text
  // behind the key is right, BetweenAroundKey gives the exact stretch instead, whatever its
  // length.
  std::size_t start = c.right.key_start(), end = std::min(c.given.size(), c.right.key_end());
  if (auto other = BetweenAroundKey(c)) end = start + other->size();
  // Nothing to label when the text ends before the key's place or the stretch is empty, nor when
  // HoldsKey finds the right key in it.
  if (end <= start || HoldsKey(c.given.substr(start, end - start), key)) return std::nullopt;
  return std::pair{start, end};
}

}  // namespace sandbox
