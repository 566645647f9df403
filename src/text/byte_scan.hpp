#pragma once
// "Where is the first byte of this class": the one byte scan of the program, sixteen bytes at a
// time with SSE2 (every x86-64 processor has it) and a byte at a time elsewhere.
#include <array>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#define PAYDESK_SSE2 1
#include <emmintrin.h>
#else
#define PAYDESK_SSE2 0
#endif

namespace text {

struct ByteRange {
  unsigned char first;
  unsigned char last;
};

// A set of bytes given as a few ranges (a single byte is a range of one).
class ByteClass {
 public:
  static constexpr std::size_t kMaxRanges = 8;

  consteval ByteClass(std::initializer_list<ByteRange> ranges) {
    if (ranges.size() == 0 || ranges.size() > kMaxRanges) throw "one to eight ranges";
    hull_ = *ranges.begin();
    for (ByteRange range : ranges) {
      if (range.first > range.last) throw "a range runs backwards";
      ranges_[count_++] = range;
      for (unsigned c = range.first; c <= range.last; ++c) members_[c] = true;
      if (range.first < hull_.first) hull_.first = range.first;
      if (range.last > hull_.last) hull_.last = range.last;
    }
  }

  constexpr bool Contains(unsigned char c) const { return members_[c]; }
  constexpr std::size_t size() const { return count_; }
  constexpr ByteRange operator[](std::size_t i) const { return ranges_[i]; }
  // The one range that holds all the others.
  constexpr ByteRange hull() const { return hull_; }
  // Whether text seldom holds a byte of the hull (it holds no printable ASCII), so that a block
  // is first looked at for the hull alone.
  constexpr bool Rare() const { return count_ > 1 && (hull_.last < 0x20 || hull_.first > 0x7e); }

 private:
  std::array<ByteRange, kMaxRanges> ranges_{};
  std::size_t count_ = 0;
  ByteRange hull_{};
  std::array<bool, 256> members_{};
};

namespace scan_detail {

inline std::size_t FindPlain(std::string_view text, const ByteClass& bytes, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (bytes.Contains(static_cast<unsigned char>(text[i]))) return i;
  return std::string_view::npos;
}

#if PAYDESK_SSE2
// All ones in each byte of v within range.
inline __m128i InRange(__m128i v, ByteRange range) {
  auto all = [](unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); };
  if (range.first == range.last) return _mm_cmpeq_epi8(v, all(range.first));
  if (range.first == 0) return _mm_cmpeq_epi8(_mm_min_epu8(v, all(range.last)), v);
  if (range.last == 0xff) return _mm_cmpeq_epi8(_mm_max_epu8(v, all(range.first)), v);
  // v - first, unsigned and wrapping, is at most last - first.
  const __m128i offset = _mm_sub_epi8(v, all(range.first));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, all(range.last - range.first)), offset);
}

// One bit for each of the sixteen bytes at at that is in the class.
inline unsigned Members16(const char* at, const ByteClass& bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if (bytes.Rare() && _mm_movemask_epi8(InRange(v, bytes.hull())) == 0) return 0;
  __m128i in = InRange(v, bytes[0]);
  for (std::size_t r = 1; r < bytes.size(); ++r) in = _mm_or_si128(in, InRange(v, bytes[r]));
  return static_cast<unsigned>(_mm_movemask_epi8(in));
}

// Texts shorter than sixteen bytes go to FindPlain.
inline std::size_t FindSse2(std::string_view text, const ByteClass& bytes, std::size_t from) {
  const std::size_t size = text.size();
  if (size < 16) return FindPlain(text, bytes, from);
  if (from >= size) return std::string_view::npos;
  std::size_t at = from;
  for (; at + 16 <= size; at += 16)
    if (unsigned in = Members16(text.data() + at, bytes))
      return at + static_cast<std::size_t>(std::countr_zero(in));
  if (at == size) return std::string_view::npos;
  // The rest, in the sixteen bytes that end the text, without those before at.
  const std::size_t last = size - 16;
  if (unsigned in = Members16(text.data() + last, bytes) & (~0u << (at - last)))
    return last + static_cast<std::size_t>(std::countr_zero(in));
  return std::string_view::npos;
}
#endif

template <class OnMember>
inline void ForEachPlain(std::string_view text, const ByteClass& bytes, OnMember& on_member) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (bytes.Contains(static_cast<unsigned char>(text[i]))) on_member(i);
}

#if PAYDESK_SSE2
// Each block is looked at once, however many members it holds.
template <class OnMember>
inline void ForEachSse2(std::string_view text, const ByteClass& bytes, OnMember& on_member) {
  const std::size_t size = text.size();
  if (size < 16) return ForEachPlain(text, bytes, on_member);
  auto each_bit = [&](std::size_t at, unsigned in) {
    for (; in != 0; in &= in - 1) on_member(at + static_cast<std::size_t>(std::countr_zero(in)));
  };
  std::size_t at = 0;
  for (; at + 16 <= size; at += 16) each_bit(at, Members16(text.data() + at, bytes));
  if (at == size) return;
  const std::size_t last = size - 16;
  each_bit(last, Members16(text.data() + last, bytes) & (~0u << (at - last)));
}
#endif

}  // namespace scan_detail

// The position of the first byte of text at or after from that is in the class, or npos.
inline std::size_t FindFirstOf(std::string_view text, const ByteClass& bytes,
                               std::size_t from = 0) {
#if PAYDESK_SSE2
  return scan_detail::FindSse2(text, bytes, from);
#else
  return scan_detail::FindPlain(text, bytes, from);
#endif
}

// Calls on_member(position) for each byte of text in the class, in order.
template <class OnMember>
inline void ForEachOf(std::string_view text, const ByteClass& bytes, OnMember&& on_member) {
#if PAYDESK_SSE2
  scan_detail::ForEachSse2(text, bytes, on_member);
#else
  scan_detail::ForEachPlain(text, bytes, on_member);
#endif
}

}  // namespace text
