#pragma once
// Texts joined end to end in one buffer: on the stack when they fit, else on the heap.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

class JoinedText {
 public:
  // capacity: the total length of the parts to come.
  explicit JoinedText(std::size_t capacity)
      : data_(capacity <= stack_.size() ? stack_.data() : OnHeap(capacity)), capacity_(capacity) {}
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;

  // Appends the parts; returns the text that they make in the buffer.
  std::string_view Append(std::initializer_list<std::string_view> parts) {
    const std::size_t start = size_;
    for (std::string_view part : parts) {
      assert(part.size() <= capacity_ - size_);
      if (!part.empty()) std::memcpy(data_ + size_, part.data(), part.size());
      size_ += part.size();
    }
    return {data_ + start, size_ - start};
  }
  std::string_view text() const { return {data_, size_}; }

 private:
  char* OnHeap(std::size_t capacity) {
    heap_.resize(capacity);
    return heap_.data();
  }

  std::array<char, 512> stack_;
  std::string heap_;
  char* data_;
  [[maybe_unused]] std::size_t capacity_;  // checked in debug builds
  std::size_t size_ = 0;
};
