#include "http/form.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "http/fields.hpp"
#include "http/percent_decoding.hpp"
#include "http/request.hpp"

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

// Calls on_pair(name, value) with each non-empty pair of text, still encoded, in one pass over
// the text.
// Whether the four bytes at p are all plain: most of a query is, and is skipped four at a time.
bool FourPlain(const unsigned char* p) {
  return (static_cast<unsigned>(kByteRoles[p[0]]) | static_cast<unsigned>(kByteRoles[p[1]]) |
          static_cast<unsigned>(kByteRoles[p[2]]) | static_cast<unsigned>(kByteRoles[p[3]])) == 0;
}

// Calls on_pair(name, value) with each non-empty pair of text, still encoded, in one pass over
// the text.
template <typename OnPair>
void ForEachEncodedPair(std::string_view text, OnPair&& on_pair) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t start = 0;
  while (start < size) {
    size_t equals = std::string_view::npos;
    bool name_encoded = false;
    bool value_encoded = false;
    size_t end = start;
    while (end < size) {
      if (end + 4 <= size && FourPlain(bytes + end)) {
        end += 4;
        continue;
      }
      const ByteRole role = kByteRoles[bytes[end]];
      if (role == ByteRole::PairEnd) break;
      if (role == ByteRole::Equals && equals == std::string_view::npos) {
        equals = end;
      } else if (role == ByteRole::EncodingMark) {
        (equals == std::string_view::npos ? name_encoded : value_encoded) = true;
      }
      ++end;
    }
    if (end > start) {
      if (equals == std::string_view::npos) {
        on_pair(Component{text.substr(start, end - start), name_encoded}, Component{});
      } else {
        on_pair(Component{text.substr(start, equals - start), name_encoded},
                Component{text.substr(equals + 1, end - equals - 1), value_encoded});
      }
    }
    start = end + 1;
  }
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
