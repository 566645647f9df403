// The request parser's own checks on what Beast's parser lets through: the caps on chunk lines and
// trailer sections, folded lines in the head and the trailer, and trailer fields kept out of the
// head. Each input goes in whole and byte by byte, as the server feeds what it has read.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "http/server/framing.hpp"
#include "http/server/request_parser.hpp"

namespace {

namespace bhttp = boost::beast::http;

constexpr std::size_t kHeadLimit = 2048;

enum class Outcome { Complete, Refused, Waiting };

struct Parsed {
  Outcome outcome = Outcome::Waiting;
  http::Request request;
  std::size_t buffered = 0;  // what the parser held back at the end
};

// Feeds the input in pieces of step bytes (all at once when step is 0) as the server does: what
// the parser does not take stays buffered for the next put.
Parsed Parse(std::string_view input, std::size_t step) {
  Parsed parsed;
  http::RequestParser parser(parsed.request);
  parser.header_limit(kHeadLimit);
  parser.body_limit(boost::none);
  std::string buffer;
  while (!input.empty() && parsed.outcome == Outcome::Waiting) {
    const std::size_t take = step == 0 ? input.size() : std::min(step, input.size());
    buffer.append(input.substr(0, take));
    input.remove_prefix(take);
    while (!buffer.empty() && !parser.is_done()) {
      http::RequestParser::error_code error;
      std::size_t used = parser.Put(boost::asio::buffer(buffer), error);
      buffer.erase(0, used);
      if (error == bhttp::error::need_more) error = {};
      if (error) {
        parsed.outcome = Outcome::Refused;
        break;
      }
      if (used == 0) break;
    }
    if (parsed.outcome == Outcome::Waiting && parser.is_done()) parsed.outcome = Outcome::Complete;
  }
  parsed.buffered = buffer.size();
  return parsed;
}

const std::string kChunkedHead =
    "POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string Trailer(std::size_t fields) {
  std::string trailer;
  for (std::size_t i = 0; i < fields; ++i) trailer += "X-T" + std::to_string(i) + ": v\r\n";
  return trailer;
}

TEST(RequestParser, CapsEveryLineItWaitsFor) {
  const std::string max_line_ext = ";e=" + std::string(http::kMaxChunkLine - 4, 'x');
  const std::string fields_to_limit(kHeadLimit - 7, 'v');  // with "X: " and two line ends
  struct Case {
    const char* name;
    std::string body;  // after kChunkedHead
    Outcome outcome;
  } cases[] = {
      {"no chunk but the last", "0\r\n\r\n", Outcome::Complete},
      {"the last chunk cut short", "0\r\n\r", Outcome::Waiting},
      {"extensions and a trailer", "3;a=b;c=\"q d\"\r\nabc\r\n0;z\r\nX-T: 1\r\n\r\n",
       Outcome::Complete},
      {"a chunk line as long as allowed", "1" + max_line_ext + "\r\na\r\n0\r\n\r\n",
       Outcome::Complete},
      {"a chunk line one byte longer", "1" + max_line_ext + "x\r\na\r\n0\r\n\r\n",
       Outcome::Refused},
      {"a last-chunk line one byte longer", "0" + max_line_ext + "x\r\n\r\n", Outcome::Refused},
      {"leading zeros past the cap",
       std::string(http::kMaxChunkLine + 1, '0') + "1\r\na\r\n0\r\n\r\n", Outcome::Refused},
      {"a chunk line that never ends", "1;" + std::string(3 * http::kMaxChunkLine, 'x'),
       Outcome::Refused},
      {"a quoted extension that never closes", "1;a=\"" + std::string(3 * http::kMaxChunkLine, 'x'),
       Outcome::Refused},
      {"endless zeros", std::string(3 * http::kMaxChunkLine, '0'), Outcome::Refused},
      {"a chunk line still short of the cap", "1;" + std::string(http::kMaxChunkLine - 2, 'x'),
       Outcome::Waiting},
      {"as many trailer fields as allowed", "0\r\n" + Trailer(http::kMaxTrailerFields) + "\r\n",
       Outcome::Complete},
      {"one trailer field more", "0\r\n" + Trailer(http::kMaxTrailerFields + 1) + "\r\n",
       Outcome::Refused},
      {"a trailer section at the head's limit", "0\r\nX: " + fields_to_limit + "\r\n\r\n",
       Outcome::Complete},
      {"a trailer section past it", "0\r\nX: " + fields_to_limit + "v\r\n\r\n", Outcome::Refused},
      {"a trailer section that never ends", "0\r\nX: " + std::string(2 * kHeadLimit, 'v'),
       Outcome::Refused},
      {"a folded trailer line", "0\r\nX: a\r\n b\r\n\r\n", Outcome::Refused},
      {"a trailer folded with a tab", "0\r\nX: a\r\n\tb\r\n\r\n", Outcome::Refused},
      {"a first trailer line folded", "0\r\n X: a\r\n\r\n", Outcome::Refused},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(step));
      Parsed parsed = Parse(kChunkedHead + c.body, step);
      EXPECT_EQ(parsed.outcome, c.outcome);
      // Read in pieces, no more is held back than a line of the cap or a trailer section of the
      // head's limit, and a piece.
      if (step != 0) {
        EXPECT_LE(parsed.buffered, kHeadLimit + http::kMaxChunkLine + step);
      }
    }
  }
}

TEST(RequestParser, KeepsTrailerFieldsOutOfTheHead) {
  Parsed parsed = Parse(kChunkedHead + "1\r\na\r\n0\r\nHost: other\r\nX-A: t\r\n\r\n", 0);
  ASSERT_EQ(parsed.outcome, Outcome::Complete);
  EXPECT_EQ(parsed.request.headers.entries().size(), 2u);
  EXPECT_EQ(parsed.request.headers.Get("Host"), "h");
  EXPECT_FALSE(parsed.request.headers.Has("X-A"));
}

TEST(RequestParser, RefusesAFoldedHeadAndServesAPlainOne) {
  for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
    EXPECT_EQ(Parse("GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", step).outcome,
              Outcome::Refused);
    EXPECT_EQ(Parse("GET / HTTP/1.1\r\nHost: h\r\nX: a b\r\n\r\n", step).outcome,
              Outcome::Complete);
    // A body of known length is not taken for chunk lines, whatever it holds.
    EXPECT_EQ(
        Parse("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, '0'),
              step)
            .outcome,
        Outcome::Complete);
  }
}

}  // namespace
