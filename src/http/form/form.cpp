/*
 * Splits URL-encoded text into pairs, decodes them, and gives handlers a merged lookup over the
 * results. One pass finds the separators and notes which components need decoding; the others are
 * passed on as views of the input. DecodeQuery stores the pairs and the verdict on them in the
 * request. A Form then holds pointers to the request's value lists and searches them body first,
 * then query, then multipart, so the lists must be filled before it is read.
 */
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
  // Decoding cannot lengthen a component: "%41" shrinks from three bytes to one and "+" stays one,
  // so the encoded size is room enough. The view returned points into scratch and lasts until
  // scratch is used again.
  scratch.resize(encoded.size());
  std::optional<size_t> length = text::PercentDecodeInto(encoded, scratch.data(), true);
  if (!length) return std::nullopt;
  return std::string_view(scratch.data(), *length);
}

enum class ByteRole : unsigned char { Plain, PairEnd, Equals, EncodingMark };

// The bytes given a role here and those in kMarks must agree: without a mark a byte is not stopped
// at, and without a role it is Plain, the zero value, and is passed over.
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
  // In "a=1&b=2" the first pair ends at 3 with equals at 1: the name is the one byte from 0, the
  // value the 3 - 1 - 1 = 1 byte from 2, and the next pair starts at 4.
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
  text::ForEachOf(query, kMarks, [&](size_t at) {
    switch (kByteRoles[bytes[at]]) {
      case ByteRole::PairEnd:
        end_pair(at);
        break;
      case ByteRole::Equals:
        // Later equals signs belong to the value: "a=b=c" is "a" with the value "b=c".
        if (equals == std::string_view::npos) equals = at;
        break;
      case ByteRole::EncodingMark:
        (equals == std::string_view::npos ? name_encoded : value_encoded) = true;
        break;
      case ByteRole::Plain:
        break;
    }
  });
  // The last pair has no separator after it. After a trailing "&" start equals the size, so
  // nothing is reported.
  end_pair(query.size());
}

}  // namespace

std::optional<text::Failure> DecodeUrlEncodedInto(std::string_view text, FormValues& values) {
  bool had_error = false;
  std::string name_scratch;
  // A buffer of its own, since the decoded name must survive the decoding of the value.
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
  if (had_error) return text::Failure{"a pair with a malformed escape was skipped"};
  return std::nullopt;
}

DecodedPairs DecodeUrlEncoded(std::string_view text) {
  DecodedPairs decoded;
  decoded.had_error = DecodeUrlEncodedInto(text, decoded.values).has_value();
  return decoded;
}

void DecodeQuery(Request& req) {
  // Pairs are appended, so a second call on the same request would double them.
  req.query_malformed = DecodeUrlEncodedInto(req.raw_query, req.query_values).has_value();
}

std::optional<std::string_view> Form::First(std::string_view name) const {
  for (const FormValues* values : {body_, query_, multipart_})
    if (values != nullptr)
      if (auto value = values->First(name)) return value;
  return std::nullopt;
}

Form::ValueList Form::All(std::string_view name) const {
  ValueList all;
  for (const FormValues* values : {body_, query_, multipart_})
    if (values != nullptr && values->MayHold(name))
      for (FormPair pair : *values)
        if (pair.name == name) all.push_back(pair.value);
  return all;
}

FormValues Form::values() const {
  FormValues values;
  for (const FormValues* part : {body_, query_, multipart_})
    if (part != nullptr) values.Append(*part);
  return values;
}

Form ParseForm(const Request& request) {
  Form form;
  // Pointers into the request, not copies; multipart_ stays null here, which the readers skip.
  form.body_ = &request.urlencoded_body_values;
  form.query_ = &request.query_values;
  return form;
}

Form ParseMultipartForm(const Request& request) {
  Form form = ParseForm(request);
  form.multipart_ = &request.multipart_values;
  return form;
}

}  // namespace http
