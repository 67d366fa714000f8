// The conversion between GBK texts and the widgets' Unicode strings.
#include "system/ui/gbkstring.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

namespace korvessa {
namespace {

TEST(GbkString, KnownCharactersConvertBothWays) {
  const struct {
    const char* gbk;
    const char16_t* unicode;
  } cases[] = {
      {"", u""},
      {"abc 123", u"abc 123"},
      {"\xB1\xE0\xBA\xC5", u"编号"},
      {"\xD0\xC5\xCF\xA2\xA3\xBA", u"信息："},
      {"\xA1\xA1", u"\u3000"},  // full-width space
      {"\x80", u"\u20AC"},      // euro sign of code page 936
      {"\xAA\xA1", u"\uE000"},  // user-defined area: private use
      {"\xFF", u"\uF8F5"},
      {"\x95\x5C\x81\x5C", u"昞乗"},  // second bytes equal to the backslash
      {"\xA2\xD9\xA2\xDD", u"①⑤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gbk);
    const QString unicode = QString::fromUtf16(c.unicode);
    EXPECT_EQ(GbkToQString(c.gbk), unicode);
    EXPECT_EQ(QStringToGbk(unicode), c.gbk);
  }
}

TEST(GbkString, TextsSurviveARoundTripThroughWidgets) {
  const Text texts[] = {
      "Korvessa \xBD\xF1\xCC\xEC\xB7\xC3\xCE\xCA\xA3\xBA"
      "12",  // 今天访问：12
      "\xB1\xA6\xB1\xB4\xD7\xAA\xBB\xBB\xB9\xD8\xBC\xFC\xB4\xCA\xB4\xE6\xB7\xC5",
      "\x80\xA1\xA1\xFE\x4F",
  };
  QLabel label;
  QPlainTextEdit edit;
  for (const Text& text : texts) {
    SCOPED_TRACE(text);
    label.setText(GbkToQString(text));
    EXPECT_EQ(QStringToGbk(label.text()), text);
    edit.setPlainText(GbkToQString(text));
    EXPECT_EQ(QStringToGbk(edit.toPlainText()), text);
  }
}

TEST(GbkString, WhatGbkCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(QStringToGbk(QString::fromUtf16(u"a\u0E01b")), "a?b");
  // A lead byte without its second byte is not lost silently either.
  const QString broken = GbkToQString("ab\xB1");
  EXPECT_EQ(broken.left(2), QStringLiteral("ab"));
  EXPECT_EQ(broken.size(), 3);
}

}  // namespace
}  // namespace korvessa
