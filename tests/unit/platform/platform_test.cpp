// The native side of the platform functions: the same expectations hold on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/cpu.hpp"
#include "platform/crypto.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/net.hpp"
#include "platform/paths.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/directory_entries.hpp"
#include "platform/windows/own_name.hpp"
#endif

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Returns the path of a new file that the caller has to remove. The random number keeps test runs
// apart, binary mode keeps line ends as given, and the unnamed stream closes at the end of its
// statement, so the file is complete on return.
std::filesystem::path WriteTemporaryFile(const std::string& bytes) {
  std::random_device random;
  auto path = std::filesystem::temp_directory_path() /
              ("paydesk-platform-test-" + std::to_string(random()));
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Gives a genuine system error to test with: the folder in the path does not exist, so the open
// fails. Should it succeed, the empty code returned makes the caller's own check fail.
std::error_code OpenMissingFile() {
  auto file = platform::File::Open(
      (std::filesystem::temp_directory_path() / "paydesk-platform-test-none" / "x").string());
  EXPECT_FALSE(file.has_value());
  return file ? std::error_code() : file.error();
}

TEST(ErrorText, SystemTextWithoutLineEnd) {
  std::error_code error = OpenMissingFile();
  ASSERT_TRUE(error);
  std::string text = platform::ErrorText(error);
  ASSERT_FALSE(text.empty());
  // System messages on Windows usually end with a line break, which would split the line that the
  // text is printed in.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ');
}

TEST(ErrorText, CodeWithoutSystemTextIsNamed) {
  // A number for which the system is expected to have no message, so the number itself must
  // appear.
  std::string text = platform::ErrorText(std::error_code(123456, std::system_category()));
  EXPECT_NE(text.find("123456"), std::string::npos) << text;
}

TEST(ErrorText, BoostSystemErrorsGetTheSameText) {
  // Asio reports system errors in Boost's category, which need not map to the standard one.
  std::error_code error = OpenMissingFile();
  // The same number under another category object, so a lookup that compares only with
  // std::system_category would miss it.
  boost::system::error_code boost_error(error.value(), boost::system::system_category());
  EXPECT_EQ(platform::ErrorText(boost_error), platform::ErrorText(error));
  // End of file is Asio's own code and not a system error; its category's message has to come
  // through unchanged.
  EXPECT_EQ(platform::ErrorText(boost::system::error_code(asio::error::eof)),
            boost::system::error_code(asio::error::eof).message());
}

#ifdef _WIN32
TEST(ErrorText, CommonSocketErrorsHaveTextEvenWithoutTheSystemsMessages) {
  // Wine has no text for this one; Windows' own is printed then.
  EXPECT_EQ(platform::ErrorText(boost::system::error_code(asio::error::address_in_use)),
            "Only one usage of each socket address (protocol/network address/port) is normally "
            "permitted.");
  // For these any text of some substance will do; one that contains "Windows error" does not count
  // as such.
  for (auto error :
       {asio::error::access_denied, asio::error::connection_refused, asio::error::connection_reset,
        asio::error::connection_aborted, asio::error::timed_out, asio::error::host_unreachable,
        asio::error::network_unreachable, asio::error::no_buffer_space}) {
    std::string text = platform::ErrorText(boost::system::error_code(error));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
  }
}
#endif

TEST(SecureRandomBytes, FillsTheWholeBuffer) {
  // Both start as zeros, so a tail that was never filled would still be zero when the last 64
  // bytes are looked at.
  std::array<std::uint8_t, 4096> first{}, second{};
  ASSERT_TRUE(platform::SecureRandomBytes(first));
  ASSERT_TRUE(platform::SecureRandomBytes(second));
  EXPECT_NE(first, second);
  // A zero byte in the last 64 positions of each is likely; all zero is not.
  EXPECT_FALSE(std::all_of(first.end() - 64, first.end(), [](std::uint8_t b) { return b == 0; }));
  // An empty request has nothing to fill and counts as a success.
  EXPECT_TRUE(platform::SecureRandomBytes({}));
}

TEST(SecureRandomBytes, SmallDrawsNeverRepeatAcrossBlocks) {
  // Small draws are served from blocks of the generator's output: no bytes may be handed out
  // twice, also where a draw does not fit what is left of a block, and a draw larger than a block
  // comes whole.
  std::set<std::array<std::uint8_t, 48>> seen;
  // 300 draws of 48 bytes take 14400 bytes in total, and insert reports a repeat by returning
  // false.
  for (int i = 0; i < 300; ++i) {
    std::array<std::uint8_t, 48> id{};
    ASSERT_TRUE(platform::SecureRandomBytes(id));
    EXPECT_TRUE(seen.insert(id).second) << "draw " << i << " repeated an earlier one";
    // Happens at draws 0, 50 and so on to 250, so that small draws follow each large one and would
    // reveal bytes used again.
    if (i % 50 == 0) {
      std::vector<std::uint8_t> large(5000);
      ASSERT_TRUE(platform::SecureRandomBytes(large));
      EXPECT_FALSE(
          std::all_of(large.end() - 64, large.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
}

TEST(File, ReadsAtAnyOffsetWithoutMovingAPosition) {
  const std::string bytes = "0123456789abcdef";
  auto path = WriteTemporaryFile(bytes);
  {
    auto opened = platform::File::Open(path.string());
    ASSERT_TRUE(opened) << platform::ErrorText(opened.error());
    const std::unique_ptr<platform::File>& file = *opened;
    ASSERT_NE(file, nullptr);
    // The file has 16 bytes and the buffer 4. Offset 10 gives "abcd", and going back to 0 works
    // without a seek. Offset 14 has just 2 bytes left and returns 2; at 16 and beyond the result
    // is 0, which means the end and not an error.
    std::array<char, 4> buffer{};
    ASSERT_EQ(file->ReadAt(10, buffer), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
    ASSERT_EQ(file->ReadAt(0, buffer), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "0123");
    ASSERT_EQ(file->ReadAt(14, buffer), 2);
    EXPECT_EQ(std::string(buffer.data(), 2), "ef");
    EXPECT_EQ(file->ReadAt(16, buffer), 0);
    EXPECT_EQ(file->ReadAt(1000, buffer), 0);
  }
  std::filesystem::remove(path);  // fails on Windows while the file is still open
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file made of bytes holds them all, large or empty; where the system has none, it says so.
TEST(File, HoldingBytesReadsBackWhatItWasGiven) {
  std::string large(3 * 1024 * 1024 + 17, 'x');
  // Marks the text at intervals that do not fit the usual power-of-two block sizes. The mark is
  // the low byte of the position, 0xFD at 4093 and 0xFA at 8186, so a block that is lost or out of
  // place changes the comparison.
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>(i);
  for (const std::string& bytes : {large, std::string()}) {
    auto made = platform::File::HoldingBytes(bytes);
    if (!made) {
      EXPECT_EQ(made.error(), std::make_error_code(std::errc::not_supported));
      continue;
    }
    // One byte more than the content, so that the count returned also shows that nothing follows
    // it. A single call has to deliver the whole content.
    std::string back(bytes.size() + 1, '\0');
    EXPECT_EQ((*made)->ReadAt(0, back), static_cast<std::int64_t>(bytes.size()));
    back.resize(bytes.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of text.
    EXPECT_TRUE(back == bytes);
  }
}

// The open file's stamp is the one its name gives; another file put in its place has another.
TEST(File, StampNamesTheFileAndItsSize) {
  // Both contents have 3 bytes, so the size cannot tell the two files apart.
  auto path = WriteTemporaryFile("one");
  auto other = WriteTemporaryFile("two");
  auto first = platform::StampOf(path.string());
  if (!first) {
    EXPECT_EQ(first.error(), std::make_error_code(std::errc::not_supported));
  } else {
    {
      // Closed again at the end of this block, before the other file is renamed onto its path.
      auto opened = platform::File::Open(path.string());
      ASSERT_TRUE(opened);
      EXPECT_EQ((*opened)->Stamp().value(), *first);
    }
    EXPECT_EQ(first->size, 3u);
    // With the modification time made equal as well, the stamps can differ only by something that
    // belongs to the file itself.
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(path));
    std::filesystem::rename(other, path);
    auto second = platform::StampOf(path.string());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, first->size);
    EXPECT_NE(*second, *first);
  }
  std::filesystem::remove(path);
  // Already gone if the rename took place, and remove then just returns false; needed where stamps
  // are not supported and no rename was done.
  std::filesystem::remove(other);
}

TEST(File, DirectoryOpensButCannotBeRead) {
  // Open accepts a folder because listing one starts from the same File; only the read must fail.
  auto file = platform::File::Open(std::filesystem::temp_directory_path().string());
  ASSERT_TRUE(file) << platform::ErrorText(file.error());
  std::array<char, 16> buffer{};
  EXPECT_EQ((*file)->ReadAt(0, buffer), -1);
  // Has to be asked straight after the failed read, before another system call can replace the
  // error.
  EXPECT_TRUE(platform::LastSystemError());
}

// A temporary folder made the working directory for the test's lifetime.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so it is saved here and must be put back
  // before another test runs.
  void SetUp() override {
    std::random_device random;
    saved_ = std::filesystem::current_path();
    root_ = std::filesystem::temp_directory_path() /
            ("paydesk-platform-test-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    // Left before the removal, because Windows does not delete a folder that is a process's
    // working directory.
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path saved_;
  std::filesystem::path root_;
};

// Makes a listing comparable: the order in which a system lists names is not fixed, so they are
// sorted, and a slash at the end marks a folder.
std::vector<std::string> SortedNames(const std::vector<platform::DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name + (entry.is_directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

using FileNames = InTemporaryDirectory;

TEST_F(FileNames, PathsPastTheOldLengthLimitOpenListAndKeepTheirNames) {
  // Grows from 3 to 65, 128, 192, 256 and then 320 characters, past the 260 of MAX_PATH, while
  // each single name stays short enough for common file systems.
  std::string deep = "web";
  while (deep.size() < 300) deep += "/" + std::string(60, 'd') + std::to_string(deep.size());
  std::filesystem::create_directories(deep);
  std::ofstream(deep + "/page.html", std::ios::binary) << "<p>deep</p>";
  std::filesystem::create_directory(deep + "/sub");

  auto file = platform::File::Open(deep + "/page.html");
  ASSERT_TRUE(file) << platform::ErrorText(file.error());
  std::array<char, 16> buffer{};
  ASSERT_EQ((*file)->ReadAt(0, buffer), 11);
  EXPECT_EQ(std::string(buffer.data(), 11), "<p>deep</p>");
  // OwnName takes the open file, the root folder and the path below it. substr(3) cuts off "web"
  // and leaves a path that begins with a slash.
  auto own_name = platform::OwnName(**file, "web", deep.substr(3) + "/page.html");
  ASSERT_TRUE(own_name) << platform::ErrorText(own_name.error());
  EXPECT_EQ(*own_name, "page.html");

  auto directory = platform::File::Open(deep);
  ASSERT_TRUE(directory) << platform::ErrorText(directory.error());
  auto info = (*directory)->Stat();
  ASSERT_TRUE(info) << platform::ErrorText(info.error());
  EXPECT_EQ(info->kind, platform::FileKind::Directory);
  auto entries = platform::ReadDirectory(**directory);
  ASSERT_TRUE(entries) << platform::ErrorText(entries.error());
  EXPECT_EQ(SortedNames(*entries), (std::vector<std::string>{"page.html", "sub/"}));
  // A slash at the end must not hide the folder's name: the last real element is what counts.
  own_name = platform::OwnName(**directory, "web", deep.substr(3) + "/");
  ASSERT_TRUE(own_name) << platform::ErrorText(own_name.error());
  EXPECT_EQ(*own_name, deep.substr(deep.rfind('/') + 1));
}

#ifdef _WIN32
TEST(CompareNames, SameNamesButForCaseOnly) {
  // final_path is the name the system gives for an open file, opened_by the path it was asked for.
  // differing is the start of opened_by up to the last element that does not match, and own is the
  // last element of final_path, empty if that one did not match.
  struct Case {
    std::wstring final_path;
    std::wstring opened_by;
    std::wstring differing;
    std::wstring own;
  };
  const std::wstring notes = L"\\work\\web\\css\\releasenotes.htmlx";
  // Elements are matched from the end backwards, since final_path may have more in front. For
  // \web\trail.\site.css and /TRAIL~1/site.css the last names agree, so own is "site.css", and
  // "/TRAIL~1" is reported as differing. Case is ignored character by character: the accented
  // capitals match their small letters, but "SS" does not match the single sharp s.
  const Case cases[] = {
      {notes, L"/css/releasenotes.htmlx", L"", L"releasenotes.htmlx"},
      {notes, L"/CSS/ReleaseNotes.HTMLX", L"", L"releasenotes.htmlx"},
      {notes, L"css//releasenotes.htmlx/", L"", L"releasenotes.htmlx"},
      {notes, L"/work/web/css/releasenotes.htmlx", L"", L"releasenotes.htmlx"},
      {notes, L"", L"", L""},
      {L"\\web\\\u00e9t\u00e9.html", L"/\u00c9T\u00c9.HTML", L"", L"\u00e9t\u00e9.html"},
      // Short names and other aliases, last or on the way.
      {notes, L"/css/RELEAS~1.HTM", L"/css/RELEAS~1.HTM", L""},
      {notes, L"/css/RELE~RB0.HTM/", L"/css/RELE~RB0.HTM", L""},
      {L"\\web\\trail.\\site.css", L"/TRAIL~1/site.css", L"/TRAIL~1", L"site.css"},
      {L"\\web\\index.html", L"/INDE~P2W.HTM", L"/INDE~P2W.HTM", L""},
      {notes, L"/css/releasenotes.html", L"/css/releasenotes.html", L""},
      {L"\\web\\stra\u00dfe.html", L"/STRASSE.HTML", L"/STRASSE.HTML", L""},
      // Links resolved to names of their targets, a folder or the file.
      {L"\\assets\\site.css", L"/css/site.css", L"/css", L"site.css"},
      {L"\\site.css", L"/a/css/site.css", L"/a/css", L"site.css"},
      {L"\\art\\brand.svg", L"/image/logo.svg", L"/image/logo.svg", L""},
  };
  for (const Case& c : cases) {
    // Traces the index of the row, because the wide strings do not go into a trace as they are.
    SCOPED_TRACE(std::to_string(&c - cases));
    platform::NameComparison comparison = platform::CompareNames(c.final_path, c.opened_by);
    EXPECT_EQ(std::wstring(comparison.differing), c.differing);
    EXPECT_EQ(std::wstring(comparison.own), c.own);
  }
}

TEST_F(FileNames, AnotherCaseKeepsTheOwnNameAShortNameHasNone) {
  std::filesystem::create_directories("web/css");
  std::ofstream("web/css/releasenotes.htmlx", std::ios::binary) << "<script>";
  auto file = platform::File::Open("web/CSS/ReleaseNotes.HTMLX");
  ASSERT_TRUE(file) << platform::ErrorText(file.error());
  auto own_name = platform::OwnName(**file, "web", "/CSS/ReleaseNotes.HTMLX");
  ASSERT_TRUE(own_name) << platform::ErrorText(own_name.error());
  // The name as it was created, not as it was asked for.
  EXPECT_EQ(*own_name, "releasenotes.htmlx");

  std::array<wchar_t, MAX_PATH> short_path{};
  DWORD length = ::GetShortPathNameW(L"web\\css\\releasenotes.htmlx", short_path.data(),
                                     static_cast<DWORD>(short_path.size()));
  ASSERT_GT(length, 0u);
  // On success the length does not count the closing zero, so the string ends with the last
  // character of the path.
  std::wstring short_name(short_path.data(), length);
  short_name = short_name.substr(short_name.rfind(L'\\') + 1);
  // A volume may keep no short names; the call then gives the long name back and there is no alias
  // to test.
  if (short_name == L"releasenotes.htmlx") GTEST_SKIP() << "no short names here";
  std::string alias = "web/css/";
  // Narrowing by a cast is enough here, as the short form of this name is plain ASCII.
  for (wchar_t c : short_name) alias += static_cast<char>(c);
  auto by_alias = platform::File::Open(alias);
  ASSERT_TRUE(by_alias) << alias << ": " << platform::ErrorText(by_alias.error());
  own_name = platform::OwnName(**by_alias, "web", alias.substr(3));
  ASSERT_TRUE(own_name) << platform::ErrorText(own_name.error());
  // The call succeeds and its value is empty: an alias is an answer of its own, apart from a
  // failed query.
  EXPECT_EQ(*own_name, std::nullopt) << alias;
}

// The query of the program, but for the batch kinds that it refuses as given.
std::vector<FILE_INFO_BY_HANDLE_CLASS> asked_kinds;
// These variables steer RefusingIdBothBatches, which has the signature of the system call and so
// no room for a context. Each round sets both and clears asked_kinds first, or it would see the
// settings of the round before.
DWORD refusal = ERROR_INVALID_PARAMETER;
bool refuse_every_kind = false;

// Stands in for GetFileInformationByHandleEx. The kind is recorded before the decision, so refused
// calls are counted too. A refusal looks like the system's own, FALSE with the last error set;
// other kinds go on to the real call.
BOOL WINAPI RefusingIdBothBatches(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer,
                                  DWORD size) {
  asked_kinds.push_back(kind);
  if (refuse_every_kind || kind == FileIdBothDirectoryRestartInfo ||
      kind == FileIdBothDirectoryInfo) {
    ::SetLastError(refusal);
    return FALSE;
  }
  return ::GetFileInformationByHandleEx(handle, kind, buffer, size);
}

TEST_F(FileNames, ListingFallsBackWhereTheFileSystemRefusesTheFirstBatchKind) {
  std::filesystem::create_directories("web/sub");
  // char8_t names make the path read them as UTF-8; plain char would go through the code page on
  // Windows.
  for (const char8_t* name : {u8"web/a.txt", u8"web/\u4E2D.html"})
    std::ofstream(std::filesystem::path(name)) << "x";
  auto directory = platform::File::Open("web");
  ASSERT_TRUE(directory) << platform::ErrorText(directory.error());
  const HANDLE handle = reinterpret_cast<HANDLE>((*directory)->NativeHandle());
  // In sorted order: the bytes of a character outside ASCII compare higher than any ASCII letter,
  // so that name comes last.
  const std::vector<std::string> expected = {"a.txt", "sub/", "\xE4\xB8\xAD.html"};
  auto listed = platform::ReadDirectory(**directory);
  ASSERT_TRUE(listed) << platform::ErrorText(listed.error());
  EXPECT_EQ(SortedNames(*listed), expected);

  for (DWORD code : {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_LEVEL}) {
    SCOPED_TRACE(code);
    asked_kinds.clear();
    refusal = code;
    refuse_every_kind = false;
    // The same handle is listed again and again. This works because a listing begins with a
    // restart kind, which goes back to the first entry.
    auto entries = platform::ReadDirectoryWith(handle, RefusingIdBothBatches);
    ASSERT_TRUE(entries) << platform::ErrorText(entries.error());
    EXPECT_EQ(SortedNames(*entries), expected);
    // The refused query and its replacement make two; further batches may follow. Asserted first
    // because the next lines index into the list.
    ASSERT_GE(asked_kinds.size(), 2u);
    EXPECT_EQ(asked_kinds[0], FileIdBothDirectoryRestartInfo);
    EXPECT_EQ(asked_kinds[1], FileFullDirectoryRestartInfo);
  }

  // Refused both ways, or refused for another reason: an error, no half listing.
  const std::pair<DWORD, bool> failures[] = {{ERROR_INVALID_PARAMETER, true},
                                             {ERROR_ACCESS_DENIED, false}};
  for (auto [code, every_kind] : failures) {
    SCOPED_TRACE(code);
    asked_kinds.clear();
    refusal = code;
    refuse_every_kind = every_kind;
    auto entries = platform::ReadDirectoryWith(handle, RefusingIdBothBatches);
    EXPECT_FALSE(entries.has_value());  // an error, so no entries at all
    // Two queries if the replacement was tried and refused too, but one for access denied, which
    // another kind of batch would not cure.
    EXPECT_EQ(asked_kinds.size(), every_kind ? 2u : 1u);
  }
}
#endif

TEST(Process, FirstArgumentAndWorkingDirectory) {
  const auto style = platform::NativePathStyle();
  std::string first = platform::FirstCommandLineArgument();
  // Holds only while the test program's file name contains "unit_tests".
  EXPECT_NE(first.find("unit_tests"), std::string::npos) << first;
  auto working_directory = platform::WorkingDirectory();
  ASSERT_TRUE(working_directory) << working_directory.error().message;
  EXPECT_TRUE(platform::IsAbsolutePath(*working_directory, style)) << *working_directory;
  // Compared as paths, so that a different kind of separator does not matter.
  EXPECT_EQ(std::filesystem::path(*working_directory), std::filesystem::current_path());
}

TEST(Listener, SecondListenerOnABusyPortFails) {
  asio::io_context io;
  platform::TcpAcceptor first(io), second(io);
  // Port 0 lets the system pick a free port, which local_endpoint then tells. OpenListener returns
  // an error code, so false means that it worked.
  ASSERT_FALSE(platform::OpenListener(first, {asio::ip::make_address("127.0.0.1"), 0}));
  const tcp::endpoint taken = first.local_endpoint();
  // The first acceptor is still listening, so the second must get an error and not a share of the
  // port.
  EXPECT_TRUE(platform::OpenListener(second, taken));
}

TEST(Listener, IPv6ListenerAlsoTakesIPv4) {
  asio::io_context io;
  platform::TcpAcceptor acceptor(io);
  auto error = platform::OpenListener(acceptor, {tcp::v6(), 0});
  // A machine without IPv6 cannot show anything here, so the test is skipped and not failed.
  if (error == asio::error::address_family_not_supported) GTEST_SKIP() << "no IPv6 here";
  ASSERT_FALSE(error) << platform::ErrorText(error);
  tcp::socket client(io);
  // An IPv4 client reaches the IPv6 socket only if it is not limited to IPv6.
  client.connect({asio::ip::make_address("127.0.0.1"), acceptor.local_endpoint().port()}, error);
  EXPECT_FALSE(error) << platform::ErrorText(error);
}

TEST(KeepAlive, SwitchedOnForAnAcceptedConnection) {
  asio::io_context io;
  platform::TcpAcceptor acceptor(io);
  ASSERT_FALSE(platform::OpenListener(acceptor, {asio::ip::make_address("127.0.0.1"), 0}));
  tcp::socket client(io);
  // Completes before accept is called, because the system finishes the handshake for a listening
  // socket; one thread is therefore enough.
  client.connect(acceptor.local_endpoint());
  platform::TcpSocket accepted = acceptor.accept();
  platform::EnableKeepAlive(accepted, std::chrono::seconds(180));
  asio::socket_base::keep_alive keep_alive;
  // Read back from the socket itself. Only the switch is checked, not the 180 seconds.
  accepted.get_option(keep_alive);
  EXPECT_TRUE(keep_alive.value());
}

TEST(IsTemporaryAcceptError, OutOfResourcesPassesOtherFailuresDoNot) {
  // temporary is true for failures that can pass by themselves, as when descriptors or buffers are
  // freed or a single client has gone. The others would come back at the next accept on the same
  // socket.
  const struct {
    boost::system::error_code error;
    bool temporary;
  } cases[] = {
      {asio::error::no_descriptors, true},
      {asio::error::no_buffer_space, true},
      {asio::error::connection_aborted, true},
      {asio::error::bad_descriptor, false},
      {asio::error::invalid_argument, false},
      {asio::error::operation_not_supported, false},
      {asio::error::eof, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsTemporaryAcceptError(c.error), c.temporary) << c.error.message();
  }
}

TEST(Cpus, EveryUsableCpuCanHoldAThreadAndNoOtherCan) {
  const std::vector<unsigned> cpus = platform::UsableCpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(cpus.size(), platform::UsableCpuCount());
  EXPECT_TRUE(std::is_sorted(cpus.begin(), cpus.end()));
  // Finds equal neighbours only, which is enough to rule out duplicates because the list is
  // sorted.
  EXPECT_EQ(std::adjacent_find(cpus.begin(), cpus.end()), cpus.end());
  // Pinning stays with the thread that asks for it, so it is done in one that ends here, and later
  // tests can still run on any CPU.
  std::thread([&cpus] {
    for (unsigned cpu : cpus) EXPECT_TRUE(platform::PinCurrentThread(cpu)) << "CPU " << cpu;
    // CPU 1048576, a number taken to lie beyond those of the machine; the call must report
    // failure.
    EXPECT_FALSE(platform::PinCurrentThread(1u << 20));
  }).join();
}

}  // namespace
