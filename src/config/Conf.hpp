#pragma once
// The INI reader: settings by section and key.
#include <map>
#include <string>
#include <string_view>

struct Config {
  // "section=========key" -> value
  std::map<std::string, std::string> Mymap;
  // The section the reader is in.
  std::string strcet;

  // Replaces Mymap with the settings of the file at path. Stops the process when the file cannot
  // be opened or read.
  void InitConfig(const std::string& path);

  // The value under node and key, or the empty text.
  std::string Read(std::string_view node, std::string_view key) const;
};
