#include "http/form/body_reader.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "http/form/form.hpp"
#include "http/form/media_type.hpp"
#include "http/form/multipart.hpp"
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
  std::size_t decoded_up_to = 0;  // of urlencoded, into values
  FormValues values;
  bool too_large = false;
  bool out_of_memory = false;
  std::optional<MultipartParser> multipart;
  bool keep_raw = false;
  std::string raw;
  bool raw_too_large = false;
};

BodyReader::BodyReader(const Request& request, BodyUse use) {
  const bool keep_raw = use == BodyUse::FormAndRaw;
  std::string_view content_type = request.headers.Get("Content-Type").value_or("");
  State::Kind kind = State::Kind::Ignore;
  std::optional<std::string> boundary;
  if (MediaTypeIs(content_type, "application/x-www-form-urlencoded")) {
    if (MethodCarriesForm(request.method)) kind = State::Kind::UrlEncoded;
  } else if (use == BodyUse::FormAndMultipart && MediaTypeIs(content_type, "multipart/form-data") &&
             // A query that does not decode cleanly keeps the multipart body from being read.
             !request.query_malformed) {
    boundary = MultipartBoundary(content_type);
    if (boundary) kind = State::Kind::Multipart;
  }
  if (kind == State::Kind::Ignore && !keep_raw) return;  // most requests: nothing to hold
  state_ = std::make_unique<State>();
  state_->kind = kind;
  state_->keep_raw = keep_raw;
  if (kind == State::Kind::Multipart) state_->multipart.emplace(*boundary, kMaxMultipartValues);
}

BodyReader::~BodyReader() = default;

bool BodyReader::WantsBody() const { return state_ != nullptr; }

void BodyReader::Feed(std::string_view chunk) {
  if (!state_ || state_->out_of_memory) return;
  try {
    FeedValues(chunk);
  } catch (const std::bad_alloc&) {
    // Told by Finish, inside the handler's turn, where any failure of a request is logged.
    state_ = std::make_unique<State>();  // what it held goes; a small one to say so
    state_->out_of_memory = true;
  }
}

void BodyReader::FeedValues(std::string_view chunk) {
  State& state = *state_;
  if (state.keep_raw && !state.raw_too_large) {
    if (state.raw.size() + chunk.size() > kMaxRawBody) {
      state.raw_too_large = true;
      std::string().swap(state.raw);
    } else {
      state.raw.append(chunk);
    }
  }
  switch (state.kind) {
    case State::Kind::Ignore:
      break;
    case State::Kind::UrlEncoded:
      if (state.too_large) break;
      if (state.urlencoded.size() + chunk.size() > kMaxUrlEncodedBody) {
        state.too_large = true;
        std::string().swap(state.urlencoded);
        break;
      }
      state.urlencoded.append(chunk);
      break;
    case State::Kind::Multipart:
      state.multipart->Feed(chunk);
      break;
  }
}

bool BodyReader::DecodeSome() {
  constexpr std::size_t kSlice = 64 * 1024;
  if (!state_ || state_->kind != State::Kind::UrlEncoded || state_->too_large ||
      state_->out_of_memory)
    return true;
  State& state = *state_;
  const std::string_view text = state.urlencoded;
  if (state.decoded_up_to >= text.size()) return true;
  // Pairs decode apart from each other, so a slice ends after a pair's end.
  std::size_t end = text.find_first_of("&;", std::min(text.size(), state.decoded_up_to + kSlice));
  if (end == std::string_view::npos) end = text.size();
  try {
    // A pair with a malformed escape is skipped, as in a query.
    DecodeUrlEncodedInto(text.substr(state.decoded_up_to, end - state.decoded_up_to), state.values);
  } catch (const std::bad_alloc&) {
    state_ = std::make_unique<State>();
    state_->out_of_memory = true;
    return true;
  }
  state.decoded_up_to = end + 1;
  return state.decoded_up_to >= text.size();
}

std::optional<text::Failure> BodyReader::Finish(Request& request, bool complete) {
  // Named as the allocation failure names itself, so that it reads the same in the log as one
  // thrown by a handler.
  const auto out_of_memory = [] { return text::Failure{std::bad_alloc().what()}; };
  if (!state_) return std::nullopt;
  if (state_->out_of_memory) return out_of_memory();
  if (!complete) return std::nullopt;
  if (state_->keep_raw && !state_->raw_too_large) request.raw_body = std::move(state_->raw);
  if (state_->kind == State::Kind::UrlEncoded && !state_->too_large) {
    while (!DecodeSome()) {
    }
    if (state_->out_of_memory) return out_of_memory();
    request.urlencoded_body_values = std::move(state_->values);
  }
  if (state_->kind == State::Kind::Multipart) {
    if (auto values = state_->multipart->Finish()) request.multipart_values = std::move(*values);
  }
  return std::nullopt;
}

}  // namespace http
