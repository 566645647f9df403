#include "http/form.hpp"

#include "http/fields.hpp"
#include "http/request.hpp"

namespace http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeComponent(std::string_view encoded, std::string& out) {
  out.clear();
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return false;
      int high = HexValue(encoded[i + 1]);
      int low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

DecodedPairs DecodeUrlEncoded(std::string_view text) {
  DecodedPairs decoded;
  while (!text.empty()) {
    size_t end = text.find_first_of("&;");
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view name = pair.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    FormPair decoded_pair;
    if (!DecodeComponent(name, decoded_pair.name) || !DecodeComponent(value, decoded_pair.value)) {
      decoded.had_error = true;
      continue;
    }
    decoded.values.push_back(std::move(decoded_pair));
  }
  return decoded;
}

std::optional<std::string_view> Form::First(std::string_view name) const {
  for (const FormPair& pair : values_)
    if (pair.name == name) return std::string_view(pair.value);
  return std::nullopt;
}

std::vector<std::string_view> Form::All(std::string_view name) const {
  std::vector<std::string_view> all;
  for (const FormPair& pair : values_)
    if (pair.name == name) all.emplace_back(pair.value);
  return all;
}

Form ParseForm(const Request& request) {
  FormValues values = request.urlencoded_body_values;
  FormValues query = DecodeUrlEncoded(request.raw_query).values;
  values.insert(values.end(), std::make_move_iterator(query.begin()),
                std::make_move_iterator(query.end()));
  return Form(std::move(values));
}

Form ParseMultipartForm(const Request& request) {
  Form form = ParseForm(request);
  FormValues values = form.values();
  values.insert(values.end(), request.multipart_values.begin(), request.multipart_values.end());
  return Form(std::move(values));
}

}  // namespace http
