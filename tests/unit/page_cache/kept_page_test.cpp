// The kept page's rule: made again only when the file's bytes change, its failure kept as a page
// is, a page over the keeping limit made on every request, a large one sent from a file.
#include "page_cache/kept_page.hpp"
#include "support/body.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class KeptPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("kept-page-" + std::to_string(random()));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  // A page keeper whose page is "<" + the file's bytes + ">", and fails for bytes "bad"; each
  // make is recorded.
  page_cache::KeptPage Keeper(std::size_t kept_up_to = 1024, std::size_t file_over = 1024) {
    return page_cache::KeptPage(
        path_.string(),
        [this](std::string_view bytes) -> text::Result<std::string> {
          made_.emplace_back(bytes);
          if (bytes == "bad") return text::Failure{"bad page"};
          return text::Result<std::string>(boost::system::in_place_value,
                                           "<" + std::string(bytes) + ">");
        },
        kept_up_to, file_over);
  }

  // The page served, or the failure's text after "!".
  std::string Serve(page_cache::KeptPage& page, http::Response* kept = nullptr) {
    http::Response res;
    std::optional<text::Failure> failure = page.Serve(res);
    if (kept != nullptr) *kept = res;
    return failure ? "!" + failure->message : BodyOf(res);
  }

  fs::path path_;
  std::vector<std::string> made_;
};

TEST_F(KeptPageTest, MakesThePageAgainOnlyWhenTheBytesChange) {
  page_cache::KeptPage page = Keeper();
  Write("a");
  EXPECT_EQ(Serve(page), "<a>");
  EXPECT_EQ(Serve(page), "<a>");
  Write("b");  // the same size, written within the same second
  EXPECT_EQ(Serve(page), "<b>");
  EXPECT_EQ(Serve(page), "<b>");
  Write("bad");
  EXPECT_EQ(Serve(page), "!bad page");
  EXPECT_EQ(Serve(page), "!bad page");  // the failure is kept as a page is
  Write("a");
  EXPECT_EQ(Serve(page), "<a>");
  EXPECT_EQ(made_, (std::vector<std::string>{"a", "b", "bad", "a"}));
}

TEST_F(KeptPageTest, AFileThatCannotBeReadIsNotKept) {
  page_cache::KeptPage page = Keeper();
  EXPECT_TRUE(Serve(page).starts_with("!open ")) << "no file yet";
  Write("a");
  EXPECT_EQ(Serve(page), "<a>");
  fs::remove(path_);
  EXPECT_TRUE(Serve(page).starts_with("!open "));
  Write("a");
  EXPECT_EQ(Serve(page), "<a>");
  EXPECT_EQ(made_, (std::vector<std::string>{"a"})) << "the same bytes again need no new page";
}

TEST_F(KeptPageTest, APageOverTheLimitIsMadeEveryTime) {
  page_cache::KeptPage page = Keeper(/*kept_up_to=*/10);
  Write("0123456789");  // with its page, over the limit
  EXPECT_EQ(Serve(page), "<0123456789>");
  EXPECT_EQ(Serve(page), "<0123456789>");
  EXPECT_EQ(made_.size(), 2u);
}

TEST_F(KeptPageTest, ALargePageIsSentFromAFileWhereTheSystemHasOne) {
  page_cache::KeptPage page = Keeper(/*kept_up_to=*/1024, /*file_over=*/4);
  Write("large");
  for (int i = 0; i < 2; ++i) {
    http::Response res;
    EXPECT_EQ(Serve(page, &res), "<large>");
    if (!platform::File::HoldingBytes("x")) {
      EXPECT_TRUE(res.pieces.empty()) << "kept in memory where there are no such files";
    } else {
      EXPECT_TRUE(res.body.empty());
      ASSERT_EQ(res.pieces.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<http::FileRegion>(res.pieces.front()));
    }
  }
}

}  // namespace
