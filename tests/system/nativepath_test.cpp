#include "system/nativepath.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "system/files.h"
#include "tests/support/tempfolder.h"

namespace korvessa {
namespace {

TEST(NativePath, RepresentableNamesArePlainGbk) {
  struct Case {
    std::string native;
    Text gbk;
  } cases[] = {
      {"/srv/a.txt", "/srv/a.txt"},
      {"/srv/报告.txt", "/srv/\xB1\xA8\xB8\xE6.txt"},
      {"乗", "\x81\x5C"},
      {"€", "\x80"},
      {"\xEE\x80\x80", "\xAA\xA1"},  // U+E000, the first user-defined GBK place
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkPathFromNative(c.native), c.gbk) << c.native;
    EXPECT_EQ(NativePath(c.gbk), c.native) << c.native;
  }
}

TEST(NativePath, BothSeparatorsBecomeSlashes) {
  EXPECT_EQ(NativePath("C:\\tools/\xB1\xA8\xB8\xE6\\a.txt"), "C:/tools/报告/a.txt");
  // The 0x5C inside a double-byte character is not a separator.
  EXPECT_EQ(NativePath("d\\\x81\x5C\\x"), "d/乗/x");
  // 0x80 (the euro sign) is a character of its own: the "\" after it is one.
  EXPECT_EQ(NativePath("d\\\x80\\x"), "d/€/x");
}

// Names that GBK cannot hold exactly get escapes, and come back byte for byte.
TEST(NativePath, UnrepresentableNamesRoundTrip) {
  const std::string names[] = {
      "😀报告.txt",          // outside GBK, beside GBK characters
      "\xC3\x28.txt",       // not UTF-8
      "\xFF\xFE.txt",       // bytes never valid in UTF-8
      "a\\b.txt",           // a literal backslash is no separator in a name
      "・.txt",             // U+30FB, not in the GBK table
      "\xE4\xB9",           // a cut-off character at the end
      "\xF4\x90\x80\x80x",  // above U+10FFFF
      "\xED\xA0\x80",       // a surrogate
      "\xEF\xA3\xB5.txt",   // U+F8F5, whose GBK form would be the escape byte
      "a\xE2\x80\x8B.txt",  // U+200B, which a converter may drop silently
  };
  std::set<Text> seen;
  for (const std::string& native : names) {
    Text gbk = GbkPathFromNative(native);
    EXPECT_NE(gbk.find(kNativeByteEscape), Text::npos) << native;
    EXPECT_EQ(NativePath(gbk), native) << native;
    EXPECT_TRUE(seen.insert(gbk).second) << native;
  }
  EXPECT_EQ(GbkPathFromNative("😀报告.txt"),
            "\xFF"
            "F0\xFF"
            "9F\xFF"
            "98\xFF"
            "80\xB1\xA8\xB8\xE6.txt");
}

TEST(NativePath, InvalidGbkHasNoNativeForm) {
  const Text texts[] = {
      "a\x81",  // dangling lead byte
      "\xFF",   // escape without digits
      "\xFF"
      "4",  // escape cut short
      "\xFF"
      "zz",  // escape with non-hex digits
      "\xFF"
      "4a",             // lower-case digits are never written
      "\x81\x30",       // not a GBK character
      Text("a\0b", 3),  // a zero byte
  };
  for (const Text& text : texts) EXPECT_FALSE(NativePath(text).has_value()) << text;
}

TEST(NativePath, UnrepresentableFileIsListedAndRead) {
  testing::TempFolder dir;
  dir.File("😀 report.txt", "emoji");
  dir.File("\xC3\x28.txt", "latin1");
  dir.File("plain.txt", "plain");
  std::set<std::string> contents;
  FileSearch search = NoFileSearch();
  for (Text name = NextFileName(dir.Gbk() + "\\*.txt", search); !name.empty();
       name = NextFileName({}, search)) {
    contents.insert(ReadWholeFile(dir.Gbk() + "\\" + name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"emoji", "latin1", "plain"}));
}

}  // namespace
}  // namespace korvessa
