// The program's one window: five action buttons, the progress bar with its
// label, the file-list box and the keyword table, each under its stored name.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

namespace korvessa {

// What each button runs; the defaults are the program's actions (button ④
// starts the merge on a new thread and returns at once).
struct ButtonActions {
  std::function<void()> openWorkingFolder;       // "按钮3" ①
  std::function<void()> openConversionTemplate;  // "按钮5" ②
  std::function<void()> refreshReportFileList;   // "按钮2" ③
  std::function<void()> startMerge;              // "按钮1" ④
  std::function<void()> exportToFile;            // "按钮4" ⑤
};
ButtonActions ProgramButtonActions();

// The client area holds the layout (the table ends at 800, 560) with the
// same margin right and below as left; with a thin fixed frame (3 px borders,
// a 26 px title bar) the outer size is 814 x 597.
inline constexpr int kClientWidth = 808;
inline constexpr int kClientHeight = 568;
inline constexpr int kOuterWidth = 814;
inline constexpr int kOuterHeight = 597;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(ButtonActions actions = ProgramButtonActions());

  // Runs once, on the window thread, when the window has closed: by its close
  // button, the Esc key, the platform's close keystroke or CloseMainWindow.
  void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

  // Places the window at the centre of its screen, by its outer size.
  void MoveToScreenCentre();

  // Report files dropped on the window (local paths, UTF-16): each is copied
  // into the working folder, asking before a file of the same name there is
  // replaced; then the folder is listed as button ③ lists it. Folders and
  // other files are refused with a short message.
  void AddDroppedFiles(const QStringList& paths);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  ButtonActions actions_;
  std::function<void()> onClosed_;
  bool closed_ = false;
};

}  // namespace korvessa
