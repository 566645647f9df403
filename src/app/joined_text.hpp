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

  explicit JoinedText(std::initializer_list<Group> groups) {
    assert(groups.size() <= kMaxGroups);
    std::size_t size = 0;
    for (Group group : groups)
      for (std::string_view part : group) size += part.size();
    char* data = size <= stack_.size() ? stack_.data() : OnHeap(size);
    for (Group group : groups) {
      const std::size_t start = size_;
      for (std::string_view part : group) {
        if (!part.empty()) std::memcpy(data + size_, part.data(), part.size());
        size_ += part.size();
      }
      groups_[group_count_++] = {data + start, size_ - start};
    }
    data_ = data;
  }
  explicit JoinedText(Group parts) : JoinedText({parts}) {}
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;

  std::string_view text() const { return {data_, size_}; }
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
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::array<std::string_view, kMaxGroups> groups_;
  std::size_t group_count_ = 0;
};
