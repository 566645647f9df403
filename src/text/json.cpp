#include "text/json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "text/byte_scan.hpp"
#include "text/hex.hpp"

namespace text {
namespace {

// The bytes that need escaping: the complement of json_detail::IsPlainByte.
constexpr ByteClass kEscaped{{0x00, 0x1f}, {0x80, 0xff}, {'"', '"'}, {'\\', '\\'},
                             {'<', '<'},   {'>', '>'},   {'&', '&'}};
static_assert([] {
  for (int c = 0; c < 256; ++c)
    if (kEscaped.Contains(static_cast<unsigned char>(c)) ==
        json_detail::IsPlainByte(static_cast<unsigned char>(c)))
      return false;
  return true;
}());

}  // namespace

bool IsJsonPlain(std::string_view s) { return FindFirstOf(s, kEscaped) == std::string_view::npos; }

namespace {

// Writes the escaped text of s at put, which has room for the longest escaping (six bytes for
// each byte of s); returns the end of what it wrote.
char* WriteEscaped(char* put, std::string_view s) {
  auto write = [&](std::string_view piece) {
    std::memcpy(put, piece.data(), piece.size());
    put += piece.size();
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t plain_end = std::min(FindFirstOf(s, kEscaped, i), s.size());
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
          WriteHex(c, put);
          put += 2;
      }
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(s.substr(i));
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

}  // namespace text
