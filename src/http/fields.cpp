#include "http/fields.hpp"

#include <algorithm>

namespace http {

std::optional<std::string_view> Fields::Get(std::string_view name) const {
  for (const auto& [key, value] : entries())
    if (EqualsIgnoreCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::vector<std::string_view> Fields::GetAll(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : entries())
    if (EqualsIgnoreCase(key, name)) values.emplace_back(value);
  return values;
}

void Fields::Set(std::string_view name, std::string_view value) {
  std::span<Entry> fields = live();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (EqualsIgnoreCase(it->first, name)) {
      it->second.assign(value);
      // The first match keeps its place and spelling. Setting "a" to 9 in A:1, B:2, a:3 leaves
      // A:9, B:2 with size_ 2, while the vector still holds three entries.
      auto end = std::remove_if(std::next(it), fields.end(),
                                [&](const Entry& e) { return EqualsIgnoreCase(e.first, name); });
      size_ = static_cast<std::size_t>(end - fields.begin());
      return;
    }
  }
  Add(name, value);
}

void Fields::Add(std::string_view name, std::string_view value) {
  if (size_ == entries_.size()) entries_.emplace_back();
  Entry& entry = entries_[size_++];
  // A reused slot may hold old text, so both strings are assigned over.
  entry.first.assign(name);
  entry.second.assign(value);
}

void ClearForReuse(std::string& text, std::size_t kept_capacity) {
  if (text.capacity() > kept_capacity) {
    std::string().swap(text);
  } else {
    text.clear();
  }
}

bool Fields::operator==(const Fields& other) const {
  return std::ranges::equal(entries(), other.entries());
}

void Fields::Clear() {
  constexpr std::size_t kKeptEntries = 32;
  constexpr std::size_t kKeptText = 1024;
  if (entries_.size() > kKeptEntries) {
    entries_.resize(kKeptEntries);
    entries_.shrink_to_fit();
  }
  for (Entry& entry : entries_) {
    ClearForReuse(entry.first, kKeptText);
    ClearForReuse(entry.second, kKeptText);
  }
  size_ = 0;
}

void Fields::Erase(std::string_view name) {
  std::span<Entry> fields = live();
  auto end = std::remove_if(fields.begin(), fields.end(),
                            [&](const Entry& e) { return EqualsIgnoreCase(e.first, name); });
  size_ = static_cast<std::size_t>(end - fields.begin());
}

}  // namespace http
