// The message box and the file dialog, shown for real and answered by
// clicking, and the helpers around them.
#include "system/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "system/ui/gbkstring.h"

namespace korvessa {
namespace {

// The cases show that an extension is added only when the last path component has no dot. A dot in
// a folder name such as "a.b" does not count, and a missing leading dot is supplied. An empty
// extension, or a name that ends in a separator, leaves the name as it is.
TEST(WithDefaultExtension, AddsOnlyToANameWithoutExtension) {
  const struct {
    const char* name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/tmp/out", ".xls", "/tmp/out.xls"},
      {"/tmp/out.txt", ".xls", "/tmp/out.txt"},
      {"/tmp/a.b/out", ".xls", "/tmp/a.b/out.xls"},
      {"C:\\data\\out", ".xls", "C:\\data\\out.xls"},
      {"/tmp/out", "xls", "/tmp/out.xls"},
      {"/tmp/out", "", "/tmp/out"},
      {"/tmp/", ".xls", "/tmp/"},
      // 0x5C here is the second byte of a character, not a separator.
      {"/tmp/a.b/\x95\x5C", ".xls", "/tmp/a.b/\x95\x5C.xls"},
      // ...but after 0x80, the euro sign, it is one.
      {"/tmp/a.b\x80\\out", ".xls", "/tmp/a.b\x80\\out.xls"},
  };
  // SCOPED_TRACE labels each failure with the input name, because one EXPECT_EQ serves every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithDefaultExtension(c.name, c.extension), c.expected);
  }
}

// A filter without "|" passes through unchanged. Otherwise each description/pattern pair becomes
// "Description (pattern)", with ";" between patterns turned into spaces, and trailing empty pairs
// ("||") add no entry.
TEST(FileDialogNameFilters, OneEntryPerPair) {
  EXPECT_EQ(FileDialogNameFilters("*.xls"), QStringList{QStringLiteral("*.xls")});
  EXPECT_EQ(FileDialogNameFilters("Text|*.txt|All|*.*||"),
            (QStringList{QStringLiteral("Text (*.txt)"), QStringLiteral("All (*.*)")}));
  EXPECT_EQ(FileDialogNameFilters("Books|*.xls;*.xlsx"),
            QStringList{QStringLiteral("Books (*.xls *.xlsx)")});
  EXPECT_TRUE(FileDialogNameFilters("").isEmpty());
}

// Clicks the button with `label` in the next modal message box and records
// its title.
void ClickInNextBox(const QString& label, QString* title) {
  // The timer fires only once an event loop runs, which is the modal loop that RunMessageBox
  // starts. If no message box is active yet, the lambda schedules itself again. If no button
  // carries the label, done(-1) closes the box so the test cannot hang.
  QTimer::singleShot(0, [label, title] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return ClickInNextBox(label, title);
    *title = box->windowTitle();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == label) return button->click();
    }
    box->done(-1);
  });
}

// Each style offers a set of buttons, and the result is the clicked button's number. For example,
// style 2 with 重试(&R) gives 3, and style 6 with 继续(&C) gives 10. An empty title argument shows the
// title 信息：.
TEST(RunMessageBox, ReturnsThePressedButtonsNumber) {
  const struct {
    int style;
    const char* click;
    int expected;
  } cases[] = {
      {0, "确定", 0},     {0x40, "确定", 0},   {1, "取消", 1},   {2, "中止(&A)", 2},
      {2, "重试(&R)", 3}, {2, "忽略(&I)", 4},  {3, "是(&Y)", 5}, {4, "否(&N)", 6},
      {5, "重试(&R)", 3}, {6, "继续(&C)", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    QString title;
    // The click has to be armed before RunMessageBox is called, because RunMessageBox blocks until
    // the box closes.
    ClickInNextBox(QString::fromUtf8(c.click), &title);
    EXPECT_EQ(RunMessageBox(nullptr, "text", c.style, ""), c.expected);
    EXPECT_EQ(title, QString::fromUtf8("信息："));
  }
}

// The 0x10 style bit gives the critical icon, and the title is passed in as GBK bytes and shown
// converted.
TEST(RunMessageBox, GivenTitleAndIconAreShown) {
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Capturing locals by reference works because RunMessageBox blocks in this scope until the
  // lambda has clicked.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    box->buttons().first()->click();
  });
  RunMessageBox(nullptr, "t", 0x10, "\xB4\xED\xCE\xF3");  // 错误
  EXPECT_EQ(title, QString::fromUtf8("错误"));
  EXPECT_EQ(icon, QMessageBox::Critical);
}

// These settings describe a save dialog with a single "*.xls" filter; the following test checks
// that the dialog opens in AcceptSave mode.
FileDialogSettings SaveSettings() {
  FileDialogSettings s;
  s.fileName = "*.xls";
  s.filter = "*.xls";
  s.defaultExtension = ".xls";
  s.overwritePrompt = true;
  s.pathMustExist = true;
  return s;
}

// The name typed as "export" comes back in settings.fileName as GBK, with ".xls" added.
TEST(RunFileDialog, ConfirmedNameGetsTheDefaultExtension) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QString nameFilter;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    nameFilter = dialog->selectedNameFilter();
    mode = dialog->acceptMode();
    dialog->selectFile(folder.path() + QStringLiteral("/export"));
    static_cast<QDialog*>(dialog)->accept();
  });
  FileDialogSettings settings = SaveSettings();
  EXPECT_TRUE(RunFileDialog(nullptr, settings));
  EXPECT_EQ(GbkToQString(settings.fileName), folder.path() + QStringLiteral("/export.xls"));
  EXPECT_EQ(nameFilter, QStringLiteral("*.xls"));
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
}

// The main window's two types: the text first, then the workbook. Choosing
// the workbook gives a name typed without an extension ".xlsx" and is
// reported in the settings.
TEST(RunFileDialog, TheChosenTypeAndItsExtension) {
  EXPECT_EQ(FileDialogNameFilters("*.xls|*.xls|Excel \xB9\xA4\xD7\xF7\xB2\xBE|*.xlsx"),
            (QStringList{QStringLiteral("*.xls"), QString::fromUtf8("Excel 工作簿 (*.xlsx)")}));
  // For each type index, the name comes back with that filter's extension, and filterIndex reports
  // the index.
  for (const int type : {0, 1}) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      ASSERT_NE(types, nullptr);
      // As a person picks the type from the list.
      types->setCurrentIndex(type);
      // setCurrentIndex alone does not emit activated or textActivated, which a real pick by a
      // user would emit.
      emit types->activated(type);
      emit types->textActivated(types->currentText());
      dialog->selectFile(folder.path() + QStringLiteral("/export"));
      static_cast<QDialog*>(dialog)->accept();
    });
    FileDialogSettings settings = SaveSettings();
    settings.filter = "*.xls|*.xls|Excel \xB9\xA4\xD7\xF7\xB2\xBE|*.xlsx";
    EXPECT_TRUE(RunFileDialog(nullptr, settings));
    EXPECT_EQ(GbkToQString(settings.fileName),
              folder.path() +
                  (type == 0 ? QStringLiteral("/export.xls") : QStringLiteral("/export.xlsx")));
    EXPECT_EQ(settings.filterIndex, type);
  }
}

// The inner timer is queued before accept, so it runs inside the warning box's modal loop and
// closes that box. The following reject then makes RunFileDialog return false, and fileName keeps
// "*.xls".
TEST(RunFileDialog, CancelAndMissingFolderLeaveTheNameAlone) {
  bool warned = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QStringLiteral("/no/such/folder/export.xls"));
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warned = true;
        box->done(0);
      }
    });
    static_cast<QDialog*>(dialog)->accept();  // refused: the folder does not exist
    // A dialog that is still visible shows that accept was refused while pathMustExist is set.
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
  });
  FileDialogSettings settings = SaveSettings();
  EXPECT_FALSE(RunFileDialog(nullptr, settings));
  EXPECT_TRUE(warned);
  EXPECT_EQ(settings.fileName, "*.xls");
}

}  // namespace
}  // namespace korvessa
