#include "app/home.hpp"
#include "support/body.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/handlers.hpp"
#include "app/routes.hpp"
#include "http/dispatch.hpp"
#include "platform/file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

page_template::PageTemplate Parse(const std::string& text) {
  text::Result<page_template::PageTemplate> page =
      page_template::ParsePageTemplate("main.html", text);
  EXPECT_TRUE(page.has_value()) << page.error().message;
  return page ? *page : page_template::PageTemplate{};
}

// The failure's text, or nothing.
std::optional<std::string> FailureText(const std::optional<text::Failure>& failure) {
  if (!failure) return std::nullopt;
  return failure->message;
}

TEST(WriteTemplateToHttpResponse, RefusesMissingArguments) {
  page_template::PageTemplate page = Parse("<p>x</p>");
  http::Response res;
  const std::string expected = "WriteTemplateToHttpResponse: t must not be nil.";
  EXPECT_EQ(FailureText(WriteTemplateToHttpResponse(&res, nullptr)), expected);
  EXPECT_EQ(FailureText(WriteTemplateToHttpResponse(nullptr, &page)), expected);
  EXPECT_EQ(FailureText(WriteTemplateToHttpResponse(nullptr, nullptr)), expected);
  EXPECT_TRUE(res.body.empty());
  EXPECT_TRUE(res.headers.entries().empty());
}

TEST(WriteTemplateToHttpResponse, WritesTheRenderedPageAsHtml) {
  page_template::PageTemplate page = Parse("<p>a < b<!-- c --> {{\"<i>\"}}</p>");
  http::Response res;
  EXPECT_EQ(FailureText(WriteTemplateToHttpResponse(&res, &page)), std::nullopt);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body, "<p>a &lt; b &lt;i&gt;</p>");
  EXPECT_EQ(res.status, 0u);
}

TEST(WriteTemplateToHttpResponse, WritesNothingWhenRenderingFails) {
  page_template::PageTemplate page = Parse("<p>fine</p><!-- never closed");
  http::Response res;
  std::optional<std::string> error = FailureText(WriteTemplateToHttpResponse(&res, &page));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("main.html"), std::string::npos) << *error;
  EXPECT_TRUE(res.body.empty());
  EXPECT_TRUE(res.headers.entries().empty());
}

// Each thread keeps its last rendered page: WriteTemplateToHttpResponse must give what a first
// render gives, for every template in any order.
TEST(WriteTemplateToHttpResponse, GivesWhatAFirstRenderGives) {
  struct Call {
    std::string name;
    std::string text;
  } calls[] = {
      {"a.html", "<p>x < y</p>"},
      {"a.html", "<p>x < y</p>"},
      {"b.html", "<p>x < y</p>"},
      {"a.html", "<p>x > y</p>"},
      {"b.html", "<p><!--"},
      {"a.html", "<p><!--"},  // the same template, the error naming the other file
      {"a.html", "<p>\0a</p>"s},
      {"a.html", "<p>\0b</p>"s},  // differs only past a NUL byte
      {"a.html", "<p>{{\"<\"}}</p>"},
      {"a.html", "<p>{{\">\"}}</p>"},  // differs only in a value
      {"a.html", ""},
      {"a.html", "<p>x < y</p>"},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name + ": " + call.text);
    text::Result<page_template::PageTemplate> page =
        page_template::ParsePageTemplate(call.name, call.text);
    ASSERT_TRUE(page.has_value()) << page.error().message;
    text::Result<std::string> rendering = page_template::RenderPageTemplate(*page);
    const bool renders = rendering.has_value();
    const std::string expected = renders ? *rendering : "";
    const std::string expected_error = renders ? "" : rendering.error().message;
    http::Response res;
    std::optional<std::string> error = FailureText(WriteTemplateToHttpResponse(&res, &*page));
    ASSERT_EQ(!error.has_value(), renders);
    EXPECT_EQ(error.value_or(res.body), renders ? expected : expected_error);
  }
}

// Runs each test in a fresh working directory, since the page is looked up relative to it.
class HomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("paydesk-home-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    RegisterRoutes(router_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  void WritePage(const std::string& text) {
    fs::create_directories("web");
    std::ofstream("web/main.html", std::ios::binary | std::ios::trunc) << text;
  }

  struct Served {
    http::Response res;
    std::string body;  // as it goes out
    std::string console;
  };

  Served Get(const std::string& target) {
    http::Request req;
    req.method = "GET";
    req.target = target;
    req.headers.Add("Host", "shop.example:888");
    Served served;
    StdoutCapture capture;
    EXPECT_EQ(http::ServeInMemory(router_, req, "", served.res), std::nullopt);
    served.console = capture.Take();
    served.body = BodyOf(served.res);
    return served;
  }

  // Whether the route would send the request to the pool for heavy work, asked on this thread.
  bool Heavy(const std::string& path) {
    http::Request req;
    req.path = path;
    const http::Route* route = router_.Find(path);
    return route != nullptr && route->heavy && route->heavy(req);
  }

  void ExpectEmptyPageAndConsoleLine(const Served& served, const std::string& line_start) {
    EXPECT_EQ(served.res.StatusOrOk(), 200u);
    EXPECT_EQ(served.body, "");
    EXPECT_EQ(served.res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(served.console.starts_with(line_start)) << served.console;
    EXPECT_TRUE(served.console.ends_with("\n"));
    EXPECT_EQ(std::count(served.console.begin(), served.console.end(), '\n'), 1);
  }

  fs::path previous_;
  fs::path dir_;
  http::Router router_;
};

TEST_F(HomePageTest, WithoutAPageFileAnswersEmptyAndSaysWhy) {
  for (const char* target : {"/", "/favicon.ico"}) {
    Served served = Get(target);
    ExpectEmptyPageAndConsoleLine(served, "open web/main.html: ");
  }
}

TEST_F(HomePageTest, ServesThePageForEveryPathOutsideTheOtherRoutes) {
  WritePage("<!DOCTYPE html>\n<p>shop</p>\n");
  for (const char* target : {"/", "/favicon.ico", "/pay/", "/CSS/x", "/a/b?c=d"}) {
    Served served = Get(target);
    EXPECT_EQ(served.res.StatusOrOk(), 200u) << target;
    EXPECT_EQ(served.res.headers.Get("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(served.body, "<!DOCTYPE html>\n<p>shop</p>\n") << target;
    EXPECT_EQ(served.console, "") << target;
  }
}

TEST_F(HomePageTest, ReadsThePageAgainOnEveryRequest) {
  WritePage("<p>one</p>");
  EXPECT_EQ(Get("/").body, "<p>one</p>");
  WritePage("<p>two < three</p>");
  EXPECT_EQ(Get("/").body, "<p>two &lt; three</p>");
  fs::remove("web/main.html");
  ExpectEmptyPageAndConsoleLine(Get("/"), "open web/main.html: ");
}

TEST_F(HomePageTest, PrintsParseAndRenderErrors) {
  WritePage("<p>\n{{ bad }}</p>");
  ExpectEmptyPageAndConsoleLine(Get("/"), "template: main.html:2: ");
  WritePage("<p>ok</p><!-- unclosed");
  ExpectEmptyPageAndConsoleLine(Get("/"), "html/template:main.html: ends in a non-text context");
}

// The page is rendered again only when its bytes change: each step changes the file (or not) and
// the next request must show what a first parse of the new bytes gives.
TEST_F(HomePageTest, ShowsWhatTheFileHoldsNowWhateverWasServedBefore) {
  struct Step {
    std::optional<std::string> page;  // written before the request; nothing: the file removed
    std::string body;                 // the page expected, when no line is
    std::string line_start;           // the console line expected to start so
  };
  const std::string ok = "<p>ok</p>";
  const std::string long_page = "<p>" + std::string(300 * 1024, 'x') + "</p>";
  struct Sequence {
    const char* what;
    std::vector<Step> steps;
  } sequences[] = {
      {"one byte changed, same length",
       {{"<p>one</p>", "<p>one</p>", ""},
        {"<p>one</p>", "<p>one</p>", ""},
        {"<p>ono</p>", "<p>ono</p>", ""},
        {"<p>a\0b</p>"s, "<p>a\0b</p>"s, ""},
        {"<p>a\0c</p>"s, "<p>a\0c</p>"s, ""}}},
      {"invalid, then valid again",
       {{ok, ok, ""},
        {"<p>{{ x }}</p>", "", "template: main.html:1: "},
        {"<p>{{ x }}</p>", "", "template: main.html:1: "},
        {ok, ok, ""},
        {ok + "<!--", "", "html/template:main.html: ends in a non-text context"},
        {ok + "<!--", "", "html/template:main.html: ends in a non-text context"},
        {ok + "<!---->", ok, ""}}},
      {"two texts in turn",
       {{"<p>a < b</p>", "<p>a &lt; b</p>", ""},
        {"<p>a > b</p>", "<p>a > b</p>", ""},
        {"<p>a < b</p>", "<p>a &lt; b</p>", ""},
        {"<p>a > b</p>", "<p>a > b</p>", ""}}},
      {"longer than one read, then short",
       {{long_page, long_page, ""}, {ok, ok, ""}, {long_page, long_page, ""}}},
      {"removed after a good page",
       {{ok, ok, ""},
        {std::nullopt, "", "open web/main.html: "},
        {ok, ok, ""},
        {"", "", ""},
        {std::nullopt, "", "open web/main.html: "}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = sequence.steps[i];
      if (step.page)
        WritePage(*step.page);
      else
        fs::remove("web/main.html");
      Served served = Get("/");
      if (!step.line_start.empty()) {
        ExpectEmptyPageAndConsoleLine(served, step.line_start);
        continue;
      }
      EXPECT_EQ(served.body, step.body);
      EXPECT_EQ(served.res.headers.Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(served.console, "");
    }
  }
}

// Once a page's times are some seconds older than its reading, its stamp alone shows it unchanged,
// and a large page settled so is answered on the connection's own thread; yet every edit shows on
// the next request, also one that keeps the size and the write time, or a file put in its place.
TEST_F(HomePageTest, ShowsEveryEditAfterThePageHasSettled) {
  const std::string one = "<p>" + std::string(300 * 1024, 'a') + "</p>";
  std::string two = one;
  two[10] = 'b';
  WritePage(one);
  if (!platform::StampOf("web/main.html").has_value())
    GTEST_SKIP() << "no file stamps here: every request compares the page's bytes";
  const auto written = fs::last_write_time("web/main.html");
  EXPECT_TRUE(Heavy("/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));  // past the settling time
  EXPECT_FALSE(Heavy("/"));  // settled: rendered on this thread once, then kept
  EXPECT_EQ(Get("/").body, one);
  EXPECT_FALSE(Heavy("/"));
  EXPECT_EQ(Get("/").body, one);
  WritePage(two);
  fs::last_write_time("web/main.html", written);
  EXPECT_TRUE(Heavy("/"));
  EXPECT_EQ(Get("/").body, two);
  std::ofstream("web/next.html", std::ios::binary) << one;
  fs::last_write_time("web/next.html", written);
  fs::rename("web/next.html", "web/main.html");
  EXPECT_EQ(Get("/").body, one);
  WritePage("<p>x < y</p>");
  EXPECT_EQ(Get("/").body, "<p>x &lt; y</p>");
}

TEST_F(HomePageTest, APageThatIsADirectoryIsAReadError) {
  // Also after a page was served: the directory is not taken for the page before it.
  WritePage("<p>ok</p>");
  EXPECT_EQ(Get("/").body, "<p>ok</p>");
  fs::remove("web/main.html");
  fs::create_directories("web/main.html");
  Served served = Get("/");
  EXPECT_EQ(served.body, "");
  EXPECT_NE(served.console.find("web/main.html: "), std::string::npos) << served.console;
}

}  // namespace

// Only a large page, or a path a file server may list, leaves the connection's thread.
TEST_F(HomePageTest, HeavyOnlyForALargePageOrADirectoryPath) {
  auto heavy = [this](const std::string& path) { return Heavy(path); };
  EXPECT_FALSE(heavy("/"));  // no page file
  WritePage(std::string(256 * 1024, 'x'));
  EXPECT_FALSE(heavy("/"));
  WritePage(std::string(256 * 1024 + 1, 'x'));
  EXPECT_TRUE(heavy("/"));
  EXPECT_TRUE(heavy("/a/b"));
  struct Case {
    const char* path;
    bool heavy;
  };
  for (Case c : {Case{"/css/", true}, Case{"/image/icons/", true}, Case{"/css/site.css", false},
                 Case{"/js/app.js", false}, Case{"/pay", false}, Case{"/returnpage", false}})
    EXPECT_EQ(heavy(c.path), c.heavy) << c.path;
}
