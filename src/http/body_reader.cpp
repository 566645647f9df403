#include "http/body_reader.hpp"

#include <string>

#include "http/request.hpp"

namespace http {
namespace {

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool MethodCarriesForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

struct BodyReader::State {
  enum class Kind { Ignore, UrlEncoded, Multipart } kind = Kind::Ignore;
  std::string urlencoded;
  bool too_large = false;
  bool keep_raw = false;
  std::string raw;
  bool raw_too_large = false;
};

BodyReader::BodyReader(const Request& request, BodyUse use) : state_(std::make_unique<State>()) {
  std::string type = MediaType(request.headers.Get("Content-Type").value_or(""));
  if (type == "application/x-www-form-urlencoded" && MethodCarriesForm(request.method)) {
    state_->kind = State::Kind::UrlEncoded;
  } else if (type == "multipart/form-data" && use == BodyUse::FormAndMultipart) {
    state_->kind = State::Kind::Multipart;
  }
  state_->keep_raw = use == BodyUse::FormAndRaw;
}

BodyReader::~BodyReader() = default;

bool BodyReader::WantsBody() const {
  return state_->kind != State::Kind::Ignore || state_->keep_raw;
}

void BodyReader::Feed(std::string_view chunk) {
  if (state_->keep_raw && !state_->raw_too_large) {
    if (state_->raw.size() + chunk.size() > kMaxRawBody) {
      state_->raw_too_large = true;
      std::string().swap(state_->raw);
    } else {
      state_->raw.append(chunk);
    }
  }
  if (state_->kind != State::Kind::UrlEncoded || state_->too_large) return;
  if (state_->urlencoded.size() + chunk.size() > kMaxUrlEncodedBody) {
    state_->too_large = true;
    std::string().swap(state_->urlencoded);
    return;
  }
  state_->urlencoded.append(chunk);
}

void BodyReader::Finish(Request& request) {
  if (state_->keep_raw && !state_->raw_too_large) request.raw_body = std::move(state_->raw);
  if (state_->kind == State::Kind::UrlEncoded && !state_->too_large)
    request.urlencoded_body_values = DecodeUrlEncoded(state_->urlencoded).values;
}

}  // namespace http
