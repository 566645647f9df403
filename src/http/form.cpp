#include "http/form.hpp"

#include <algorithm>
#include <optional>

#include "http/char_set.hpp"
#include "http/fields.hpp"
#include "http/percent_decoding.hpp"
#include "http/request.hpp"

namespace http {
namespace {

constexpr CharSet kEncodingMarks("%+");
constexpr CharSet kPairSeparators("&;");

bool NeedsDecoding(std::string_view encoded) {
  return kEncodingMarks.FindIn(encoded) != std::string_view::npos;
}

bool DecodeComponent(std::string_view encoded, std::string& out) {
  if (!NeedsDecoding(encoded)) {
    out.assign(encoded);
    return true;
  }
  out.resize(encoded.size());
  std::optional<size_t> length = PercentDecodeInto(encoded, out.data(), true);
  if (!length) return false;
  out.resize(*length);
  return true;
}

// Calls on_pair(name, value) with each non-empty pair of text, still encoded.
template <typename OnPair>
void ForEachEncodedPair(std::string_view text, OnPair&& on_pair) {
  while (!text.empty()) {
    size_t end = kPairSeparators.FindIn(text);
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view name = pair.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    on_pair(name, value);
  }
}

}  // namespace

DecodedPairs DecodeUrlEncoded(std::string_view text) {
  DecodedPairs decoded;
  ForEachEncodedPair(text, [&](std::string_view name, std::string_view value) {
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

std::vector<std::string_view> Form::All(std::string_view name) const {
  std::vector<std::string_view> all;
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
  auto decode = [&](std::string_view encoded) -> std::optional<std::string_view> {
    if (!NeedsDecoding(encoded)) return encoded;
    if (decoded_.empty()) decoded_.resize(raw_query.size());
    char* out = decoded_.data() + used;
    std::optional<size_t> length = PercentDecodeInto(encoded, out, true);
    if (!length) return std::nullopt;
    used += *length;
    return std::string_view(out, *length);
  };
  ForEachEncodedPair(raw_query, [&](std::string_view name, std::string_view value) {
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
  const std::string& query = request.raw_query;
  size_t query_pairs = query.empty() ? 0
                                     : 1 + std::count(query.begin(), query.end(), '&') +
                                           std::count(query.begin(), query.end(), ';');
  form.fields_.reserve(request.urlencoded_body_values.size() + query_pairs);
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
