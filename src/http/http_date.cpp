#include "http/http_date.hpp"

#include <array>
#include <cstring>
#include <ctime>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1
  // gives era -1, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. For 6 November the month index is 8, (153 * 8 + 2) / 5 = 245 days precede
  // the month, and adding 6 - 1 gives 250.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1994-11-06: 4 * 146097 + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil, with the same eras of 400 years and years starting in March.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. On the era's last day, 146096, a plain
  // division would give year 400; here 146096 - 100 + 4 - 1 = 145999 gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula: day 250 gives (1250 + 2) / 153 = 8, which is November, and 250 - 245
  // + 1 = 6 is the day of the month.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; the parsers ensure this by adding 1 to an index into
// kMonthNames.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void AppendTwoDigits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A cursor over the text that takes fixed pieces off its front.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Compares case-sensitively and takes nothing on a mismatch, so a caller can go on to try
  // another piece at the same place.
  bool Literal(std::string_view expected) {
    if (rest_.substr(0, expected.size()) != expected) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // Exactly count digits (count 0: one or more).
  std::optional<unsigned> Digits(size_t count) {
    size_t n = 0;
    unsigned value = 0;
    // Nine digits at most keep value from overflowing. A digit beyond count stays in the text,
    // where the caller's next Literal or AtEnd refuses it.
    while (n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9' && (count == 0 || n < count) &&
           n < 9) {
      value = value * 10 + static_cast<unsigned>(rest_[n] - '0');
      ++n;
    }
    if (n == 0 || (count != 0 && n != count)) return std::nullopt;
    rest_.remove_prefix(n);
    return value;
  }

  // One of the names, its index.
  template <size_t N>
  std::optional<unsigned> Name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i)
      if (Literal(names[i])) return static_cast<unsigned>(i);
    return std::nullopt;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Values as read from the text; only ParseHttpDate checks that day and time are in range.
struct Fields {
  std::int64_t year = 0;
  unsigned month = 0;  // 1-12
  unsigned day = 0, hour = 0, minute = 0, second = 0;
};

bool ReadTime(Reader& in, Fields& f) {
  auto h = in.Digits(2);
  if (!h || !in.Literal(":")) return false;
  auto m = in.Digits(2);
  if (!m || !in.Literal(":")) return false;
  auto s = in.Digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// The three forms, each as a layout in strftime's words: %a a short day name, %A a long one, %b
// a month name, %d a two-digit day, %e a day of one digit after a space or of two, %Y a four-digit
// year, %y a two-digit one (the century still to be chosen), %T hh:mm:ss; any other character
// stands for itself.
constexpr std::string_view kImfFixdate = "%a, %d %b %Y %T GMT";  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kRfc850 = "%A, %d-%b-%y %T GMT";      // Sunday, 06-Nov-94 08:49:37 GMT
constexpr std::string_view kAsctime = "%a %b %e %T %Y";          // Sun Nov  6 08:49:37 1994

// The fields of text read by layout, when it is written that way whole.
std::optional<Fields> ParseLayout(std::string_view text, std::string_view layout) {
  Reader in(text);
  Fields f;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    std::optional<unsigned> value;
    const char c = layout[i];
    if (c != '%' || ++i == layout.size()) {
      if (in.Literal({&c, 1})) value = 0;
    } else {
      switch (const char field = layout[i]) {
        case 'a':
          value = in.Name(kDayNames);
          break;
        case 'A':
          value = in.Name(kLongDayNames);
          break;
        case 'b':
          if ((value = in.Name(kMonthNames))) f.month = *value + 1;
          break;
        case 'd':
        case 'e':
          value = field == 'e' && in.Literal(" ") ? in.Digits(1) : in.Digits(2);
          if (value) f.day = *value;
          break;
        case 'Y':
        case 'y':
          if ((value = in.Digits(field == 'Y' ? 4 : 2))) f.year = *value;
          break;
        case 'T':
          if (ReadTime(in, f)) value = 0;
          break;
      }
    }
    if (!value) return std::nullopt;
  }
  if (!in.AtEnd()) return std::nullopt;
  return f;
}

std::int64_t Seconds(const Fields& f) {
  return DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// The year of a date given with the last two digits of its year alone: the latest year with those
// digits that puts the date no more than 50 years after now.
std::int64_t FullYear(Fields f, std::int64_t now) {
  const std::int64_t now_days = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  const Civil today = CivilFromDays(now_days);
  const std::int64_t latest =
      DaysFromCivil(today.year + 50, today.month, today.day) * 86400 + (now - now_days * 86400);
  f.year += today.year - (today.year % 100 + 100) % 100 + 100;
  while (Seconds(f) > latest) f.year -= 100;
  return f.year;
}

}  // namespace

bool FormatHttpDate(std::int64_t seconds, std::span<char, kHttpDateLength> out) {
  // Rounds down for times before 1970 too: -1 gives day -1 and second 86399 of it, which is
  // 23:59:59 on 31 December 1969.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const unsigned in_day = static_cast<unsigned>(seconds - days * 86400);
  const Civil date = CivilFromDays(days);
  if (date.year < 0 || date.year > 9999) return false;
  // days % 7 lies between -6 and 6, so adding 11 keeps it positive. Day 0 gives 4, "Thu"; day 9075
  // gives (3 + 11) % 7 = 0, "Sun".
  const unsigned weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday
  const unsigned year = static_cast<unsigned>(date.year);
  auto two_digits = [](char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  char* p = out.data();
  std::memcpy(p, kDayNames[weekday].data(), 3);
  std::memcpy(p + 3, ", ", 2);
  two_digits(p + 5, date.day);
  p[7] = ' ';
  std::memcpy(p + 8, kMonthNames[date.month - 1].data(), 3);
  p[11] = ' ';
  two_digits(p + 12, year / 100);
  two_digits(p + 14, year % 100);
  p[16] = ' ';
  two_digits(p + 17, in_day / 3600);
  p[19] = ':';
  two_digits(p + 20, in_day / 60 % 60);
  p[22] = ':';
  two_digits(p + 23, in_day % 60);
  std::memcpy(p + 25, " GMT", 4);
  return true;
}

std::string FormatHttpDate(std::int64_t seconds) {
  std::array<char, kHttpDateLength> text;
  if (FormatHttpDate(seconds, text)) return std::string(text.data(), text.size());
  // Years of more than four digits, or before year 0, in the same form with the year as it is.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t in_day = seconds - days * 86400;
  Civil date = CivilFromDays(days);
  unsigned weekday = static_cast<unsigned>(((days % 7) + 11) % 7);
  std::string out;
  out += kDayNames[weekday];
  out += ", ";
  AppendTwoDigits(out, date.day);
  out += ' ';
  out += kMonthNames[date.month - 1];
  out += ' ';
  std::string year = std::to_string(date.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  out += year;
  out += ' ';
  AppendTwoDigits(out, static_cast<unsigned>(in_day / 3600));
  out += ':';
  AppendTwoDigits(out, static_cast<unsigned>(in_day / 60 % 60));
  out += ':';
  AppendTwoDigits(out, static_cast<unsigned>(in_day % 60));
  out += " GMT";
  return out;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  return ParseHttpDate(text, std::time(nullptr));
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text, std::int64_t now) {
  std::optional<Fields> f = ParseLayout(text, kImfFixdate);
  if (!f && (f = ParseLayout(text, kRfc850))) f->year = FullYear(*f, now);
  if (!f) f = ParseLayout(text, kAsctime);
  if (!f) return std::nullopt;
  if (f->day < 1 || f->day > DaysInMonth(f->year, f->month) || f->hour > 23 || f->minute > 59 ||
      f->second > 59)
    return std::nullopt;
  return Seconds(*f);
}

}  // namespace http
