/*
 * Chooses at construction how a request body is kept, collects it chunk by chunk, and produces
 * values only once it has ended. The constructor reads the method, headers and query, so these
 * must be in the request by then. Feed fills the buffers or the multipart parser held in State,
 * and Finish hands the results to the request. A null state_ means the body is ignored, and Feed
 * and Finish then do nothing.
 */
#include "http/body_reader.hpp"

#include <optional>
#include <string>

#include "http/media_type.hpp"
#include "http/multipart.hpp"
#include "http/request.hpp"

namespace http {
namespace {

bool MethodCarriesForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

struct BodyReader::State {
  enum class Kind { Ignore, UrlEncoded, Multipart } kind = Kind::Ignore;
  std::string urlencoded;
  // Stays set once the limit is passed: the buffer is emptied then, and a later small chunk must
  // not start it again mid-body.
  bool too_large = false;
  std::optional<MultipartParser> multipart;
  bool keep_raw = false;
  std::string raw;
  bool raw_too_large = false;
};

BodyReader::BodyReader(const Request& request, BodyUse use) {
  const bool keep_raw = use == BodyUse::FormAndRaw;
  std::string_view content_type = request.headers.Get("Content-Type").value_or("");
  std::string type = MediaTypeOf(content_type);
  State::Kind kind = State::Kind::Ignore;
  std::optional<std::string> boundary;
  if (type == "application/x-www-form-urlencoded") {
    if (MethodCarriesForm(request.method)) kind = State::Kind::UrlEncoded;
  } else if (use == BodyUse::FormAndMultipart && type == "multipart/form-data" &&
             // A query that does not decode cleanly keeps the multipart body from being read.
             !DecodeUrlEncoded(request.raw_query).had_error) {
    boundary = MultipartBoundary(content_type);
    if (boundary) kind = State::Kind::Multipart;
  }
  if (kind == State::Kind::Ignore && !keep_raw) return;  // most requests: nothing to hold
  state_ = std::make_unique<State>();
  state_->kind = kind;
  state_->keep_raw = keep_raw;
  if (kind == State::Kind::Multipart) state_->multipart.emplace(*boundary, kMaxMultipartValues);
}

// Defined here because the unique_ptr needs the complete State to delete it.
BodyReader::~BodyReader() = default;

bool BodyReader::WantsBody() const { return state_ != nullptr; }

void BodyReader::Feed(std::string_view chunk) {
  if (!state_) return;
  if (state_->keep_raw && !state_->raw_too_large) {
    if (state_->raw.size() + chunk.size() > kMaxRawBody) {
      state_->raw_too_large = true;
      // Swapping with an empty string releases the memory at once, which clear() need not do. Form
      // collection goes on independently.
      std::string().swap(state_->raw);
    } else {
      state_->raw.append(chunk);
    }
  }
  switch (state_->kind) {
    case State::Kind::Ignore:
      break;
    case State::Kind::UrlEncoded:
      if (state_->too_large) break;
      if (state_->urlencoded.size() + chunk.size() > kMaxUrlEncodedBody) {
        state_->too_large = true;
        std::string().swap(state_->urlencoded);
        break;
      }
      state_->urlencoded.append(chunk);
      break;
    case State::Kind::Multipart:
      state_->multipart->Feed(chunk);
      break;
  }
}

void BodyReader::Finish(Request& request, bool complete) {
  if (!complete || !state_) return;
  if (state_->keep_raw && !state_->raw_too_large) request.raw_body = std::move(state_->raw);
  // Pairs that fail to decode are left out and the others kept, as had_error is not consulted
  // here.
  if (state_->kind == State::Kind::UrlEncoded && !state_->too_large)
    request.urlencoded_body_values = DecodeUrlEncoded(state_->urlencoded).values;
  if (state_->kind == State::Kind::Multipart) {
    if (auto values = state_->multipart->Finish()) request.multipart_values = std::move(*values);
  }
}

}  // namespace http
