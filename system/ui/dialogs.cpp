/*
 * Shows Qt message boxes and file dialogs for GBK texts and paths. A message style packs three
 * choices into nibbles: the lowest picks the button set, the next the icon, and the third the
 * default button; RunMessageBox turns the pressed button into that button's fixed result code.
 * RunFileDialog turns the settings' "description|pattern" filter text into Qt name filters and
 * writes the chosen path and filter index back into the settings. Paths pass to and from Qt
 * through the native byte form. Both functions first ask TakeMessageAnswer or
 * TakeFileDialogAnswer, and show nothing when that call supplies an answer.
 */
#include "system/ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <optional>

#include "system/nativepath.h"
#include "system/ui/gbkstring.h"
#include "system/ui/ui_texts.h"

namespace korvessa {
namespace {

// Ties a Qt standard button to the label shown on it and the number RunMessageBox returns when it
// is pressed.
struct BoxButton {
  QMessageBox::StandardButton standard;
  TextView label;
  int result;
};

constexpr BoxButton kOk{QMessageBox::Ok, ui_texts::kButtonOk, 0};
constexpr BoxButton kCancel{QMessageBox::Cancel, ui_texts::kButtonCancel, 1};
constexpr BoxButton kAbort{QMessageBox::Abort, ui_texts::kButtonAbort, 2};
constexpr BoxButton kRetry{QMessageBox::Retry, ui_texts::kButtonRetry, 3};
constexpr BoxButton kIgnore{QMessageBox::Ignore, ui_texts::kButtonIgnore, 4};
constexpr BoxButton kYes{QMessageBox::Yes, ui_texts::kButtonYes, 5};
constexpr BoxButton kNo{QMessageBox::No, ui_texts::kButtonNo, 6};
// Qt has no "try again" and "continue"; two other standard buttons stand in.
constexpr BoxButton kTryAgain{QMessageBox::RestoreDefaults, ui_texts::kButtonTryAgain, 9};
constexpr BoxButton kContinue{QMessageBox::Apply, ui_texts::kButtonContinue, 10};

// Only the low four bits count, and any value outside 1 to 6 gives a lone OK. For example, style
// 0x134 gives {Yes, No}.
std::vector<BoxButton> ButtonsOf(int style) {
  switch (style & 0xF) {
    case 1:
      return {kOk, kCancel};
    case 2:
      return {kAbort, kRetry, kIgnore};
    case 3:
      return {kYes, kNo, kCancel};
    case 4:
      return {kYes, kNo};
    case 5:
      return {kRetry, kCancel};
    case 6:
      return {kCancel, kTryAgain, kContinue};
    default:
      return {kOk};
  }
}

// Bits 4 to 7; style 0x134 gives 0x30, a warning icon.
QMessageBox::Icon IconOf(int style) {
  switch (style & 0xF0) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// GBK line ends "\r\n" would otherwise show as two breaks.
QString ForDisplay(TextView text) {
  QString shown = GbkToQString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

// Native file names and GBK paths, through the file layer's exact mapping.
QString PathToQString(TextView gbkPath) {
  // A path that is not valid GBK still gets shown, converted as plain text.
  std::optional<std::string> native = NativePath(gbkPath);
  if (!native) return GbkToQString(gbkPath);
  return QFile::decodeName(QByteArray::fromStdString(*native));
}

// The inverse of PathToQString: Qt's local 8-bit form is the native name, and its GBK form escapes
// bytes GBK cannot hold.
Text PathFromQString(const QString& path) {
  return GbkPathFromNative(QFile::encodeName(path).toStdString());
}

// The save dialog refuses a name in a folder that does not exist when the
// settings ask for it, as the platform's own dialog does.
class CheckingFileDialog : public QFileDialog {
 public:
  CheckingFileDialog(QWidget* parent, bool pathMustExist)
      : QFileDialog(parent), pathMustExist_(pathMustExist) {}

  // A folder chosen as a whole passes; a file name whose parent folder is missing keeps the dialog
  // open after the warning.
  void accept() override {
    QStringList files = selectedFiles();
    if (pathMustExist_ && !files.isEmpty()) {
      QFileInfo chosen(files.first());
      if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
        QMessageBox::warning(this, windowTitle(), ForDisplay(ui_texts::kFolderMissing));
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  bool pathMustExist_;
};

}  // namespace

int RunMessageBox(QWidget* parent, TextView text, int style, TextView title) {
  // An empty title falls back to the default one.
  ShownMessage message{Text(text),
                       title.empty() ? Text(ui_texts::kDefaultMessageTitle) : Text(title), style};
  int answer = 0;
  if (TakeMessageAnswer(message, answer)) return answer;

  const std::vector<BoxButton> buttons = ButtonsOf(style);
  QMessageBox box(IconOf(style), ForDisplay(message.title), ForDisplay(text), QMessageBox::NoButton,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  for (const BoxButton& b : buttons) {
    box.addButton(b.standard)->setText(ForDisplay(b.label));
  }
  // Bits 8 to 11 index the button list; 0x134 gives 1, so No is the default. An index past the end
  // falls back to the first button.
  size_t defaultIndex = static_cast<size_t>((style >> 8) & 0xF);
  box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0].standard);
  // Escape answers Cancel where there is one, and the only button of a one-button box.
  for (const BoxButton& b : buttons) {
    if (b.standard == QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
  }
  if (buttons.size() == 1) box.setEscapeButton(buttons.front().standard);

  const int pressed = box.exec();
  for (const BoxButton& b : buttons) {
    if (pressed == b.standard) return b.result;
  }
  // Closed without a button (the program is ending): the escape answer.
  for (const BoxButton& b : buttons) {
    if (b.standard == QMessageBox::Cancel) return b.result;
  }
  return buttons.front().result;
}

// The filter alternates descriptions and patterns: "Text|*.txt;*.log" gives "Text (*.txt *.log)".
// A description without a pattern, or equal to it, is shown alone, and an empty pair is skipped.
QStringList FileDialogNameFilters(TextView filter) {
  QStringList parts = GbkToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i];
    const QString pattern = i + 1 < parts.size() ? parts[i + 1] : QString();
    if (description.isEmpty() && pattern.isEmpty()) continue;
    if (pattern.isEmpty() || pattern == description) {
      filters << description;
    } else {
      QString patterns = pattern;
      patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
      filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
  }
  return filters;
}

bool RunFileDialog(QWidget* parent, FileDialogSettings& settings) {
  FileDialogAnswer answer;
  // A supplied answer updates the settings only when it was confirmed, as a shown dialog does.
  if (TakeFileDialogAnswer(settings, answer)) {
    if (answer.confirmed) {
      settings.fileName = answer.path;
      settings.filterIndex = answer.fileType;
    }
    return answer.confirmed;
  }

  CheckingFileDialog dialog(parent, settings.pathMustExist);
  dialog.setAcceptMode(settings.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Only an open dialog can demand an existing file; a save dialog leaves that check to
  // CheckingFileDialog.
  dialog.setFileMode(!settings.save && settings.fileMustExist ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.overwritePrompt);
  if (!settings.title.empty()) dialog.setWindowTitle(GbkToQString(settings.title));
  if (!settings.initialFolder.empty()) dialog.setDirectory(PathToQString(settings.initialFolder));
  const QStringList filters = FileDialogNameFilters(settings.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // A negative or too large filter index selects the first filter.
    int index = std::max(settings.filterIndex, 0);
    dialog.selectNameFilter(filters.value(index < filters.size() ? index : 0));
  }
  // A name typed without an extension gets the chosen type's.
  const auto suffixOf = [&settings](int type) {
    QString suffix = GbkToQString(
        ExtensionOfFileType(settings.filter, std::max(type, 0), settings.defaultExtension));
    if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    return suffix;
  };
  if (!settings.defaultExtension.empty()) {
    dialog.setDefaultSuffix(suffixOf(settings.filterIndex));
    // Qt's default suffix is fixed once, so it is reset on every filter change. An unknown filter
    // name gives index -1, which suffixOf treats as 0.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &filters, &suffixOf](const QString& filter) {
                       dialog.setDefaultSuffix(suffixOf(static_cast<int>(filters.indexOf(filter))));
                     });
  }
  if (!settings.fileName.empty()) dialog.selectFile(PathToQString(settings.fileName));

  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  // cleanPath drops "." and ".." parts and duplicate separators before the path is turned back to
  // GBK.
  settings.fileName = PathFromQString(QDir::cleanPath(chosen.first()));
  if (!filters.isEmpty()) {
    // indexOf gives -1 when the selected filter is not in the list; that is stored as 0.
    settings.filterIndex =
        std::max(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
  }
  return true;
}

}  // namespace korvessa
