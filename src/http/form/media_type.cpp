/*
 * Parses header values made of a type and its parameters, working on views that shrink from the
 * front. ParseMediaParameters drives the work: it takes names and bare values with ConsumeToken
 * and quoted values with ConsumeQuoted, and gives up on the whole value at the first malformed
 * parameter. The type itself is not checked there, so callers compare it with MediaTypeIs.
 */
#include "http/form/media_type.hpp"

#include <array>
#include <string_view>

#include "text/ascii.hpp"

namespace http {
namespace {

// A token character as MIME defines it (RFC 2045): no controls, space or tspecials. Bytes above
// ASCII are let through, as some clients send field names unquoted in UTF-8.
constexpr std::array<bool, 256> kMimeTokenChars = [] {
  std::array<bool, 256> chars{};
  // Starting at 0x21 leaves the controls and the space false; 0x7f is the one control above them.
  for (int c = 0x21; c < 256; ++c)
    chars[c] = c != 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
                                std::string_view::npos;
  return chars;
}();

// The cast keeps bytes above ASCII from becoming negative indexes where char is signed.
bool IsMimeTokenChar(char c) { return kMimeTokenChars[static_cast<unsigned char>(c)]; }

// Gives an empty token, leaving text as it was, when the first byte is no token character;
// ParseMediaParameters takes that as malformed.
std::string_view ConsumeToken(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && IsMimeTokenChar(text[end])) ++end;
  std::string_view token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

// A quoted-string with its backslash escapes undone; nothing when it is not closed.
std::optional<std::string> ConsumeQuoted(std::string_view& text) {
  std::string value;
  // Starts at 1 because the caller has seen the opening quote. When no closing quote is found,
  // text is left unconsumed.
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
  // Without a ";" find gives npos, and substr then takes the whole value.
  return text::AsciiLowered(text::TrimSpace(value.substr(0, value.find(';'))));
}

bool MediaTypeIs(std::string_view value, std::string_view type) {
  return text::EqualsIgnoreCase(text::TrimSpace(value.substr(0, value.find(';'))), type);
}

std::optional<MediaParameters> ParseMediaParameters(std::string_view value) {
  MediaParameters parameters;
  size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return parameters;
  std::string_view rest = value.substr(semicolon);
  for (;;) {
    rest = text::TrimSpace(rest);
    if (rest.empty()) return parameters;
    // What follows a value must be a new ";": in "form-data; name=a b" the token ends at the space
    // and the "b" left over makes the value malformed.
    if (rest.front() != ';') return std::nullopt;
    rest = text::TrimSpace(rest.substr(1));
    if (rest.empty()) return parameters;  // a trailing ";"
    if (rest.front() == ';') continue;
    std::string name = text::AsciiLowered(ConsumeToken(rest));
    if (name.empty()) return std::nullopt;
    rest = text::TrimSpace(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = text::TrimSpace(rest.substr(1));
    std::string parameter_value;
    if (!rest.empty() && rest.front() == '"') {
      auto quoted = ConsumeQuoted(rest);
      if (!quoted) return std::nullopt;
      parameter_value = std::move(*quoted);
    } else {
      parameter_value = std::string(ConsumeToken(rest));
      // An empty value has to be written as a quoted pair; a bare "name=" is malformed.
      if (parameter_value.empty()) return std::nullopt;
    }
    if (FindParameter(parameters, name)) return std::nullopt;
    parameters.emplace_back(std::move(name), std::move(parameter_value));
  }
}

std::optional<std::string_view> FindParameter(const MediaParameters& parameters,
                                              std::string_view name) {
  // The view returned points into parameters and must not outlive it.
  for (const auto& [key, value] : parameters)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

}  // namespace http
