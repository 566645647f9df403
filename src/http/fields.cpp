#include "http/fields.hpp"

#include <algorithm>

namespace http {
namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::optional<std::string_view> Fields::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_)
    if (EqualsIgnoreCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::vector<std::string_view> Fields::GetAll(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : entries_)
    if (EqualsIgnoreCase(key, name)) values.emplace_back(value);
  return values;
}

void Fields::Set(std::string_view name, std::string_view value) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (EqualsIgnoreCase(it->first, name)) {
      it->second.assign(value);
      entries_.erase(
          std::remove_if(std::next(it), entries_.end(),
                         [&](const Entry& e) { return EqualsIgnoreCase(e.first, name); }),
          entries_.end());
      return;
    }
  }
  Add(name, value);
}

void Fields::Add(std::string_view name, std::string_view value) {
  if (spare_.empty()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  Entry& entry = entries_.emplace_back(std::move(spare_.back()));
  spare_.pop_back();
  entry.first.assign(name);
  entry.second.assign(value);
}

void Fields::Clear() {
  constexpr std::size_t kKeptEntries = 32;
  for (Entry& entry : entries_) {
    if (spare_.size() >= kKeptEntries) break;
    spare_.push_back(std::move(entry));
  }
  entries_.clear();
}

void Fields::Erase(std::string_view name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return EqualsIgnoreCase(e.first, name); }),
                 entries_.end());
}

}  // namespace http
