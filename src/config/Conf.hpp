#pragma once
// The INI reader: settings by section and key.
#include <map>
#include <source_location>
#include <string>
#include <string_view>

struct Config {
  // "section=========key" -> value
  std::map<std::string, std::string> Mymap;
  // The section the reader is in.
  std::string strcet;

  // Replaces Mymap with the settings of the file at path. Stops the process with exit status 2
  // when the file cannot be opened or read; caller only names the frame in that message.
  void InitConfig(const std::string& path,
                  std::source_location caller = std::source_location::current());

  // Replaces Mymap with the settings that text, as the file's bytes, holds.
  void InitConfigFromText(std::string_view text);

  // The value under node and key, or the empty text.
  std::string Read(std::string_view node, std::string_view key) const;
};
