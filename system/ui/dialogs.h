// The modal message box and the file dialog, shown on the window thread.
//
// Both first ask the answer queue of system/ui/dialogseams.h; only when it
// holds nothing is a real modal box shown.
#pragma once

#include <QObject>
#include <QStringList>

#include "core/text.h"
#include "system/ui/dialogseams.h"

class QWidget;

namespace korvessa {

// Message-box styles as the program writes them: the low four bits choose the
// buttons (0 OK, 1 OK Cancel, 2 Abort Retry Ignore, 3 Yes No Cancel, 4 Yes No,
// 5 Retry Cancel, 6 Cancel Try-again Continue), 0x10/0x20/0x30/0x40 the icon
// (error, question, warning, information), 0x100/0x200/0x300 the default
// button. Returns the pressed button: OK 0, Cancel 1, Abort 2, Retry 3,
// Ignore 4, Yes 5, No 6, Try again 9, Continue 10. An empty title means
// "信息：". The box is modal for the whole program.
int RunMessageBox(QWidget* parent, TextView text, int style, TextView title);

// The window's non-visual file dialog component; found by its object name.
class FileDialogComponent : public QObject {
  Q_OBJECT

 public:
  explicit FileDialogComponent(FileDialogSettings settings, QObject* parent = nullptr)
      : QObject(parent), settings_(std::move(settings)) {}
  const FileDialogSettings& Settings() const { return settings_; }
  FileDialogSettings& Settings() { return settings_; }

 private:
  FileDialogSettings settings_;
};

// Runs the dialog; on confirmation the chosen full path replaces
// settings.fileName and the result is true. On cancel nothing changes.
bool RunFileDialog(QWidget* parent, FileDialogSettings& settings);

// The dialog's filter list from "description|pattern|...": one entry per pair,
// shown by its description and its patterns; an entry without a pattern, or
// whose pattern is its description, shows and filters by its description (so
// "*.xls" alone, and "*.xls|*.xls", list .xls files under "*.xls").
QStringList FileDialogNameFilters(TextView filter);

}  // namespace korvessa
