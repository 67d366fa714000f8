// Copied rows on a real X clipboard: xclip, another X client, reads what
// Ctrl+C put there. Runs on the xcb platform under xvfb-run.
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "app/keywordtableview.h"
#include "core/tablerows.h"
#include "system/controls.h"
#include "tests/app/windowfixture.h"

namespace korvessa::testing {
namespace {

class Rows final : public TableRows {
 public:
  std::size_t RowCount() const override { return rows.size(); }
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    out += rows[row][column];
  }
  std::vector<std::vector<Text>> rows;
};

// What xclip reads from the clipboard; the window thread keeps answering
// meanwhile, as the clipboard's owner must.
std::string ReadClipboardWithXclip() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  EXPECT_TRUE(PumpUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  return xclip.readAllStandardOutput().toStdString();
}

using ClipboardX11Test = WindowFixture;

TEST_F(ClipboardX11Test, CopiedRowsReachOtherProgramsAsTabText) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  auto rows = std::make_shared<Rows>();
  rows->rows = {{"1", "\xD6\xD0", "1,200", "3", "3", "59.8", "0.25"},  // 中
                {"2", "abc", "15", "0", "0", "0", "0.00%"}};
  surface->PostListTable(kTable, rows);
  auto* table = Control<KeywordTableView>("超级列表框1");
  table->setFocus();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(1, 2)).center());
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ReadClipboardWithXclip(), "2\tabc\t15\t0\t0\t0\t0.00%\n");

  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ReadClipboardWithXclip(),
            "编号\t关键词\t访客\t支付买家\t支付件数\t支付金额\t支付转化率\n"
            "1\t中\t1,200\t3\t3\t59.8\t0.25\n"
            "2\tabc\t15\t0\t0\t0\t0.00%\n");
}

}  // namespace
}  // namespace korvessa::testing
