#pragma once
// Header fields in arrival (or insertion) order, with case-insensitive names.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.hpp"

namespace http {

using text::EqualsIgnoreCase;
using text::TrimSpace;

// Empties a text kept for reuse; a buffer larger than kept_capacity is given back, so that one
// large request does not hold its memory for all later ones.
void ClearForReuse(std::string& text, std::size_t kept_capacity);

class Fields {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value under name, or nothing.
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Every value under name, in order.
  std::vector<std::string_view> GetAll(std::string_view name) const;

  // Replaces every value under name with this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Erase(std::string_view name);
  // Empties the fields; the texts of some entries are kept for the next Add to fill, as long as
  // they are small.
  void Clear();

  std::span<const Entry> entries() const { return {entries_.data(), size_}; }
  // The same fields in the same order; the buffers kept for reuse do not count.
  bool operator==(const Fields& other) const;

 private:
  std::span<Entry> live() { return {entries_.data(), size_}; }

  // The first size_ entries are the fields; those after them keep their buffers for Add.
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace http
