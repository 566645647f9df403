/*
 * Runs literal byte strings through two configuration helpers: one must object to the UTF-16
 * samples alone, the other must give keys short, distinct forms.
 */
#include <string>

#include <gtest/gtest.h>

#include "sandbox/config_check.hpp"

TEST(SandboxConfig, Utf16IsRefusedUtf8IsNot) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one.
  for (std::string bytes : {"\xff\xfe[\0u\0"s, "\xfe\xff\0[\0u"s, "[\0u\0s\0e\0r\0]\0"s, "a\0"s})
    EXPECT_TRUE(sandbox::EncodingProblem(bytes)) << bytes;
  for (std::string bytes : {""s, "[user]\nappid = a\n"s, "\xef\xbb\xbf[user]\n"s, "\xff\xff"s})
    EXPECT_FALSE(sandbox::EncodingProblem(bytes)) << bytes;
}

TEST(SandboxConfig, FingerprintHidesTheKeyButTellsKeysApart) {
  // printf '%s' demo-secret-key-change-me | md5sum
  EXPECT_EQ(sandbox::KeyFingerprint("demo-secret-key-change-me"), "md5:c352f09b (25 bytes)");
  EXPECT_NE(sandbox::KeyFingerprint("key-1"), sandbox::KeyFingerprint("key-2"));
}
