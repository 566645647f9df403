// multipart/form-data bodies with a fixed boundary, read by the body reader as the server does:
// the input cut into chunks at points it chooses. Where the cuts fall must not change the values,
// and the values stay within their limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/form/body_reader.hpp"
#include "http/form/form.hpp"
#include "http/form/multipart.hpp"
#include "http/request.hpp"

namespace {

http::Request MultipartRequest(std::string_view method) {
  http::Request req;
  req.method = std::string(method);
  req.target = "/pay";
  req.path = "/pay";
  req.headers.Add("Content-Type", "multipart/form-data; boundary=XyZ");
  return req;
}

// feed(reader) hands the reader the body, in whatever pieces it chooses.
template <class Feed>
http::FormValues ReadBody(std::string_view method, Feed&& feed) {
  http::Request req = MultipartRequest(method);
  http::BodyReader reader(req, http::BodyUse::FormAndMultipart);
  fuzz::Check(reader.WantsBody(), "a multipart body is not read");
  feed(reader);
  reader.Finish(req);
  return req.multipart_values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> chunks = fuzz::SplitByLeadingBytes(input);
  std::string body;
  for (std::string_view chunk : chunks) body.append(chunk);

  http::FormValues whole = ReadBody("POST", [&](http::BodyReader& reader) { reader.Feed(body); });
  fuzz::Check(ReadBody("GET",
                       [&](http::BodyReader& reader) {
                         for (std::string_view chunk : chunks) reader.Feed(chunk);
                       }) == whole,
              "chunking changed the values");
  if (body.size() <= 2048) {
    const std::string_view bytes = body;
    fuzz::Check(ReadBody("POST",
                         [&](http::BodyReader& reader) {
                           for (std::size_t i = 0; i < bytes.size(); ++i)
                             reader.Feed(bytes.substr(i, 1));
                         }) == whole,
                "byte-by-byte feeding changed the values");
  }

  fuzz::Check(whole.size() <= http::kMaxMultipartParts, "more values than allowed");
  std::uint64_t total = 0;
  for (const http::FormPair& pair : whole) {
    total += pair.value.size();
    fuzz::Check(body.find(pair.value) != std::string::npos, "a value that is not in the body");
  }
  fuzz::Check(total <= http::kMaxMultipartValues, "values beyond their limit");
  return 0;
}
