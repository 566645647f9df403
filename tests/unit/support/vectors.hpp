#pragma once
// The signature test vectors of docs/examples/vectors.json, which the docs and the reference
// verifiers use too, read once for every test that checks against them.
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/json.hpp>

inline const boost::json::object& Vectors() {
  static const boost::json::value vectors = [] {
    std::ifstream file(std::string(PAYDESK_SOURCE_DIR) + "/docs/examples/vectors.json",
                       std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return boost::json::parse(text.str());
  }();
  return vectors.as_object();
}

// A vector's member that is text.
inline std::string Text(const boost::json::object& vector, std::string_view name) {
  return std::string(vector.at(name).as_string());
}

// The bytes that a vector's lower-case hex text stands for.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}
