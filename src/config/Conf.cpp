#include "config/Conf.hpp"

void Config::InitConfig(const std::string&) { Mymap.clear(); }

std::string Config::Read(std::string_view node, std::string_view key) const {
  auto it = Mymap.find(std::string(node) + "=========" + std::string(key));
  return it == Mymap.end() ? std::string() : it->second;
}
