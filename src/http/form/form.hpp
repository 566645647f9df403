#pragma once
// Form values: the query string merged with values read from the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace http {

struct Request;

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

// Decodes "a=1&b=2;c" into pairs, in order. Pairs split at "&" or ";"; "+" is a space and "%XX" a
// byte; a name without "=" has the empty value. Empty pairs and pairs with a malformed escape are
// skipped; had_error tells whether any pair was skipped for its escape.
struct DecodedPairs {
  FormValues values;
  bool had_error = false;
};
DecodedPairs DecodeUrlEncoded(std::string_view text);
// The same, appending the pairs to values; true when a pair was skipped for its escape.
bool DecodeUrlEncodedInto(std::string_view text, FormValues& values);

// The values a handler reads: views into the request they came from and into the decoded query,
// which the form holds. A form must not outlive its request.
class Form {
 public:
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  Form(Form&&) = default;
  Form& operator=(Form&&) = default;

  // The first value under name, or nothing when the name does not occur.
  std::optional<std::string_view> First(std::string_view name) const;
  // The first value, or the empty text.
  std::string_view Value(std::string_view name) const { return First(name).value_or(""); }
  // Every value under name, in order; the usual few need no allocation.
  using ValueList = boost::container::small_vector<std::string_view, 4>;
  ValueList All(std::string_view name) const;
  // A copy of every pair, in order.
  FormValues values() const;

 private:
  Form() = default;
  friend Form ParseForm(const Request& request);
  friend Form ParseMultipartForm(const Request& request);

  // In the order they are read: the body's, the query's, the multipart body's.
  const FormValues* body_ = nullptr;
  FormValues query_;
  const FormValues* multipart_ = nullptr;
};

// The query string merged with a URL-encoded body (body values first under one name).
Form ParseForm(const Request& request);
// As ParseForm, then the plain values of a multipart/form-data body after the query's.
Form ParseMultipartForm(const Request& request);
// A form views its request: one made from a temporary would dangle.
Form ParseForm(const Request&& request) = delete;
Form ParseMultipartForm(const Request&& request) = delete;

}  // namespace http
