#include <gtest/gtest.h>

#include "app/md5.hpp"

TEST(GetMd5String, KnownDigests) {
  EXPECT_EQ(GetMd5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetMd5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
}
