#pragma once
// Form values as a request holds them: decoded name and value pairs, in order. Parsing them is
// form/'s business; this is only the container, so that the core needs nothing of form/.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// One name and value, as views into the values that hold them.
struct FormPair {
  std::string_view name;
  std::string_view value;
  bool operator==(const FormPair&) const = default;
};

// Decoded pairs held compactly: every name and value in one buffer, each behind its length, so
// that a body of millions of tiny pairs costs a few bytes a pair rather than two strings each.
// Read in order; the views stay valid until the values change.
class FormValues {
 public:
  class const_iterator {
   public:
    using value_type = FormPair;
    using difference_type = std::ptrdiff_t;
    using reference = FormPair;
    using pointer = void;
    using iterator_category = std::input_iterator_tag;
    const_iterator() = default;
    FormPair operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class FormValues;
    explicit const_iterator(const char* at) : at_(at) {}
    const char* at_ = nullptr;
  };

  FormValues() = default;
  FormValues(std::initializer_list<FormPair> pairs);

  void Add(std::string_view name, std::string_view value);
  void Append(const FormValues& other);
  // Empties the values; a buffer of up to kept_capacity bytes is kept for the next ones.
  void Clear(std::size_t kept_capacity);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const_iterator begin() const { return const_iterator(bytes_.data()); }
  const_iterator end() const { return const_iterator(bytes_.data() + bytes_.size()); }
  // The pair at index, found by walking from the first.
  FormPair operator[](std::size_t index) const;
  // The first value under name, or nothing.
  std::optional<std::string_view> First(std::string_view name) const;
  // False when no pair has the name; true when one may.
  bool MayHold(std::string_view name) const;
  bool operator==(const FormValues& other) const;

 private:
  static std::size_t NameBit(std::string_view name);

  std::string bytes_;  // per pair: the name's length, the name, the value's length, the value
  std::size_t count_ = 0;
  // A bit for each name's hash: a lookup of a name that never occurs, the usual case in a body
  // of millions of pairs, returns without walking them.
  std::array<std::uint64_t, 64> names_seen_{};
};

}  // namespace http
