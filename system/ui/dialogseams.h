// Answering the message box and the file dialog without a person.
//
// The window's control surface (QtControlSurface) asks here before it shows a
// modal box. A test queues answers; each ShowMessage or ShowFileDialog takes
// the oldest queued answer of its kind and returns it without showing
// anything. With no answer queued, the real modal box is shown.
//
//   korvessa::SetNextFileName("/tmp/out");    // next save dialog: confirmed
//   korvessa::SetNextFileDialogCancel();      // the one after: cancelled
//   korvessa::SetNextMessageAnswer(0);        // next message box: OK pressed
//   ... run the action (e.g. the export) ...
//   auto boxes = korvessa::TakeShownMessages();  // what the boxes said
//   auto runs = korvessa::TakeFileDialogRuns();  // the settings each dialog had
//
// A confirmed name gets the extension of the chosen file type when it has
// none, as the real dialog does ("/tmp/out" becomes "/tmp/out.xls" for the
// save dialog of the main window, "/tmp/out.xlsx" with its second type). All texts are GBK; every
// function is thread-safe. ClearDialogAnswers() drops queued answers and records (use it in
// TearDown).
#pragma once

#include <vector>

#include "core/text.h"

namespace korvessa {

// The settings of a file dialog component (the window's "通用对话框1").
struct FileDialogSettings {
  bool save = true;
  Text title;             // empty: the platform's default title
  Text fileName;          // initial name; after a confirmed run the chosen path
  Text filter;            // "description|pattern|description|pattern..."
  int filterIndex = 0;    // 0-based; negative counts as 0
  Text initialFolder;     // empty: the platform's default
  Text defaultExtension;  // ".xls"; added to a confirmed name that has none
  bool createPrompt = false;
  bool fileMustExist = false;
  bool overwritePrompt = false;
  bool pathMustExist = false;
  bool noChangeDir = false;
};

struct ShownMessage {
  Text text;
  Text title;  // after the default title was applied
  int style = 0;
};

// `fileType`: the entry of the filter list chosen (from 0); -1 keeps the
// dialog's own.
void SetNextFileName(TextView path, int fileType = -1);
void SetNextFileDialogCancel();
void SetNextMessageAnswer(int button);
// Message boxes answered from the queue, oldest first; the record is emptied.
std::vector<ShownMessage> TakeShownMessages();
// Settings every file dialog answered from the queue started with.
std::vector<FileDialogSettings> TakeFileDialogRuns();
void ClearDialogAnswers();

// Used by the surface: the next queued answer, if any, and its record.
struct FileDialogAnswer {
  bool confirmed = false;
  Text path;
  int fileType = 0;
};
bool TakeFileDialogAnswer(const FileDialogSettings& settings, FileDialogAnswer& answer);
bool TakeMessageAnswer(const ShownMessage& message, int& button);

// The extension the type `index` of a filter ("description|pattern|...")
// stands for when its pattern is a single "*.ext" (".ext"); otherwise
// `defaultExtension`. A confirmed name without an extension gets it, as the
// dialog adds the chosen type's extension.
Text ExtensionOfFileType(TextView filter, int index, TextView defaultExtension);

// The name with the default extension added when its last path component has
// no extension ("out" -> "out.xls"; "out.txt" and an empty extension stay).
Text WithDefaultExtension(TextView name, TextView defaultExtension);

}  // namespace korvessa
