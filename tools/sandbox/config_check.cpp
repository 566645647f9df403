/*
 * Loads the merchant's credentials and explains in plain words why a file yields none.
 * LoadCredentials first examines the raw bytes for UTF-16, then has Config parse the same path,
 * and last checks that both values are there. The order matters: a UTF-16 file would otherwise be
 * reported as merely lacking its appid and appkey.
 */
#include "sandbox/config_check.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/Conf.hpp"
#include "sandbox/payment.hpp"

namespace sandbox {
namespace {

std::string AbsoluteName(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), error);
  if (error) return path;
  // u8string yields char8_t text, which is copied byte by byte into a std::string.
  const std::u8string name = absolute.lexically_normal().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

std::optional<text::Failure> EncodingProblem(std::string_view bytes) {
  const bool byte_order_mark = bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff");
  // UTF-16 without a mark shows itself by NUL bytes: "[" is stored as 5B 00 or 00 5B.
  if (!byte_order_mark && bytes.find('\0') == std::string_view::npos) return std::nullopt;
  return text::Failure{
      std::string(byte_order_mark ? "starts with a UTF-16 byte-order mark" : "holds NUL bytes") +
      ": it was saved as UTF-16 (Notepad's \"Unicode\"), and paydesk reads UTF-8 only, so it "
      "would find no appid or appkey in it. Save it as UTF-8 (Notepad: File > Save As, "
      "Encoding: UTF-8) and start again"};
}

text::Result<Credentials> LoadCredentials(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  // A file that cannot be opened is left to InitConfig below.
  if (file) {
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (auto problem = EncodingProblem(bytes)) {
      return text::Failure{AbsoluteName(path) + " " + problem->message};
    }
  }
  Config config;
  config.InitConfig(path);
  Credentials credentials{config.Read("user", "appid"), config.Read("user", "appkey")};
  std::string missing;
  if (credentials.appid.empty()) missing = "appid";
  // With both empty, missing becomes "appid and no appkey", so that the message reads "no appid
  // and no appkey in section [user]".
  if (credentials.appkey.empty()) missing += missing.empty() ? "appkey" : " and no appkey";
  if (!missing.empty()) {
    return text::Failure{
        "no " + missing + " in section [user] of " + AbsoluteName(path) +
        ": write them under a line [user], as \"appid = ...\" and \"appkey = ...\" with the "
        "values the payment platform gave you (the same file paydesk reads), and start again"};
  }
  return credentials;
}

std::string KeyFingerprint(std::string_view appkey) {
  // Eight hex digits are 32 bits of the digest: enough to tell two copies apart, though not proof
  // that they are equal.
  return "md5:" + Md5Hex(appkey).substr(0, 8) + " (" + std::to_string(appkey.size()) + " bytes)";
}

std::string ConfigReport(const std::string& path, const Credentials& credentials) {
  return "config file: " + AbsoluteName(path) + "\nappid: \"" + credentials.appid +
         "\"\nappkey fingerprint: " + KeyFingerprint(credentials.appkey);
}

}  // namespace sandbox
