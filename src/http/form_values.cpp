/*
 * Stores name and value pairs end to end in one byte string, each text behind a variable-length
 * count of its bytes. Add and Append write that layout and set a bit per name hash; the iterator,
 * indexing and First decode it from the front, as no offsets are kept. First consults the bits
 * before it walks. The returned views point into the string, so changing the values can invalidate
 * them.
 */
#include "http/form_values.hpp"

#include "http/fields.hpp"

namespace http {
namespace {

// Lengths are written seven bits a byte, low bits first, the high bit set on all but the last.
void PutLength(std::string& out, std::size_t length) {
  // Ten groups of seven bits are enough for a 64-bit length.
  char bytes[10];
  std::size_t used = 0;
  // The body runs at least once, so length 0 still takes one byte. 300 becomes 0xAC 0x02: the low
  // seven bits, 44, with the high bit set, then 2.
  do {
    bytes[used++] = static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
    length >>= 7;
  } while (length != 0);
  out.append(bytes, used);
}

// Advances at past the length. No end is passed, so at must stand where PutLength wrote one.
std::size_t TakeLength(const char*& at) {
  std::size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

std::string_view TakeText(const char*& at) {
  const std::size_t length = TakeLength(at);
  std::string_view text(at, length);
  at += length;
  return text;
}

}  // namespace

FormValues::FormValues(std::initializer_list<FormPair> pairs) {
  for (const FormPair& pair : pairs) Add(pair.name, pair.value);
}

std::size_t FormValues::NameBit(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash % (64 * 64);
}

void FormValues::Add(std::string_view name, std::string_view value) {
  const std::size_t bit = NameBit(name);
  names_seen_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  PutLength(bytes_, name.size());
  bytes_.append(name);
  PutLength(bytes_, value.size());
  bytes_.append(value);
  ++count_;
}

void FormValues::Append(const FormValues& other) {
  for (std::size_t i = 0; i < names_seen_.size(); ++i) names_seen_[i] |= other.names_seen_[i];
  // Lengths are relative to their own position, so the other's bytes stay decodable wherever they
  // land.
  bytes_.append(other.bytes_);
  count_ += other.count_;
}

void FormValues::Clear(std::size_t kept_capacity) {
  // With no pairs no name bit is set either, so only an oversized buffer still needs work.
  if (count_ == 0 && bytes_.capacity() <= kept_capacity) return;
  ClearForReuse(bytes_, kept_capacity);
  count_ = 0;
  names_seen_.fill(0);
}

FormPair FormValues::const_iterator::operator*() const {
  const char* at = at_;
  FormPair pair;
  pair.name = TakeText(at);
  pair.value = TakeText(at);
  return pair;
}

FormValues::const_iterator& FormValues::const_iterator::operator++() {
  TakeText(at_);
  TakeText(at_);
  return *this;
}

FormPair FormValues::operator[](std::size_t index) const { return *std::next(begin(), index); }

bool FormValues::MayHold(std::string_view name) const {
  const std::size_t bit = NameBit(name);
  return (names_seen_[bit / 64] & (std::uint64_t{1} << (bit % 64))) != 0;
}

std::optional<std::string_view> FormValues::First(std::string_view name) const {
  if (!MayHold(name)) return std::nullopt;
  for (const char *at = bytes_.data(), *end = at + bytes_.size(); at != end;) {
    std::string_view pair_name = TakeText(at);
    std::string_view value = TakeText(at);
    if (pair_name == name) return value;
  }
  return std::nullopt;
}

bool FormValues::operator==(const FormValues& other) const {
  // The name bits follow from the names, so comparing them would add nothing.
  return count_ == other.count_ && bytes_ == other.bytes_;
}

}  // namespace http
