#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "http/http_date.hpp"

namespace {

constexpr std::int64_t k2027 = 1798761600;  // Fri, 01 Jan 2027 00:00:00 GMT
constexpr std::int64_t k2090 = 3786912000;  // Sun, 01 Jan 2090 00:00:00 GMT

// RFC 850 dates name two digits of the year: the date is never more than 50 years ahead of now.
TEST(HttpDate, TwoDigitYearsLieAtMostFiftyYearsAhead) {
  struct Case {
    std::int64_t now;
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {k2027, "Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},  // 2070
      {k2027, "Saturday, 01-Jan-27 00:00:00 GMT", k2027},
      {k2027, "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},     // 1994
      {k2027, "Friday, 01-Jan-77 00:00:00 GMT", 3376684800},    // 2077: exactly 50 years ahead
      {k2027, "Friday, 01-Jan-77 00:00:01 GMT", 220924801},     // 1977: just beyond 50 years
      {k2027, "Wednesday, 01-Jan-80 00:00:00 GMT", 315532800},  // 1980
      {k2027, "Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},    // 2000, a leap year
      {k2090, "Friday, 01-Jan-20 00:00:00 GMT", 4733510400},    // 2120, within 50 years
      {k2090, "Tuesday, 01-Jan-41 00:00:00 GMT", 2240611200},   // 2041
      {k2090, "Monday, 29-Feb-00 00:00:00 GMT", std::nullopt},  // 2100 has no 29 February
      {0, "Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {0, "Monday, 01-Jan-20 00:00:00 GMT", 1577836800},   // 2020
      {0, "Monday, 01-Jan-21 00:00:00 GMT", -1546300800},  // 1921
  };
  for (const Case& c : cases)
    EXPECT_EQ(http::ParseHttpDate(c.text, c.now), c.seconds) << c.text << " at " << c.now;
}

TEST(HttpDate, FourDigitYearsDoNotDependOnNow) {
  for (std::int64_t now : {std::int64_t{0}, k2027, k2090}) {
    EXPECT_EQ(http::ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT", now), 0);
    EXPECT_EQ(http::ParseHttpDate("Sat Jan  1 00:00:00 2000", now), 946684800);
  }
}

}  // namespace
