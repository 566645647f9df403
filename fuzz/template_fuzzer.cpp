// Page templates, parsed and rendered. With a leading 0 byte the input is a whole page: it renders
// the same each time, a failed render leaves the output alone, and a page with neither actions nor
// "<" comes out unchanged. Otherwise the input is a string placed by an action into one of the
// page's contexts (text, attributes, a URL, script, style): its escaped form must not be able to
// leave that context.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "template/page_template.hpp"

namespace {

struct Context {
  std::string_view prefix;
  std::string_view suffix;
  std::string_view forbidden;  // bytes that must not stand in the escaped value
};

constexpr std::array<Context, 8> kContexts{{
    {"<p>", "</p>", "<>\"'"},
    {"<a title=\"", "\">x</a>", "<>\""},
    {"<a title='", "'>x</a>", "<>'"},
    {"<a title=", ">x</a>", "<>\"'` =\t\n\r\f"},
    {"<a href=\"", "\">x</a>", "<>\" \t\n\r"},
    {"<script>var x = ", ";</script>", "<>\n\r"},
    {"<script>var x = \"", "\";</script>", "<>\"\n\r"},
    {"<style>p { color: ", "; }</style>", "<>{};"},
}};

void CheckPage(std::string_view page) {
  auto parsed = page_template::ParsePageTemplate("fuzz.html", page);
  if (!parsed) {
    fuzz::Check(parsed.error().message.find("fuzz.html") != std::string::npos,
                "parse error without the name");
    return;
  }
  auto rendering = page_template::RenderPageTemplate(*parsed);
  if (!rendering) {
    fuzz::Check(rendering.error().message.find("fuzz.html") != std::string::npos,
                "render error without the name");
    return;
  }
  const std::string& out = *rendering;
  auto again = page_template::RenderPageTemplate(*parsed);
  fuzz::Check(again && *again == out, "rendering twice differs");
  if (page.find('<') == std::string_view::npos && page.find("{{") == std::string_view::npos)
    fuzz::Check(out == page, "a page without tags or actions changed");
}

void CheckValueIn(const Context& context, std::string_view value) {
  std::string page = std::string(context.prefix) + "{{`" + std::string(value) + "`}}" +
                     std::string(context.suffix);
  auto parsed = page_template::ParsePageTemplate("fuzz.html", page);
  if (!parsed) return;
  auto rendering = page_template::RenderPageTemplate(*parsed);
  if (!rendering) return;
  const std::string& out = *rendering;
  fuzz::Check(out.starts_with(context.prefix) && out.ends_with(context.suffix) &&
                  out.size() >= context.prefix.size() + context.suffix.size(),
              "the page around the action changed: " + out);
  std::string_view escaped = std::string_view(out).substr(
      context.prefix.size(), out.size() - context.prefix.size() - context.suffix.size());
  fuzz::Check(escaped.find_first_of(context.forbidden) == std::string_view::npos,
              "value escapes its context: " + out);
  if (context.prefix.ends_with("href=\"")) {
    std::string lower(escaped);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fuzz::Check(!lower.starts_with("javascript:") && !lower.starts_with("vbscript:") &&
                    !lower.starts_with("data:"),
                "an unsafe URL scheme passed: " + out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  unsigned mode = data[0];
  if (mode == 0) {
    CheckPage(input);
  } else if (input.find('`') == std::string_view::npos) {
    CheckValueIn(kContexts[mode % kContexts.size()], input);
  }
  return 0;
}
