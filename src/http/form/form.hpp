#pragma once
// Form values: the query string merged with values read from the body, each decoded once, into
// the request, by the pipeline before the handler runs.
#include <optional>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "http/form_values.hpp"
#include "text/result.hpp"

namespace http {

struct Request;

// Decodes "a=1&b=2;c" into pairs, in order. Pairs split at "&" or ";"; "+" is a space and "%XX" a
// byte; a name without "=" has the empty value. Empty pairs and pairs with a malformed escape are
// skipped; had_error tells whether any pair was skipped for its escape.
struct DecodedPairs {
  FormValues values;
  bool had_error = false;
};
DecodedPairs DecodeUrlEncoded(std::string_view text);
// The same, appending the pairs to values; fails when a pair was skipped for its escape (the
// other pairs are appended all the same).
std::optional<text::Failure> DecodeUrlEncodedInto(std::string_view text, FormValues& values);

// Decodes req.raw_query into req.query_values, noting in req.query_malformed whether a pair was
// skipped. The pipeline does it once, before the route's body reader and handler see the request.
void DecodeQuery(Request& req);

// The values a handler reads: views into the request they came from. A form must not outlive its
// request.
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
  const FormValues* query_ = nullptr;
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
