// Form values: the input is a query string and, cut into chunks at points the input chooses, a
// URL-encoded body. Chunking must not change the body's values, the query and the body must
// decode alike, and decoding what was encoded must give the pairs back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/form/body_reader.hpp"
#include "http/form/form.hpp"
#include "http/request.hpp"
#include "text/hex.hpp"

namespace {

void AppendEncoded(std::string& encoded, std::string_view text) {
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      text::AppendPercentEscape(encoded, c);
    }
  }
}

http::Request UrlEncodedPost(std::string_view content_type) {
  http::Request req;
  req.method = "POST";
  req.target = "/pay";
  req.path = "/pay";
  req.headers.Add("Content-Type", content_type);
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> chunks = fuzz::SplitByLeadingBytes(input);
  std::string body;
  for (std::string_view chunk : chunks) body.append(chunk);

  http::Request req = UrlEncodedPost("Application/X-WWW-Form-Urlencoded; charset=utf-8");
  http::BodyReader reader(req, http::BodyUse::Form);
  fuzz::Check(reader.WantsBody(), "a URL-encoded POST body is not read");
  for (std::string_view chunk : chunks) reader.Feed(chunk);
  reader.Finish(req);
  const http::FormValues& whole = req.urlencoded_body_values;

  // The same text, whole, as a query string: the body's values come first, then the query's,
  // and the two halves must be alike whatever the cuts.
  req.raw_query = body;
  http::DecodeQuery(req);
  http::Form form = http::ParseForm(req);
  http::FormValues twice = whole;
  twice.Append(whole);
  fuzz::Check(form.values() == twice, "chunking changed the body's values");
  // A lookup walks the pairs, so a few dozen names spread over them, not every one.
  std::size_t step = whole.size() / 32 + 1;
  std::size_t index = 0;
  for (const http::FormPair& pair : whole)
    if (index++ % step == 0)
      fuzz::Check(form.First(pair.name).has_value(), "a decoded name is not found");

  std::string reencoded;
  for (const http::FormPair& pair : whole) {
    if (!reencoded.empty()) reencoded += '&';
    AppendEncoded(reencoded, pair.name);
    reencoded += '=';
    AppendEncoded(reencoded, pair.value);
  }
  http::DecodedPairs again = http::DecodeUrlEncoded(reencoded);
  fuzz::Check(!again.had_error, "an encoded pair failed to decode");
  fuzz::Check(again.values == whole, "decoding what was encoded changed the pairs");
  return 0;
}
