#pragma once
// Texts joined end to end in one buffer, sized by the parts themselves: on the stack when they
// fit, else on the heap. The parts come in groups, and each group's text can be read back.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

class JoinedText {
 public:
  using Group = std::initializer_list<std::string_view>;
  static constexpr std::size_t kMaxGroups = 8;

  explicit JoinedText(std::initializer_list<Group> groups) : group_count_(groups.size()) {
    assert(groups.size() <= kMaxGroups);
    std::size_t size = 0;
    for (Group group : groups)
      for (std::string_view part : group) size += part.size();
    char* const data = size <= stack_.size() ? stack_.data() : OnHeap(size);
    char* put = data;
    std::string_view* group_text = groups_.data();
    for (Group group : groups) {
      char* const start = put;
      for (std::string_view part : group) {
        if (!part.empty()) std::memcpy(put, part.data(), part.size());
        put += part.size();
      }
      *group_text++ = {start, static_cast<std::size_t>(put - start)};
    }
    text_ = {data, size};
  }
  explicit JoinedText(Group parts) : JoinedText({parts}) {}
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;

  std::string_view text() const { return text_; }
  // The text of the group at index, in the order given.
  std::string_view group(std::size_t index) const {
    assert(index < group_count_);
    return groups_[index];
  }

 private:
  char* OnHeap(std::size_t size) {
    heap_.resize(size);
    return heap_.data();
  }

  std::array<char, 512> stack_;
  std::string heap_;
  std::string_view text_;
  std::size_t group_count_;
  std::array<std::string_view, kMaxGroups> groups_;
};
