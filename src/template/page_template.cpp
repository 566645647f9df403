#include "template/page_template.hpp"

#include <algorithm>
#include <optional>

#include "template/template_context.hpp"
#include "template/template_escapers.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace page_template {
namespace {

using page_context::Context;
using page_context::Delim;
using page_context::State;

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kActionSpace = " \t\r\n";

int CountLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The value of a double-quoted literal's body, with Go's backslash escapes; nothing when an
// escape is malformed.
std::optional<std::string> UnquoteInterpreted(std::string_view body) {
  std::string value;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      value += body[i];
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    char e = body[i];
    constexpr std::string_view kNamed = "abfnrtv\\\"";
    constexpr std::string_view kNamedValues = "\a\b\f\n\r\t\v\\\"";
    if (size_t named = kNamed.find(e); named != std::string_view::npos) {
      value += kNamedValues[named];
      continue;
    }
    switch (e) {
      case 'x':
      case 'u':
      case 'U': {
        size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + digits >= body.size()) return std::nullopt;
        char32_t code = 0;
        for (size_t k = 1; k <= digits; ++k) {
          int v = text::HexValue(body[i + k]);
          if (v < 0) return std::nullopt;
          code = code * 16 + static_cast<char32_t>(v);
        }
        i += digits;
        if (e == 'x') {
          value += static_cast<char>(code);
        } else {
          if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
          text::AppendUtf8(value, code);
        }
        break;
      }
      default: {
        if (e < '0' || e > '7') return std::nullopt;
        if (i + 2 >= body.size()) return std::nullopt;
        unsigned code = 0;
        for (size_t k = 0; k < 3; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          code = code * 8 + static_cast<unsigned>(d - '0');
        }
        if (code > 255) return std::nullopt;
        value += static_cast<char>(code);
        i += 2;
        break;
      }
    }
  }
  return value;
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  text::Result<PageTemplate> Parse() {
    PageTemplate page{std::string(name_), {}};
    while (pos_ < text_.size()) {
      size_t open = text_.find(kOpen, pos_);
      size_t text_end = open == std::string_view::npos ? text_.size() : open;
      if (text_end > pos_) {
        std::string_view text = text_.substr(pos_, text_end - pos_);
        page.pieces.push_back({PageTemplatePiece::Kind::Text, std::string(text), line_});
        line_ += CountLines(text);
      }
      pos_ = text_end;
      if (open == std::string_view::npos) break;
      pos_ += kOpen.size();
      if (auto failure = ParseAction(page)) return std::move(*failure);
    }
    return page;
  }

 private:
  text::Failure Fail(std::string_view message) const {
    return {"template: " + std::string(name_) + ":" + std::to_string(line_) + ": " +
            std::string(message)};
  }

  void Advance(size_t to) {
    line_ += CountLines(text_.substr(pos_, to - pos_));
    pos_ = to;
  }

  void SkipSpace() {
    size_t to = text_.find_first_not_of(kActionSpace, pos_);
    Advance(to == std::string_view::npos ? text_.size() : to);
  }

  // Nothing when the action parsed.
  std::optional<text::Failure> ParseAction(PageTemplate& page) {
    if (text_.substr(pos_).starts_with("/*")) {
      size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) return Fail("unclosed comment");
      Advance(end + 2);
      if (!text_.substr(pos_).starts_with(kClose))
        return Fail("comment ends before closing delimiter");
      pos_ += kClose.size();
      return std::nullopt;
    }
    SkipSpace();
    if (pos_ == text_.size()) return Fail("unclosed action");
    if (text_.substr(pos_).starts_with(kClose)) return Fail("missing value for action");
    const int line = line_;
    std::string value;
    char first = text_[pos_];
    if (first == '"') {
      size_t end = pos_ + 1;
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\n') {
        if (text_[end] == '\\' && end + 1 < text_.size() && text_[end + 1] != '\n') ++end;
        ++end;
      }
      if (end == text_.size() || text_[end] != '"') return Fail("unterminated quoted string");
      std::optional<std::string> unquoted =
          UnquoteInterpreted(text_.substr(pos_ + 1, end - pos_ - 1));
      if (!unquoted)
        return Fail("malformed escape in quoted string " +
                    page_context::Quote(text_.substr(pos_, end + 1 - pos_)));
      value = std::move(*unquoted);
      pos_ = end + 1;
    } else if (first == '`') {
      size_t end = text_.find('`', pos_ + 1);
      if (end == std::string_view::npos) return Fail("unterminated raw quoted string");
      std::string_view raw = text_.substr(pos_ + 1, end - pos_ - 1);
      for (char c : raw)
        if (c != '\r') value += c;  // as in Go source, carriage returns are not part of it
      Advance(end + 1);
    } else if (first == '.' && (pos_ + 1 == text_.size() ||
                                kActionSpace.find(text_[pos_ + 1]) != std::string_view::npos ||
                                text_.substr(pos_ + 1).starts_with(kClose))) {
      ++pos_;  // the data, of which there is none: the empty text
    } else {
      size_t end = pos_;
      while (end < text_.size() && kActionSpace.find(text_[end]) == std::string_view::npos &&
             !text_.substr(end).starts_with(kClose))
        ++end;
      return Fail("unexpected " + page_context::Quote(text_.substr(pos_, end - pos_)) +
                  " in action: only a comment, a quoted string or . may stand there");
    }
    SkipSpace();
    if (pos_ == text_.size()) return Fail("unclosed action");
    if (!text_.substr(pos_).starts_with(kClose)) {
      size_t end = text_.find_first_of(kActionSpace, pos_);
      std::string_view extra = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
      return Fail("unexpected " + page_context::Quote(extra.substr(0, 32)) +
                  " after the value in action");
    }
    pos_ += kClose.size();
    page.pieces.push_back({PageTemplatePiece::Kind::Value, std::move(value), line});
    return std::nullopt;
  }

  std::string_view name_;
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

bool StartsWithDoctype(std::string_view s) {
  constexpr std::string_view kDoctype = "<!DOCTYPE";
  if (s.size() < kDoctype.size()) return false;
  for (size_t i = 0; i < kDoctype.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kDoctype[i]) return false;
  }
  return true;
}

bool HasScriptLineEnd(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// The page text as it is sent, and the context after it: comments dropped, a block comment in
// code left as the white space it stands for, and a "<" that opens nothing written as "&lt;".
// error_at is where the text became unescapable.
// Appends to out directly: on an error the caller drops all of it.
Context NormaliseText(Context c, std::string_view s, std::string& out, size_t& error_at) {
  std::string& b = out;
  size_t written = 0;
  size_t i = 0;
  while (i != s.size()) {
    page_context::Step step = page_context::ContextAfterText(c, s.substr(i));
    Context& c1 = step.context;
    size_t i1 = i + step.consumed;
    if (c.state == State::Text || c.state == State::Rcdata) {
      // A "<" that starts the next tag or comment stays; the others before it open nothing.
      size_t end = i1;
      if (c1.state != c.state && end > i) {
        size_t last = s.substr(0, end).rfind('<');
        if (last != std::string_view::npos && last >= i) end = last;
      }
      for (size_t j = s.find('<', i); j < end; j = s.find('<', j + 1)) {
        if (!StartsWithDoctype(s.substr(j))) {
          b.append(s.substr(written, j - written));
          b += "&lt;";
          written = j + 1;
        }
      }
    } else if (page_context::IsComment(c.state) && c.delim == Delim::None) {
      // A comment in code stands for white space; one that spans lines in script for a line
      // end, which can end a statement.
      if (c.state == State::JsBlockComment)
        b += HasScriptLineEnd(s.substr(written, i1 - written)) ? '\n' : ' ';
      else if (c.state == State::CssBlockComment)
        b += ' ';
      written = i1;
    }
    if (c.state != c1.state && page_context::IsComment(c1.state) && c1.delim == Delim::None) {
      // Keep what comes before the comment's opening "<!--", "-->", "/*" or "//".
      size_t opener = c1.state == State::HtmlComment || c1.state == State::JsHtmlOpenComment ? 4
                      : c1.state == State::JsHtmlCloseComment                                ? 3
                                                                                             : 2;
      size_t comment_start = i1 - opener;
      b.append(s.substr(written, comment_start - written));
      written = i1;
    }
    if (c1.state == State::Error) {
      error_at = i;
      return std::move(c1);
    }
    if (i == i1 && c.state == c1.state) {
      error_at = i;
      return page_context::ErrorContext("no progress in " + page_context::Describe(c));
    }
    c = std::move(c1);
    i = i1;
  }
  if (written == 0 || !page_context::IsComment(c.state) || c.delim != Delim::None)
    b.append(s.substr(written));
  return c;
}

}  // namespace

text::Result<PageTemplate> ParsePageTemplate(std::string_view name, std::string_view text) {
  return Parser(name, text).Parse();
}

text::Result<std::string> RenderPageTemplate(const PageTemplate& page) {
  std::string rendered;
  size_t text_size = 0;
  for (const PageTemplatePiece& piece : page.pieces) text_size += piece.text.size();
  rendered.reserve(text_size + text_size / 8);
  Context c;
  for (const PageTemplatePiece& piece : page.pieces) {
    int line = piece.line;
    if (piece.kind == PageTemplatePiece::Kind::Text) {
      size_t error_at = 0;
      c = NormaliseText(std::move(c), piece.text, rendered, error_at);
      line += CountLines(std::string_view(piece.text).substr(0, error_at));
    } else {
      rendered += page_escape::EscapeAction(c, piece.text);
    }
    if (c.state == State::Error) {
      return text::Failure{"html/template:" + page.name + ":" + std::to_string(line) + ": " +
                           c.error};
    }
  }
  if (c.state != State::Text) {
    return text::Failure{"html/template:" + page.name +
                         ": ends in a non-text context: " + page_context::Describe(c)};
  }
  return {boost::system::in_place_value, std::move(rendered)};
}

}  // namespace page_template
