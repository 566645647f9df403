#include "http/sniff.hpp"

#include <array>

#include "text/byte_scan.hpp"

namespace http {
namespace {

using Bytes = std::string_view;

bool IsWhitespaceByte(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr text::ByteClass kBinaryDataBytes{{0x00, 0x08}, {0x0B, 0x0B}, {0x0E, 0x1A}, {0x1C, 0x1F}};

unsigned char At(Bytes data, size_t i) { return static_cast<unsigned char>(data[i]); }

// The pattern matching algorithm: data, after any leading whitespace when asked, masked
// byte by byte equals the pattern. An empty mask means every byte must match exactly.
bool MatchesPattern(Bytes data, Bytes pattern, Bytes mask, bool skip_whitespace) {
  if (data.size() < pattern.size()) return false;
  size_t s = 0;
  if (skip_whitespace)
    while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  if (data.size() - s < pattern.size()) return false;
  for (size_t p = 0; p < pattern.size(); ++p, ++s) {
    unsigned char masked = mask.empty() ? At(data, s) : At(data, s) & At(mask, p);
    if (masked != static_cast<unsigned char>(pattern[p])) return false;
  }
  return true;
}

// An HTML signature: the case-insensitive tag after leading whitespace, then a tag-terminating
// byte (a space or ">").
bool MatchesHtmlTag(Bytes data, Bytes tag) {
  size_t s = 0;
  while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  if (data.size() - s < tag.size() + 1) return false;
  for (size_t p = 0; p < tag.size(); ++p) {
    unsigned char b = At(data, s + p);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (b != static_cast<unsigned char>(tag[p])) return false;
  }
  unsigned char terminator = At(data, s + tag.size());
  return terminator == ' ' || terminator == '>';
}

struct Signature {
  Bytes pattern;
  Bytes mask;  // empty: every byte exact
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr Bytes kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

// After the scriptable types: documents, byte order marks, images, audio and video.
constexpr Signature kSignatures[] = {
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF", "", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "", "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
    {".snd", "", "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\x00"sv, "", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
};

// The first bytes that some signature of a list can match (a masked-out bit matches either way).
template <size_t N>
constexpr std::array<bool, 256> LeadBytes(const Signature (&signatures)[N]) {
  std::array<bool, 256> leads{};
  for (const Signature& signature : signatures) {
    const unsigned mask =
        signature.mask.empty() ? 0xFF : static_cast<unsigned char>(signature.mask[0]);
    for (unsigned b = 0; b < 256; ++b)
      if ((b & mask) == static_cast<unsigned char>(signature.pattern[0])) leads[b] = true;
  }
  return leads;
}

constexpr std::array<bool, 256> kSignatureLeads = LeadBytes(kSignatures);

// Whether data could match signature, judged by the first and last bytes of its pattern: the
// few signatures that share a first byte, or mask it off, differ in the last.
bool MayMatch(const Signature& signature, Bytes data) {
  const size_t size = signature.pattern.size();
  if (size == 0 || data.size() < size) return false;
  auto matches_at = [&](size_t i) {
    const unsigned mask =
        signature.mask.empty() ? 0xFF : static_cast<unsigned char>(signature.mask[i]);
    return (At(data, i) & mask) == static_cast<unsigned char>(signature.pattern[i]);
  };
  return matches_at(0) && matches_at(size - 1);
}

bool MatchesSignature(const Signature& signature, Bytes data) {
  return MayMatch(signature, data) &&
         MatchesPattern(data, signature.pattern, signature.mask, false);
}

// Checked after the video containers: the embedded OpenType font, whose mask leaves only its
// last two bytes, then the other fonts and the archives.
constexpr Signature kEmbeddedOpenType = {
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
    "application/vnd.ms-fontobject"};
constexpr Signature kFontAndArchiveSignatures[] = {
    {"\x00\x01\x00\x00"sv, "", "font/ttf"},
    {"OTTO", "", "font/otf"},
    {"ttcf", "", "font/collection"},
    {"wOFF", "", "font/woff"},
    {"wOF2", "", "font/woff2"},
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "", "application/x-rar-compressed"},
};

constexpr std::array<bool, 256> kFontAndArchiveLeads = LeadBytes(kFontAndArchiveSignatures);

std::uint32_t BigEndian32(Bytes data, size_t at) {
  return static_cast<std::uint32_t>(At(data, at)) << 24 |
         static_cast<std::uint32_t>(At(data, at + 1)) << 16 |
         static_cast<std::uint32_t>(At(data, at + 2)) << 8 | At(data, at + 3);
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool IsMp4(Bytes data) {
  if (data.size() < 12) return false;
  std::uint32_t box_size = BigEndian32(data, 0);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (size_t read = 16; read + 3 <= box_size; read += 4)
    if (data.substr(read, 3) == "mp4") return true;
  return false;
}

// The length of the EBML variable-size integer that starts at data[at].
size_t VintLength(Bytes data, size_t at) {
  unsigned mask = 0x80;
  size_t length = 1;
  while (length < 8 && length < data.size() && (At(data, at) & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML header whose DocType element (0x42 0x82) says "webm", possibly after zero padding.
bool IsWebm(Bytes data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t iter = 4; iter + 1 < data.size() && iter < 38; ++iter) {
    if (At(data, iter) != 0x42 || At(data, iter + 1) != 0x82) continue;
    size_t at = iter + 2;
    if (at >= data.size()) return false;
    at += VintLength(data, at);
    while (at < data.size() && At(data, at) == 0x00) ++at;
    if (at + 4 <= data.size() && data.substr(at, 4) == "webm") return true;
  }
  return false;
}

bool HasBinaryDataByte(Bytes data) {
  return text::FindFirstOf(data, kBinaryDataBytes) != std::string_view::npos;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  size_t text_start = 0;
  while (text_start < data.size() && IsWhitespaceByte(At(data, text_start))) ++text_start;
  if (text_start < data.size() && data[text_start] == '<') {  // every markup signature opens so
    for (Bytes tag : kHtmlTags)
      if (MatchesHtmlTag(data, tag)) return "text/html; charset=utf-8";
    if (MatchesPattern(data, "<?xml", "", true)) return "text/xml; charset=utf-8";
  }
  if (!data.empty() && kSignatureLeads[At(data, 0)])
    for (const Signature& signature : kSignatures)
      if (MatchesPattern(data, signature.pattern, signature.mask, false)) return signature.type;
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  if (MatchesSignature(kEmbeddedOpenType, data)) return kEmbeddedOpenType.type;
  if (!data.empty() && kFontAndArchiveLeads[At(data, 0)])
    for (const Signature& signature : kFontAndArchiveSignatures)
      if (MatchesSignature(signature, data)) return signature.type;
  if (HasBinaryDataByte(data)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
