#include "text/json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "text/hex.hpp"
#include "text/sse2.hpp"

namespace http {
namespace {

constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) plain[c] = json_detail::IsPlainByte(static_cast<std::uint8_t>(c));
  return plain;
}();

constexpr bool IsPlain(std::uint8_t c) { return kPlain[c]; }

}  // namespace

bool IsJsonPlain(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const size_t size = s.size();
#if PAYDESK_SSE2
  // Sixteen bytes at a time; the last sixteen may overlap bytes already checked.
  auto plain16 = [](const std::uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i escaped = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // controls, and bytes from 0x80
    for (char special : {'"', '\\', '<', '>', '&'})
      escaped = _mm_or_si128(escaped, _mm_cmpeq_epi8(v, _mm_set1_epi8(special)));
    return _mm_movemask_epi8(escaped) == 0;
  };
  if (size >= 16) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16)
      if (!plain16(bytes + i)) return false;
    return i == size || plain16(bytes + size - 16);
  }
#endif
  auto plain = [bytes](size_t at) { return static_cast<unsigned>(kPlain[bytes[at]]); };
  size_t i = 0;
  for (; i + 4 <= size; i += 4)  // four at a time, without a branch for each byte
    if (!(plain(i) & plain(i + 1) & plain(i + 2) & plain(i + 3))) return false;
  for (; i < size; ++i)
    if (!kPlain[bytes[i]]) return false;
  return true;
}

namespace {

// Writes the escaped text of s at put, which has room for the longest escaping (six bytes for
// each byte of s); returns the end of what it wrote.
char* WriteEscaped(char* put, std::string_view s) {
  auto write = [&](std::string_view text) {
    std::memcpy(put, text.data(), text.size());
    put += text.size();
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t plain_end = i;
    while (plain_end < s.size() && IsPlain(static_cast<std::uint8_t>(s[plain_end]))) ++plain_end;
    if (plain_end > i) {
      write(s.substr(i, plain_end - i));
      i = plain_end;
      continue;
    }
    auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          write("\\\"");
          break;
        case '\\':
          write("\\\\");
          break;
        case '\n':
          write("\\n");
          break;
        case '\r':
          write("\\r");
          break;
        case '\t':
          write("\\t");
          break;
        default:
          write("\\u00");
          text::WriteHex(c, put);
          put += 2;
      }
      ++i;
      continue;
    }
    size_t length = text::Utf8SequenceLength(s.substr(i));
    if (length == 0) {
      write("\\ufffd");
      ++i;
      continue;
    }
    std::string_view sequence = s.substr(i, length);
    if (sequence == "\xe2\x80\xa8") {
      write("\\u2028");
    } else if (sequence == "\xe2\x80\xa9") {
      write("\\u2029");
    } else {
      write(sequence);
    }
    i += length;
  }
  return put;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  if (IsJsonPlain(s)) {  // the usual case: the text as it stands, sized once
    const size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* put = out.data() + at;
    *put++ = '"';
    if (!s.empty()) std::memcpy(put, s.data(), s.size());
    put[s.size()] = '"';
    return;
  }
  // Sized for the worst case first, so the escaping writes without a capacity check per piece.
  const size_t start = out.size();
  out.resize(start + 6 * s.size() + 2);
  char* put = out.data() + start;
  *put++ = '"';
  put = WriteEscaped(put, s);
  *put++ = '"';
  out.resize(static_cast<size_t>(put - out.data()));
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

JsonObjectWriter::JsonObjectWriter(std::string& out, std::size_t expected_size) {
  const std::size_t at = out.size();
  out.resize(at + std::max<std::size_t>(expected_size, 1));
  own_ = {&out, out.data() + at, out.data() + out.size()};
  *own_.put++ = '{';
}

void JsonObjectWriter::Grow(std::size_t size) {
  std::string& text = *output_->text;
  const auto at = static_cast<std::size_t>(output_->put - text.data());
  text.resize(std::max(2 * text.size(), at + size));
  output_->put = text.data() + at;
  output_->end = text.data() + text.size();
}

void JsonObjectWriter::Trim() {
  own_.text->resize(static_cast<std::size_t>(own_.put - own_.text->data()));
  own_.text = nullptr;
}

void JsonObjectWriter::EscapedString(JsonKey key, std::string_view value) {
  // Escaping writes at most six bytes for each byte of value.
  char* put = WriteKey(Room(key.text().size() + 6 + 6 * value.size()), key);
  *put++ = '"';
  put = WriteEscaped(put, value);
  *put++ = '"';
  output_->put = put;
}

std::string JsonObject(const JsonMembers& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    AppendJsonString(out, key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace http
