// The configuration reader: the input is the file's bytes. Every stored setting has a key and a
// trimmed, non-empty value that Read gives back; line ends and a final line feed do not matter.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/Conf.hpp"
#include "fuzz_support.hpp"

namespace {

Config Load(std::string_view bytes) {
  Config config;
  config.InitConfigFromText(bytes);
  return config;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  for (std::size_t at = 0;;) {
    std::size_t next = text.find(from, at);
    replaced.append(text.substr(at, next - at));
    if (next == std::string_view::npos) return replaced;
    replaced.append(to);
    at = next + from.size();
  }
}

bool HasLongLine(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); start <= text.size();
       start = at + 1, at = text.find('\n', start)) {
    std::size_t end = at == std::string_view::npos ? text.size() : at;
    if (end - start > 2000) return true;
    if (at == std::string_view::npos) break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Config config = Load(input);

  constexpr std::string_view kSeparator = "=========";
  for (const auto& [composite, value] : config.Mymap) {
    // A key never holds "=", so the last run of nine "=" separates it from the section.
    std::size_t separator = composite.rfind(kSeparator);
    fuzz::Check(separator != std::string::npos, "entry without a separator");
    std::string_view section = std::string_view(composite).substr(0, separator);
    std::string_view key = std::string_view(composite).substr(separator + kSeparator.size());
    fuzz::Check(!key.empty() && key.find('=') == std::string_view::npos,
                [&] { return "bad key: " + std::string(key); });
    fuzz::Check(!section.empty(), "setting stored outside a section");
    fuzz::Check(!value.empty(), "empty value stored");
    fuzz::Check(!IsAsciiSpace(value.front()) && !IsAsciiSpace(value.back()), "value not trimmed");
    fuzz::Check(config.Read(section, key) == value, "Read disagrees with the map");
  }

  if (!HasLongLine(input)) {
    // Each check reads the input again: inputs of even length get one, of odd length the other.
    if (input.size() % 2 == 0)
      fuzz::Check(Load(std::string(input) + "\n").Mymap == config.Mymap,
                  "a final line feed changed the settings");
    else
      fuzz::Check(Load(Replace(input, "\n", "\r\n")).Mymap == config.Mymap,
                  "Windows line ends changed the settings");
  }
  return 0;
}
