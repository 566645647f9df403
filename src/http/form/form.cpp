#include "http/form/form.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "http/fields.hpp"
#include "http/request.hpp"
#include "text/byte_scan.hpp"
#include "text/percent_decoding.hpp"

namespace http {
namespace {

// One encoded component of a pair, and whether it holds "%" or "+" (else it reads as it stands).
struct Component {
  std::string_view text;
  bool encoded = false;
};

// The component's decoded text: itself when it needs no decoding, else decoded into scratch.
std::optional<std::string_view> DecodeComponent(Component component, std::string& scratch) {
  const std::string_view encoded = component.text;
  if (!component.encoded) return encoded;
  scratch.resize(encoded.size());
  std::optional<size_t> length = text::PercentDecodeInto(encoded, scratch.data(), true);
  if (!length) return std::nullopt;
  return std::string_view(scratch.data(), *length);
}

// Lengths are written seven bits a byte, low bits first, the high bit set on all but the last.
void PutLength(std::string& out, size_t length) {
  char bytes[10];
  size_t used = 0;
  do {
    bytes[used++] = static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
    length >>= 7;
  } while (length != 0);
  out.append(bytes, used);
}

size_t TakeLength(const char*& at) {
  size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

std::string_view TakeText(const char*& at) {
  const size_t length = TakeLength(at);
  std::string_view text(at, length);
  at += length;
  return text;
}

enum class ByteRole : unsigned char { Plain, PairEnd, Equals, EncodingMark };

constexpr std::array<ByteRole, 256> kByteRoles = [] {
  std::array<ByteRole, 256> roles{};
  roles['&'] = roles[';'] = ByteRole::PairEnd;
  roles['='] = ByteRole::Equals;
  roles['%'] = roles['+'] = ByteRole::EncodingMark;
  return roles;
}();

// The bytes that ForEachEncodedPair stops at; most of a query is none of them.
constexpr text::ByteClass kMarks{{'&', '&'}, {';', ';'}, {'=', '='}, {'%', '%'}, {'+', '+'}};

// Calls on_pair(name, value) with each non-empty pair of query, still encoded, in one pass over
// the text.
template <typename OnPair>
void ForEachEncodedPair(std::string_view query, OnPair&& on_pair) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(query.data());
  size_t start = 0;
  size_t equals = std::string_view::npos;
  bool name_encoded = false;
  bool value_encoded = false;
  auto end_pair = [&](size_t end) {
    if (end > start) {
      if (equals == std::string_view::npos) {
        on_pair(Component{query.substr(start, end - start), name_encoded}, Component{});
      } else {
        on_pair(Component{query.substr(start, equals - start), name_encoded},
                Component{query.substr(equals + 1, end - equals - 1), value_encoded});
      }
    }
    start = end + 1;
    equals = std::string_view::npos;
    name_encoded = value_encoded = false;
  };
  for (size_t at = text::FindFirstOf(query, kMarks); at != std::string_view::npos;
       at = text::FindFirstOf(query, kMarks, at + 1)) {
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
  }
  end_pair(query.size());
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
  bytes_.append(other.bytes_);
  count_ += other.count_;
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

FormPair FormValues::operator[](size_t index) const { return *std::next(begin(), index); }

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
  return count_ == other.count_ && bytes_ == other.bytes_;
}

bool DecodeUrlEncodedInto(std::string_view text, FormValues& values) {
  bool had_error = false;
  std::string name_scratch;
  std::string value_scratch;
  ForEachEncodedPair(text, [&](Component name, Component value) {
    std::optional<std::string_view> decoded_name = DecodeComponent(name, name_scratch);
    std::optional<std::string_view> decoded_value =
        decoded_name ? DecodeComponent(value, value_scratch) : std::nullopt;
    if (!decoded_value) {
      had_error = true;
      return;
    }
    values.Add(*decoded_name, *decoded_value);
  });
  return had_error;
}

DecodedPairs DecodeUrlEncoded(std::string_view text) {
  DecodedPairs decoded;
  decoded.had_error = DecodeUrlEncodedInto(text, decoded.values);
  return decoded;
}

std::optional<std::string_view> Form::First(std::string_view name) const {
  for (const FormValues* values : {body_, &query_, multipart_})
    if (values != nullptr)
      if (auto value = values->First(name)) return value;
  return std::nullopt;
}

Form::ValueList Form::All(std::string_view name) const {
  ValueList all;
  for (const FormValues* values : {body_, &query_, multipart_})
    if (values != nullptr && values->MayHold(name))
      for (FormPair pair : *values)
        if (pair.name == name) all.push_back(pair.value);
  return all;
}

FormValues Form::values() const {
  FormValues values;
  for (const FormValues* part : {body_, &query_, multipart_})
    if (part != nullptr) values.Append(*part);
  return values;
}

Form ParseForm(const Request& request) {
  Form form;
  form.body_ = &request.urlencoded_body_values;
  DecodeUrlEncodedInto(request.raw_query, form.query_);
  return form;
}

Form ParseMultipartForm(const Request& request) {
  Form form = ParseForm(request);
  form.multipart_ = &request.multipart_values;
  return form;
}

}  // namespace http
