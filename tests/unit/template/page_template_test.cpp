/*
 * Feeds pages to ParsePageTemplate and RenderPageTemplate and compares what comes out: comments
 * removed, a stray "<" escaped, and the value of each {{...}} action escaped for the place where
 * it lands. Render() joins the two steps into one result, and ExpectRenders() runs it over a table
 * of pages. Other tests check that broken pages are refused with a message naming the file, and
 * that pages with nothing to change pass through as they are. "ZgotmplZ" in the expected output is
 * the filler that Go's html/template puts in place of a value it will not let through.
 */
#include "template/page_template.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rendered {
  bool ok = false;
  std::string output;  // the page, or the error text
};

// A failure in either step ends here as ok = false with its message in output, so check ok before
// treating output as a page. name is the file name that the messages quote.
Rendered Render(const std::string& text, const std::string& name = "main.html") {
  text::Result<page_template::PageTemplate> page = page_template::ParsePageTemplate(name, text);
  if (!page) return {false, page.error().message};
  text::Result<std::string> out = page_template::RenderPageTemplate(*page);
  if (!out) return {false, out.error().message};
  return {true, *out};
}

// The pages are C strings and end at a NUL byte. The row that tests one therefore spells it "\x00"
// inside the action, for the template's own parser to decode.
struct Case {
  const char* page;
  const char* expected;
};

void ExpectRenders(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Rendered r = Render(c.page);
    // EXPECT rather than ASSERT, so one bad row does not hide the rows after it. When rendering
    // fails, output holds the error text and the comparison below normally fails as well.
    EXPECT_TRUE(r.ok) << "page: " << c.page << "\nerror: " << r.output;
    EXPECT_EQ(r.output, c.expected) << "page: " << c.page;
  }
}

TEST(PageTemplate, NormalisesPageText) {
  ExpectRenders({
      // HTML comments go, wherever they stand in text.
      {"a<!-- c -->b", "ab"},
      {"<!---->a<!-- <p> -- -->b<!--\nx\n-->", "ab"},
      {"<p>x</p><!-- {not an action} -->", "<p>x</p>"},
      // A "<" that opens no tag, end tag, comment or document type.
      {"a < b", "a &lt; b"},
      {"1<2 && 3 <= 4", "1&lt;2 && 3 &lt;= 4"},
      {"x </ y", "x &lt;/ y"},
      {"a<", "a&lt;"},
      {"</", "&lt;/"},
      {"<?xml version=\"1.0\"?>", "&lt;?xml version=\"1.0\"?>"},
      {"<1> <-> <_x>", "&lt;1> &lt;-> &lt;_x>"},
      {"<p>中文 < 字 &amp; > 3</p>", "<p>中文 &lt; 字 &amp; > 3</p>"},
      {"a < b <p>c</p>", "a &lt; b <p>c</p>"},
      {"<!x> <!-x>", "&lt;!x> &lt;!-x>"},
      // The document type in any case of letters.
      {"<!DOCTYPE html>", "<!DOCTYPE html>"},
      {"<!doctype html>\n<html>", "<!doctype html>\n<html>"},
      {"<!DocType html>", "<!DocType html>"},
      {"<!DOCTYP html>", "&lt;!DOCTYP html>"},
      // Tags and names.
      {"<a-b x:y=1>c</a-b>", "<a-b x:y=1>c</a-b>"},
      {"<svg:rect/><br/><br />", "<svg:rect/><br/><br />"},
      {"<P CLASS = \"x\" ID='y' hidden>z</P>", "<P CLASS = \"x\" ID='y' hidden>z</P>"},
      // Attribute values are taken as they are.
      {"<a title=\"a < b <!-- c -->\" href='/*x*/'>t</a>",
       "<a title=\"a < b <!-- c -->\" href='/*x*/'>t</a>"},
      {"<a onclick=\"a // b\" style=\"/* c */\">t</a>",
       "<a onclick=\"a // b\" style=\"/* c */\">t</a>"},
      {"<input value=a/b><img src=x.png/>", "<input value=a/b><img src=x.png/>"},
      {"<a title=\">\">x</a>", "<a title=\">\">x</a>"},
      {"<a href=\"x\"title=y>", "<a href=\"x\"title=y>"},
      {"<a title=\"it's\" alt='say \"hi\"'>", "<a title=\"it's\" alt='say \"hi\"'>"},
      // Title and textarea: no tags inside, only their end tag, found in any case.
      {"<title>a<b>&lt;</title>", "<title>a&lt;b>&lt;</title>"},
      {"<title><!-- x --></title>", "<title>&lt;!-- x --></title>"},
      {"<TITLE>a<b</TiTlE>c< d", "<TITLE>a&lt;b</TiTlE>c&lt; d"},
      {"<title>a</titlex>b</title >", "<title>a&lt;/titlex>b</title >"},
      {"<title><!DOCTYPE x><!doctype></title>", "<title><!DOCTYPE x><!doctype></title>"},
      {"<textarea><p>x</p></textarea>", "<textarea>&lt;p>x&lt;/p></textarea>"},
      {"<textarea>\n<script>a // b</script>\n</textarea>",
       "<textarea>\n&lt;script>a // b&lt;/script>\n</textarea>"},
      // Script: comments go, their line ends stay, a block comment is one space or one line end.
      {"<script>a = 1; // c\nb = 2;</script>", "<script>a = 1; \nb = 2;</script>"},
      {"<script>a = 1; // c\r\nb</script>", "<script>a = 1; \r\nb</script>"},
      {"<script>a //c\xE2\x80\xA8"
       "b</script>",
       "<script>a \xE2\x80\xA8"
       "b</script>"},
      {"<script>a // c</script>", "<script>a </script>"},
      {"<script>a /* c */ b</script>", "<script>a   b</script>"},
      {"<script>a/**/b</script>", "<script>a b</script>"},
      {"<script>a /* c\n d */ b</script>", "<script>a \n b</script>"},
      {"<script>a /*\r*/b</script>", "<script>a \nb</script>"},
      {"<script>a /*\xE2\x80\xA9*/b</script>", "<script>a \nb</script>"},
      {"<script>a /* c</script>", "<script>a   </script>"},
      // Strings, template literals and regular expressions hold no comments.
      {"<script>s = \"//\" + '/*' + \"<!--\" + '*/';</script>",
       "<script>s = \"//\" + '/*' + \"<!--\" + '*/';</script>"},
      {"<script>a = \"\\\"//\"; b = '\\'/*';</script>",
       "<script>a = \"\\\"//\"; b = '\\'/*';</script>"},
      {"<script>s = `//${a /* c */}/*`; // d\n</script>", "<script>s = `//${a  }/*`; \n</script>"},
      {"<script>s = `a${ {b: `//${c}`}.b }//`; // d\n</script>",
       "<script>s = `a${ {b: `//${c}`}.b }//`; \n</script>"},
      {"<script>r = /\\/\\/[/*]/g; x = a / b / c; // d</script>",
       "<script>r = /\\/\\/[/*]/g; x = a / b / c; </script>"},
      {"<script>return /a\\/*b/.test(x) // c\n</script>",
       "<script>return /a\\/*b/.test(x) \n</script>"},
      {"<script>x = 4 /2/ 1 // y\n</script>", "<script>x = 4 /2/ 1 \n</script>"},
      {"<script>x = y++ /2/ 3 // z\n</script>", "<script>x = y++ /2/ 3 \n</script>"},
      {"<script>x = y + /a\\/\\/b/ // z\n</script>", "<script>x = y + /a\\/\\/b/ \n</script>"},
      {"<script>if (a) {} /b*/.test(c) // d\n</script>",
       "<script>if (a) {} /b*/.test(c) \n</script>"},
      {"<script>x = 42./1/2 // d\n</script>", "<script>x = 42./1/2 \n</script>"},
      {"<script>x = typeof /a*/ // d\n</script>", "<script>x = typeof /a*/ \n</script>"},
      {"<script>r = /<!--/; s = \"-->\"</script>", "<script>r = /<!--/; s = \"-->\"</script>"},
      // No tags inside a script: "<" and "<!--" are code, only its end tag ends it.
      {"<script>if (a < b && c<d) x = \"<p>\";</script>",
       "<script>if (a < b && c<d) x = \"<p>\";</script>"},
      // Old pages' HTML-like comments in script: "<!--" anywhere and "-->" at a line start run
      // to the line end; elsewhere "<" and "-" are operators.
      {"<script><!-- x --></script>", "<script></script>"},
      {"<script><!--\nvar a = 1;\n//--></script>", "<script>\nvar a = 1;\n</script>"},
      {"<script>a\n  --> b\nc</script>", "<script>a\n  \nc</script>"},
      {"<script>if (a-->b) x = a < -1; y = c<!--d\n</script>",
       "<script>if (a-->b) x = a < -1; y = c\n</script>"},
      {"<script>x = a - /b/.exec(c) // d\n</script>", "<script>x = a - /b/.exec(c) \n</script>"},
      {"<script>x = a-- / 2 // d\n</script>", "<script>x = a-- / 2 \n</script>"},
      {"<script>s = '<!--'; t = \"-->\"</script>", "<script>s = '<!--'; t = \"-->\"</script>"},
      {"<SCRIPT>a // b</Script >c< d", "<SCRIPT>a </Script >c&lt; d"},
      {"<script>a = \"</scripts>\"; // c</script>", "<script>a = \"</scripts>\"; </script>"},
      {"<script>a = 1</script\t>", "<script>a = 1</script\t>"},
      // Script types: script and JSON types are code, anything else is page text.
      {"<script type=\"text/template\"><!-- c --><b>a < b</b> // x</script>",
       "<script type=\"text/template\"><b>a &lt; b</b> // x</script>"},
      {"<script type=text/x-handlebars>a /* b */</script>",
       "<script type=text/x-handlebars>a /* b */</script>"},
      {"<script type=\"application/json\">{\"a\": \"//b\"} // c\n</script>",
       "<script type=\"application/json\">{\"a\": \"//b\"} \n</script>"},
      {"<script type=\"application/ld+json\">[] // c\n</script>",
       "<script type=\"application/ld+json\">[] \n</script>"},
      {"<script type=\"module\">a // c\n</script>", "<script type=\"module\">a \n</script>"},
      {"<script type=' TEXT/JavaScript; charset=utf-8 '>a // c\n</script>",
       "<script type=' TEXT/JavaScript; charset=utf-8 '>a \n</script>"},
      {"<script type=\"\">a // c\n</script>", "<script type=\"\">a \n</script>"},
      {"<script type>a // c\n</script>", "<script type>a \n</script>"},
      {"<script async src=\"/js/pay.js\"></script>", "<script async src=\"/js/pay.js\"></script>"},
      // Style: comments go, strings and url(...) hold none.
      {"<style>a { b: \"/*\" } /* c */ d { e: '//' } // f\ng{}</style>",
       "<style>a { b: \"/*\" }   d { e: '//' } \ng{}</style>"},
      {"<style>a{background:url(http://x/y.png)} /**/</style>",
       "<style>a{background:url(http://x/y.png)}  </style>"},
      {"<style>a{background:URL( \"//x\" )}</style>",
       "<style>a{background:URL( \"//x\" )}</style>"},
      {"<style>a{b:\"x\\\"/*\"}</style>", "<style>a{b:\"x\\\"/*\"}</style>"},
      {"<STYLE>/*x\ny*/</STYLE>", "<STYLE> </STYLE>"},
      {"<style>a > b {} <!-- --></style>", "<style>a > b {} <!-- --></style>"},
      {"<style>a{b:c} // d\fe{}</style>", "<style>a{b:c} \fe{}</style>"},
  });
}

TEST(PageTemplate, RefusesPagesItCannotEscape) {
  // The first rows stop inside a tag, value, comment or element, where the meaning of what follows
  // is still open. Near misses count as unclosed: "-- >" does not end a comment and "</scrip>"
  // does not end a script. In "<p>a<b</p>" the "<b" opens a tag, so the next "<" falls where an
  // attribute name should stand.
  const char* pages[] = {
      "<a",
      "<a href",
      "<a href=",
      "<a href=\"x",
      "<a href='x>",
      "<a href=x",
      "<!-- x",
      "a <!-- x -- >",
      "<script>x",
      "<script>x</script",
      "<script>x</scrip>",
      "<style>x",
      "<title>x",
      "<textarea>x</textarea",
      // Unquoted values that browsers read differently.
      "<a href=x\"y>",
      "<a href=x'y>",
      "<a href=x<y>",
      "<a href=x=y>",
      "<a href=x`y>",
      "<a title=\"ok\" class=a'b>",
      // Quotes and "<" in attribute names, and a value without a name.
      "<a \"b\">",
      "<a b'c>",
      "<p>a<b</p>",
      "<a =b>",
      // Escapes and character classes cut off by the end tag.
      "<script>var s = \"a\\</script>",
      "<script>var r = /[a</script>",
      "<style>a{b:\"\\</style>",
  };
  for (const char* page : pages) {
    // A name other than Render()'s default shows that the message takes the name it was given.
    Rendered r = Render(page, "shop.html");
    EXPECT_FALSE(r.ok) << "page: " << page << "\nrendered: " << r.output;
    EXPECT_NE(r.output.find("shop.html"), std::string::npos) << r.output;
  }
}

TEST(PageTemplate, ErrorTextsSayWhereAndWhy) {
  // A page that ends too early gets the file name without a line, followed by the state in which
  // the scan stopped, here inside an HTML comment.
  EXPECT_EQ(Render("<p>\n<!-- x").output,
            "html/template:main.html: ends in a non-text context: {stateHTMLCmt delimNone "
            "urlPartNone jsCtxRegexp attrNone elementNone <nil>}");
  EXPECT_EQ(Render("<p>\n<a href=x\"y>").output,
            "html/template:main.html:2: \"\\\"\" in unquoted attr: \"x\\\"y\"");
  // For a bad name, the quoted text runs from the space before it to the end of the page.
  EXPECT_EQ(Render("{{\"a\"}}\n<a \"b\">").output,
            "html/template:main.html:2: \"\\\"\" in attribute name: \" \\\"b\\\">\"");
}

// At the start of a URL the scheme is checked, so "javascript:alert(1)" becomes "#ZgotmplZ".
// Inside a path, "a b/c%41%zz" keeps its slash and its valid %41 and gives "a%20b/c%41%25zz";
// after "?" the "/" and "&" are encoded too. In an unquoted attribute a space turns into &#32;, as
// a bare one would end the value. An action may supply an attribute name, which is lower-cased,
// but "onclick" and "style", whose values are code, give the filler.
TEST(PageTemplate, EscapesActionsForWhereTheyLand) {
  ExpectRenders({
      // Text and RCDATA.
      {"<p>{{\"</script><b>x\"}}</p>", "<p>&lt;/script&gt;&lt;b&gt;x</p>"},
      {"{{\"a&b'c\\\"d+e\"}}", "a&amp;b&#39;c&#34;d&#43;e"},
      {"{{\"\\x00\"}}", "\xEF\xBF\xBD"},
      {"<title>{{\"</title><script>\"}}</title>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"<textarea>{{`</textarea>`}}</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      // Attribute values, quoted and not.
      {"<p title=\"{{\"' onmouseover=x\"}}\">", "<p title=\"&#39; onmouseover=x\">"},
      {"<p title='{{\"' onmouseover=x\"}}'>", "<p title='&#39; onmouseover=x'>"},
      {"<p title={{\"' onmouseover=x\"}}>", "<p title=&#39;&#32;onmouseover&#61;x>"},
      {"<p title={{\"a`b\\tc\"}}>", "<p title=a&#96;b&#9;c>"},
      {"<p title={{\"\"}} id=a>", "<p title=ZgotmplZ id=a>"},
      // Attribute names.
      {"<p {{\"onclick\"}}=x>", "<p ZgotmplZ=x>"},
      {"<p {{\"Title\"}}=x>", "<p title=x>"},
      {"<p {{\"a b\"}}>", "<p ZgotmplZ>"},
      {"<input checked {{\"style\"}}=x>", "<input checked ZgotmplZ=x>"},
      {"<input {{.}}>", "<input ZgotmplZ>"},
      // URLs: unsafe schemes filtered, the rest percent-encoded by their part.
      {"<a href=\"{{\"javascript:alert(1)\"}}\">", "<a href=\"#ZgotmplZ\">"},
      {"<a href='{{\" JavaScript:x\"}}'>", "<a href='#ZgotmplZ'>"},
      {"<img src=\"{{\"data:text/html,x\"}}\">", "<img src=\"#ZgotmplZ\">"},
      {"<a href=\"{{\"http://x/a b?c=<d>\"}}\">", "<a href=\"http://x/a%20b?c=%3cd%3e\">"},
      {"<a href=\"{{\"MAILTO:a@b\"}}\">", "<a href=\"MAILTO:a@b\">"},
      {"<a href=\"/p/{{\"a b/c%41%zz\"}}\">", "<a href=\"/p/a%20b/c%41%25zz\">"},
      {"<a href=\"/s?q={{\"a&b c/d\\\"\"}}\">", "<a href=\"/s?q=a%26b%20c%2fd%22\">"},
      {"<a href={{\"javascript:x\"}}>", "<a href=#ZgotmplZ>"},
      {"<form action=\"{{\"' x\"}}\">", "<form action=\"%27%20x\">"},
      {"<a data-url=\"{{\"javascript:x\"}}\" xlink:href=\"{{\"vbscript:y\"}}\">",
       "<a data-url=\"#ZgotmplZ\" xlink:href=\"#ZgotmplZ\">"},
      {"<img srcset=\"{{\"a.png 2x, javascript:x 1x\"}}\">", "<img srcset=\"a.png 2x,#ZgotmplZ\">"},
      // Event handlers: script values inside an attribute.
      {"<a onclick=\"f({{\"'); alert(1); ('\"}})\">",
       "<a onclick=\"f(&#34;&#39;); alert(1); (&#39;&#34;)\">"},
      {"<a onclick='s = \"{{\"\\\"; x\"}}\"'>", "<a onclick='s = \"\\u0022; x\"'>"},
      // Script elements: values, strings, template literals, regular expressions, comments.
      {"<script>var v = {{\"</script>\"}};</script>",
       "<script>var v = \"\\u003c/script\\u003e\";</script>"},
      {"<script>var s = \"{{\"\\\"</script>\"}}\";</script>",
       "<script>var s = \"\\u0022\\u003c\\/script\\u003e\";</script>"},
      {"<script>var s = '{{\"'\\\\\\n\"}}';</script>",
       "<script>var s = '\\u0027\\\\\\n';</script>"},
      {"<script>var s = `{{\"${x}`\"}}`;</script>",
       "<script>var s = `\\u0024{x}\\u0060`;</script>"},
      {"<script>var r = /{{\"a.b*(/\"}}/;</script>", "<script>var r = /a\\.b\\*\\(\\//;</script>"},
      {"<script>var r = /{{\"\"}}/;</script>", "<script>var r = /(?:)/;</script>"},
      {"<script>a = {{\"1\"}} / 2; // c\n</script>", "<script>a = \"1\" / 2; \n</script>"},
      {"<script>var x = {{.}};</script>", "<script>var x = \"\";</script>"},
      {"<script>/* {{\"x\"}} */</script>", "<script>  </script>"},
      {"<script>a // {{\"x\"}}\n</script>", "<script>a \n</script>"},
      {"<!-- {{\"x\"}} -->a", "a"},
      // Style: values filtered, strings and URLs escaped.
      {"<p style=\"color: {{\"red\"}}\">", "<p style=\"color: red\">"},
      {"<p style=\"width: {{\"expression(alert(1))\"}}\">", "<p style=\"width: ZgotmplZ\">"},
      {"<style>p { color: {{\"red;}\"}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
      {"<style>p { font-family: \"{{\"a\\\"b</style>\"}}\" }</style>",
       "<style>p { font-family: \"a\\22 b\\3c\\2fstyle\\3e \" }</style>"},
      {"<style>p { background: url({{\"javascript:x\"}}) }</style>",
       "<style>p { background: url(#ZgotmplZ) }</style>"},
      {"<p style=\"background: url('{{\"a b'\"}}')\">",
       "<p style=\"background: url('a%20b%27')\">"},
      // The data is empty.
      {"<p>{{.}}</p><a href=\"{{ . }}\">", "<p></p><a href=\"\">"},
      // Comments are dropped; their line ends are not part of the page.
      {"a{{/* note\n */}}b", "ab"},
  });
}

TEST(PageTemplate, ParseErrorsNameFileAndLine) {
  struct ParseCase {
    const char* page;
    // Compared as a prefix, since the message may go on after it.
    const char* error;
  } cases[] = {
      {"{{", "template: main.html:1: unclosed action"},
      {"a\n{{foo}}", "template: main.html:2: unexpected \"foo\" in action"},
      {"{{.x}}", "template: main.html:1: unexpected \".x\" in action"},
      {"{{\"a}}", "template: main.html:1: unterminated quoted string"},
      {"{{\"a\nb\"}}", "template: main.html:1: unterminated quoted string"},
      {"{{`a}}", "template: main.html:1: unterminated raw quoted string"},
      {"{{\"\\q\"}}", "template: main.html:1: malformed escape in quoted string"},
      {"{{\"\\x4\"}}", "template: main.html:1: malformed escape in quoted string"},
      {"{{/* x }}", "template: main.html:1: unclosed comment"},
      {"{{/* x */ }}", "template: main.html:1: comment ends before closing delimiter"},
      {"{{}}", "template: main.html:1: missing value for action"},
      {"{{\"a\" \"b\"}}", "template: main.html:1: unexpected \"\\\"b\\\"}}\" after the value"},
      {"{{/* a\nb */}}\n{{x}}", "template: main.html:3: unexpected \"x\" in action"},
      {"<script>var o = {{a: 1}};</script>", "template: main.html:1: unexpected \"a:\""},
  };
  for (const ParseCase& c : cases) {
    // Parsing alone has to fail here, so rendering is left out; Render() would not tell which step
    // refused the page.
    text::Result<page_template::PageTemplate> page =
        page_template::ParsePageTemplate("main.html", c.page);
    EXPECT_FALSE(page.has_value()) << c.page;
    const std::string error = page ? "" : page.error().message;
    EXPECT_TRUE(error.starts_with(c.error)) << c.page << "\nerror: " << error;
  }
}

TEST(PageTemplate, StringLiteralEscapes) {
  ExpectRenders({
      {"{{\"\\u4e2d\\U00006587\\x41\\101\\t\\\\\"}}", "中文AA\t\\"},
      {"{{`a\\n\r\nb`}}", "a\\n\nb"},
      {"{{\"}}\"}}", "}}"},
      {"<p>{{`{{`}}x}}</p>", "<p>{{x}}</p>"},
  });
}

// Pages assembled at random from comment-free constructs come out as they went in.
TEST(PageTemplate, PagesWithoutCommentsOrStrayLessThanPassUnchanged) {
  // Each piece starts and ends in plain text, so they can follow one another in any order, and
  // comment marks appear just inside strings, regular expressions or URLs. A new piece has to keep
  // to both rules, or the page comes out changed or refused.
  const std::vector<std::string> pieces = {
      "<!DOCTYPE html>\n",
      "<p class=\"a\">text &amp; more</p>",
      "<a href='/x?y=1&z=2' onclick=\"go('//x')\">go</a>",
      "<input type=text value=a/b disabled>",
      "<img src=\"/image/logo.svg\" alt=\"\">",
      "<script>var s = \"//\", t = '/*', u = `${a}//`, r = /\\//g; if (a < b) x = s / 2;</script>",
      "<script type=\"application/json\">{\"a\":\"<!--\"}</script>",
      "<script type=\"text/template\"><b>x</b></script>",
      "<style>a::before{content:\"/*\";background:url(//x/y.png)}</style>",
      "<title>Shop &gt; Pay</title>",
      "<textarea rows=3>a > b</textarea>",
      "中文 text > and more\n",
      "<svg:rect x=1 />",
  };
  // A fixed seed, and "%" instead of a standard distribution, whose results differ between
  // libraries, give the same pages on each run and platform.
  std::mt19937 random(20240601);
  for (int round = 0; round < 300; ++round) {
    std::string page;
    int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) page += pieces[random() % pieces.size()];
    Rendered r = Render(page);
    ASSERT_TRUE(r.ok) << page << "\n" << r.output;
    ASSERT_EQ(r.output, page);
  }
}

TEST(PageTemplate, SampleSiteRendersUnchanged) {
  std::ifstream file(std::string(PAYDESK_SOURCE_DIR) + "/web/main.html", std::ios::binary);
  // Without this check a missing file would leave text empty, and an empty page would compare
  // equal to itself.
  ASSERT_TRUE(file) << "web/main.html not found";
  std::stringstream text;
  text << file.rdbuf();
  Rendered r = Render(text.str());
  ASSERT_TRUE(r.ok) << r.output;
  // An HTML comment, a script comment or a stray "<" added to web/main.html makes this fail, since
  // rendering would change it.
  EXPECT_EQ(r.output, text.str());
}

}  // namespace
