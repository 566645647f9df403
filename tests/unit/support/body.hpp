#pragma once
// A response's body as it would go out: the text pieces and the file regions read back, the parts
// of a multipart body each after its head.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "http/response.hpp"
#include "http/static/ranges.hpp"
#include "platform/file.hpp"

inline std::string ReadRegion(const platform::File& file, std::uint64_t offset,
                              std::uint64_t length) {
  std::string chunk(length, '\0');
  std::int64_t got = file.ReadAt(offset, {chunk.data(), chunk.size()});
  EXPECT_EQ(got, static_cast<std::int64_t>(length));
  return chunk;
}

inline std::string BodyOf(const http::Response& res) {
  if (res.pieces.empty()) return res.body;
  std::string body;
  for (const auto& piece : res.pieces) {
    if (auto* text = std::get_if<std::string>(&piece)) {
      body += *text;
    } else if (auto* parts = std::get_if<http::MultipartRanges>(&piece)) {
      for (std::size_t i = 0; i < parts->ranges.size(); ++i) {
        body += http::PartHead(*parts, i);
        body += ReadRegion(*parts->file, parts->ranges[i].start, parts->ranges[i].length);
      }
      body += http::PartsEnd(*parts);
    } else {
      const auto& region = std::get<http::FileRegion>(piece);
      body += ReadRegion(*region.file, region.offset, region.length);
    }
  }
  EXPECT_EQ(body.size(), res.BodySize());
  return body;
}
