/*
 * Joins the signed parts into one text, remembers where each begins and ends, and tells how a
 * given text lines up with it. Agrees is the central comparison: it takes the key's stretch whole
 * or refuses, and Holds, Equals and Resyncs all rest on it. FirstDifference compares bytes itself
 * outside the key and leaves the key to Agrees. Nothing changes after construction.
 */
#include "sandbox/right_text.hpp"

#include <algorithm>

#include "platform/crypto.hpp"
#include "text/ascii.hpp"

namespace sandbox {
namespace {

// How much of the right text must follow a recognised slip for the guess to hold.
constexpr std::size_t kResync = 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Same(std::string_view a, std::string_view b, bool ignoring_case) {
  return ignoring_case ? text::EqualsIgnoreCase(a, b) : a == b;
}

}  // namespace

// For parts "ab", a secret "KEY" and "c", the starts are 0, 2, 5, the ends 2, 5, 6 and the key
// covers [2, 5). Without a secret part both key bounds stay 0 and InKey is false everywhere.
RightText::RightText(std::vector<SignedPart> parts) : parts_(std::move(parts)) {
  for (const SignedPart& part : parts_) {
    starts_.push_back(text_.size());
    if (part.secret) key_start_ = text_.size();
    text_ += part.bytes;
    ends_.push_back(text_.size());
    if (part.secret) key_end_ = text_.size();
  }
}

std::string RightText::Digest() const { return Md5Hex(text_); }

std::size_t RightText::PartAt(std::size_t at) const {
  // An empty part starts where it ends, so it never matches and the next part holding a byte is
  // found.
  for (std::size_t k = 0; k < parts_.size(); ++k)
    if (at >= starts_[k] && at < ends_[k]) return k;
  return parts_.size();
}

std::string RightText::Where(std::size_t at) const {
  if (at >= text_.size()) return "at the end";
  std::size_t k = PartAt(at);
  auto quoted = [&](std::size_t part) { return "\"" + std::string(parts_[part].name) + "\""; };
  if (at == starts_[k]) return k == 0 ? "at the start" : "after " + quoted(k - 1);
  return "inside " + quoted(k);
}

std::string RightText::Numbered(std::size_t part) const {
  return "part " + std::to_string(part + 1) + " \"" + std::string(parts_[part].name) + "\"";
}

std::optional<unsigned char> RightText::ByteAt(std::size_t at) const {
  if (at >= text_.size() || InKey(at)) return std::nullopt;
  return static_cast<unsigned char>(text_[at]);
}

std::optional<std::string_view> RightText::Bytes(std::size_t from, std::size_t to) const {
  to = std::min(to, text_.size());
  // Any overlap with the key refuses the range, even one that covers it completely. With the key
  // at [2, 5), [0, 2) and [5, 6) are given out but [1, 3) is not.
  if (from > to || (from < key_end_ && to > key_start_)) return std::nullopt;
  return std::string_view(text_).substr(from, to - from);
}

bool RightText::Agrees(std::string_view given, std::size_t j, std::size_t k, std::size_t n,
                       bool ignoring_case) const {
  // Each offset is checked before it is subtracted, so that huge arguments can't overflow as k + n
  // might.
  if (k > text_.size() || n > text_.size() - k || j > given.size() || n > given.size() - j)
    return false;
  const std::string_view right = std::string_view(text_).substr(k, n);
  const std::string_view mine = given.substr(j, n);
  // Ranges that are empty or lie wholly to one side of the key need no special care.
  if (n == 0 || k >= key_end_ || k + n <= key_start_) return Same(mine, right, ignoring_case);
  // With the key at [2, 5), k = 1 and n = 3 end inside it and fail here, while k = 1 and n = 5 go
  // on with one byte before the key and one after.
  if (k > key_start_ || k + n < key_end_) return false;  // part of the key only
  const std::size_t before = key_start_ - k, key = key_end_ - key_start_;
  std::string expected = text_.substr(key_start_, key), received(mine.substr(before, key));
  if (ignoring_case) {
    expected = text::AsciiLowered(expected);
    received = text::AsciiLowered(received);
  }
  // Every byte of the key is compared, so that the time taken tells nothing either.
  const bool key_agrees = platform::ConstantTimeEquals(expected, received);
  return Same(mine.substr(0, before), right.substr(0, before), ignoring_case) &&
         Same(mine.substr(before + key), right.substr(before + key), ignoring_case) && key_agrees;
}

bool RightText::Holds(std::string_view given, std::size_t j, std::size_t part,
                      bool ignoring_case) const {
  return Agrees(given, j, starts_[part], ends_[part] - starts_[part], ignoring_case);
}

bool RightText::Equals(std::string_view given, bool ignoring_case) const {
  return given.size() == text_.size() && Agrees(given, 0, 0, text_.size(), ignoring_case);
}

bool RightText::Resyncs(std::string_view given, std::size_t j, std::size_t k) const {
  if (j > given.size() || k > text_.size() || (k > key_start_ && k < key_end_)) return false;
  std::size_t n = std::min(kResync, text_.size() - k);
  // A window that reaches into the key is stretched to its end, as Agrees would otherwise refuse
  // it. With the key at [10, 30) and k = 4, 16 bytes would stop at 20, so n becomes 26.
  if (k <= key_start_ && k + n > key_start_) n = std::max(n, key_end_ - k);
  if (!Agrees(given, j, k, n)) return false;
  // A full window with more right text after it is enough. A match that reaches the end of the
  // right text must also have nothing but white space after it in given.
  if (text_.size() - k >= kResync && k + n < text_.size()) return true;
  return std::all_of(given.begin() + static_cast<std::ptrdiff_t>(j + n), given.end(), IsSpace);
}

std::size_t RightText::FirstDifference(std::string_view given) const {
  std::size_t at = 0;
  auto agree_up_to = [&](std::size_t end) {
    while (at < end && at < given.size() && given[at] == text_[at]) ++at;
  };
  agree_up_to(key_start_);
  // Stops here if the difference comes before the key. When the key is empty there is nothing to
  // guard, and the comparison simply runs on to the end.
  if (at < key_start_ || key_end_ == key_start_) {
    if (at == key_start_) agree_up_to(text_.size());
    return at;
  }
  // Also fails when given ends within the key, so a cut-off key is reported at its start and not
  // where it was cut.
  if (!Agrees(given, key_start_, key_start_, key_end_ - key_start_)) return key_start_;
  at = key_end_;
  agree_up_to(text_.size());
  return at;
}

}  // namespace sandbox
