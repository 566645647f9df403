#include "http/form.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "http/fields.hpp"
#include "http/percent_decoding.hpp"
#include "http/request.hpp"
#include "http/sse2.hpp"

namespace http {
namespace {

// One encoded component of a pair, and whether it holds "%" or "+" (else it reads as it stands).
struct Component {
  std::string_view text;
  bool encoded = false;
};

bool DecodeComponent(Component component, std::string& out) {
  const std::string_view encoded = component.text;
  if (!component.encoded) {
    out.assign(encoded);
    return true;
  }
  out.resize(encoded.size());
  std::optional<size_t> length = PercentDecodeInto(encoded, out.data(), true);
  if (!length) return false;
  out.resize(*length);
  return true;
}

enum class ByteRole : unsigned char { Plain, PairEnd, Equals, EncodingMark };

constexpr std::array<ByteRole, 256> kByteRoles = [] {
  std::array<ByteRole, 256> roles{};
  roles['&'] = roles[';'] = ByteRole::PairEnd;
  roles['='] = ByteRole::Equals;
  roles['%'] = roles['+'] = ByteRole::EncodingMark;
  return roles;
}();

std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// One high bit for each byte of word that is not plain: "&" ";" "=" "%" "+".
inline std::uint64_t MarkBits(std::uint64_t word) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101;
  constexpr std::uint64_t kLow7 = kEachByte * 0x7f;
  // The high bit of each byte that is not zero, exactly (no carry crosses bytes).
  auto nonzero = [](std::uint64_t x) { return ((x & kLow7) + kLow7) | x; };
  const std::uint64_t other = nonzero(word ^ (kEachByte * '&')) &
                              nonzero(word ^ (kEachByte * '=')) &
                              nonzero(word ^ (kEachByte * '%')) &
                              nonzero((word | (kEachByte * 0x10)) ^ (kEachByte * ';'));  // or "+"
  return ~other & (kEachByte * 0x80);
}

// Calls on_mark(position) with each byte of text that is not plain, in order. Most of a query is
// plain, and is passed over eight bytes at a time.
#if PAYDESK_SSE2
// One bit for each of the sixteen bytes at bytes that is not plain.
inline unsigned MarkBits16(const unsigned char* bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i marks = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('='))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('%')),
                   _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x10)),  // ";" or "+"
                                  _mm_set1_epi8(';'))));
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}
#endif

template <typename OnMark>
void ForEachMark(const unsigned char* bytes, size_t size, OnMark&& on_mark) {
  size_t at = 0;
#if PAYDESK_SSE2
  if (size >= 16) {  // sixteen at a time, the rest in the sixteen that end the text
    auto each = [&](size_t start, unsigned marks) {
      for (; marks != 0; marks &= marks - 1)
        on_mark(start + static_cast<size_t>(std::countr_zero(marks)));
    };
    for (; at + 16 <= size; at += 16) each(at, MarkBits16(bytes + at));
    if (at < size) each(size - 16, MarkBits16(bytes + size - 16) & (~0u << (at - (size - 16))));
    return;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    auto each = [&](size_t word_start, std::uint64_t marks) {
      for (; marks != 0; marks &= marks - 1)
        on_mark(word_start + static_cast<size_t>(std::countr_zero(marks)) / 8);
    };
    for (; at + 8 <= size; at += 8) each(at, MarkBits(LoadWord(bytes + at)));
    if (at < size && size >= 8) {  // the rest, in the word that ends the text
      const size_t word_start = size - 8;
      each(word_start,
           MarkBits(LoadWord(bytes + word_start)) & (~std::uint64_t{0} << 8 * (at - word_start)));
      return;
    }
  }
  for (; at < size; ++at)
    if (kByteRoles[bytes[at]] != ByteRole::Plain) on_mark(at);
}

// Calls on_pair(name, value) with each non-empty pair of text, still encoded, in one pass over
// the text.
template <typename OnPair>
void ForEachEncodedPair(std::string_view text, OnPair&& on_pair) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = 0;
  size_t equals = std::string_view::npos;
  bool name_encoded = false;
  bool value_encoded = false;
  auto end_pair = [&](size_t end) {
    if (end > start) {
      if (equals == std::string_view::npos) {
        on_pair(Component{text.substr(start, end - start), name_encoded}, Component{});
      } else {
        on_pair(Component{text.substr(start, equals - start), name_encoded},
                Component{text.substr(equals + 1, end - equals - 1), value_encoded});
      }
    }
    start = end + 1;
    equals = std::string_view::npos;
    name_encoded = value_encoded = false;
  };
  ForEachMark(bytes, text.size(), [&](size_t at) {
    switch (kByteRoles[bytes[at]]) {
      case ByteRole::PairEnd:
        end_pair(at);
        break;
      case ByteRole::Equals:
        if (equals == std::string_view::npos) equals = at;
        break;
      case ByteRole::EncodingMark:
        (equals == std::string_view::npos ? name_encoded : value_encoded) = true;
        break;
      case ByteRole::Plain:
        break;
    }
  });
  end_pair(text.size());
}

}  // namespace

DecodedPairs DecodeUrlEncoded(std::string_view text) {
  DecodedPairs decoded;
  ForEachEncodedPair(text, [&](Component name, Component value) {
    FormPair decoded_pair;
    if (!DecodeComponent(name, decoded_pair.name) || !DecodeComponent(value, decoded_pair.value)) {
      decoded.had_error = true;
      return;
    }
    decoded.values.push_back(std::move(decoded_pair));
  });
  return decoded;
}

std::optional<std::string_view> Form::First(std::string_view name) const {
  for (const Field& field : fields_)
    if (field.name == name) return field.value;
  return std::nullopt;
}

Form::ValueList Form::All(std::string_view name) const {
  ValueList all;
  for (const Field& field : fields_)
    if (field.name == name) all.push_back(field.value);
  return all;
}

FormValues Form::values() const {
  FormValues values;
  values.reserve(fields_.size());
  for (const Field& field : fields_)
    values.push_back({std::string(field.name), std::string(field.value)});
  return values;
}

void Form::AddAll(const FormValues& values) {
  for (const FormPair& pair : values) fields_.push_back({pair.name, pair.value});
}

void Form::AddQuery(std::string_view raw_query) {
  // Decoded text is never longer than its encoding, so one buffer of the query's size holds all
  // of it and never moves.
  size_t used = 0;
  auto decode = [&](Component component) -> std::optional<std::string_view> {
    const std::string_view encoded = component.text;
    if (!component.encoded) return encoded;
    if (decoded_.empty()) decoded_.resize(raw_query.size());
    char* out = decoded_.data() + used;
    std::optional<size_t> length = PercentDecodeInto(encoded, out, true);
    if (!length) return std::nullopt;
    used += *length;
    return std::string_view(out, *length);
  };
  ForEachEncodedPair(raw_query, [&](Component name, Component value) {
    size_t used_before = used;
    std::optional<std::string_view> decoded_name = decode(name);
    std::optional<std::string_view> decoded_value =
        decoded_name ? decode(value) : std::optional<std::string_view>();
    if (!decoded_value) {
      used = used_before;
      return;
    }
    fields_.push_back({*decoded_name, *decoded_value});
  });
}

Form ParseForm(const Request& request) {
  Form form;
  form.AddAll(request.urlencoded_body_values);
  form.AddQuery(request.raw_query);
  return form;
}

Form ParseMultipartForm(const Request& request) {
  Form form = ParseForm(request);
  form.AddAll(request.multipart_values);
  return form;
}

}  // namespace http
