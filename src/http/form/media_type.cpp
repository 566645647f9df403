#include "http/form/media_type.hpp"

namespace http {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A token character as MIME defines it (RFC 2045): no controls, space or tspecials. Bytes above
// ASCII are let through, as some clients send field names unquoted in UTF-8.
bool IsTokenChar(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

std::string_view ConsumeToken(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && IsTokenChar(text[end])) ++end;
  std::string_view token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

// A quoted-string with its backslash escapes undone; nothing when it is not closed.
std::optional<std::string> ConsumeQuoted(std::string_view& text) {
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::string MediaTypeOf(std::string_view value) {
  return Lower(TrimSpace(value.substr(0, value.find(';'))));
}

std::optional<MediaParameters> ParseMediaParameters(std::string_view value) {
  MediaParameters parameters;
  size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return parameters;
  std::string_view rest = value.substr(semicolon);
  for (;;) {
    rest = TrimSpace(rest);
    if (rest.empty()) return parameters;
    if (rest.front() != ';') return std::nullopt;
    rest = TrimSpace(rest.substr(1));
    if (rest.empty()) return parameters;  // a trailing ";"
    if (rest.front() == ';') continue;
    std::string name = Lower(ConsumeToken(rest));
    if (name.empty()) return std::nullopt;
    rest = TrimSpace(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = TrimSpace(rest.substr(1));
    std::string parameter_value;
    if (!rest.empty() && rest.front() == '"') {
      auto quoted = ConsumeQuoted(rest);
      if (!quoted) return std::nullopt;
      parameter_value = std::move(*quoted);
    } else {
      parameter_value = std::string(ConsumeToken(rest));
      if (parameter_value.empty()) return std::nullopt;
    }
    if (FindParameter(parameters, name)) return std::nullopt;
    parameters.emplace_back(std::move(name), std::move(parameter_value));
  }
}

std::optional<std::string_view> FindParameter(const MediaParameters& parameters,
                                              std::string_view name) {
  for (const auto& [key, value] : parameters)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

}  // namespace http
