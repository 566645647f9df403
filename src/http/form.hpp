#pragma once
// Form values: the query string merged with values read from the body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace http {

struct Request;

struct FormPair {
  std::string name;
  std::string value;
  bool operator==(const FormPair&) const = default;
};
using FormValues = std::vector<FormPair>;

// Decodes "a=1&b=2;c" into pairs, in order. Pairs split at "&" or ";"; "+" is a space and "%XX" a
// byte; a name without "=" has the empty value. Empty pairs and pairs with a malformed escape are
// skipped; had_error tells whether any pair was skipped for its escape.
struct DecodedPairs {
  FormValues values;
  bool had_error = false;
};
DecodedPairs DecodeUrlEncoded(std::string_view text);

// The values a handler reads, as views into the request they came from (and into the decoded query,
// which the form holds): a form must not outlive its request.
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
  struct Field {
    std::string_view name;
    std::string_view value;
  };
  Form() = default;
  void AddAll(const FormValues& values);
  void AddQuery(std::string_view raw_query);
  friend Form ParseForm(const Request& request);
  friend Form ParseMultipartForm(const Request& request);

  // A request's usual handful of fields needs no allocation.
  boost::container::small_vector<Field, 16> fields_;
  // The query's components that needed decoding; a vector, so that moving the form keeps the views.
  std::vector<char> decoded_;
};

// The query string merged with a URL-encoded body (body values first under one name).
Form ParseForm(const Request& request);
// As ParseForm, then the plain values of a multipart/form-data body after the query's.
Form ParseMultipartForm(const Request& request);
// A form views its request: one made from a temporary would dangle.
Form ParseForm(const Request&& request) = delete;
Form ParseMultipartForm(const Request&& request) = delete;

}  // namespace http
