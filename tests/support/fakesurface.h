// A ControlSurface for tests that keeps in memory what the program shows:
// the texts of the controls, the label's texts in order, the progress bar,
// the table's rows and the messages; it answers the save dialog as told and
// counts event pumps, letting a test act when the program pumps.
//
// Every operation may come from any thread. `texts` and `pumps` are plain
// fields for tests that read them while no other thread runs.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/nullsurface.h"

namespace korvessa::testing {

// GBK names of the controls the merge and the export use, and texts the
// tests look for.
inline constexpr std::string_view kTableName =
    "\xB3\xAC\xBC\xB6\xC1\xD0\xB1\xED\xBF\xF2"
    "1";
inline constexpr std::string_view kLabelName =
    "\xCD\xB8\xC3\xF7\xB1\xEA\xC7\xA9"
    "1";
inline constexpr std::string_view kBarName =
    "\xBD\xF8\xB6\xC8\xCC\xF5"
    "1";
inline constexpr std::string_view kDialogName =
    "\xCD\xA8\xD3\xC3\xB6\xD4\xBB\xB0\xBF\xF2"
    "1";
inline constexpr std::string_view kMergeDone = "\xB4\xA6\xC0\xED\xCD\xEA\xB1\xCF";   // 处理完毕
inline constexpr std::string_view kExportDone = "\xD5\xFB\xBA\xCF\xCD\xEA\xB1\xCF";  // 整合完毕
inline constexpr std::string_view kExportOk = "\xB5\xBC\xB3\xF6\xB3\xC9\xB9\xA6";    // 导出成功
inline constexpr std::string_view kExportFailed = "\xB5\xBC\xB3\xF6\xCA\xA7\xB0\xDC";  // 导出失败
inline const std::vector<std::string> kTitles = {
    "\xB1\xE0\xBA\xC5",                           // 编号
    "\xB9\xD8\xBC\xFC\xB4\xCA",                   // 关键词
    "\xB7\xC3\xBF\xCD",                           // 访客
    "\xD6\xA7\xB8\xB6\xC2\xF2\xBC\xD2",           // 支付买家
    "\xD6\xA7\xB8\xB6\xBC\xFE\xCA\xFD",           // 支付件数
    "\xD6\xA7\xB8\xB6\xBD\xF0\xB6\xEE",           // 支付金额
    "\xD6\xA7\xB8\xB6\xD7\xAA\xBB\xAF\xC2\xCA"};  // 支付转化率

class FakeSurface : public NullSurface {
 public:
  // The last text set in each control, with what edits appended.
  std::map<Text, Text, std::less<>> texts;
  // Event pumps so far; onPump runs at each, outside the surface's lock.
  int pumps = 0;
  std::function<void()> onPump;
  // Runs before a text is set, outside the lock: lets a test hold the merge
  // thread at a chosen point.
  std::function<void(TextView control, TextView text)> beforeSetText;

  void SetControlText(TextView control, TextView text) override {
    if (beforeSetText) beforeSetText(control, text);
    std::lock_guard lock(mutex_);
    texts[Text(control)] = text;
    if (control == kLabelName) labels_.emplace_back(text);
  }
  void EditAppend(TextView edit, TextView text) override {
    std::lock_guard lock(mutex_);
    texts[Text(edit)] += text;
  }
  void SetProgressMaximum(TextView bar, int maximum) override {
    std::lock_guard lock(mutex_);
    if (bar == kBarName) maximum_ = std::clamp(maximum, 0, 32767);
  }
  void SetProgressPosition(TextView bar, int position) override {
    std::lock_guard lock(mutex_);
    if (bar == kBarName) position_ = std::clamp(position, 0, 32767);
    ++positionCalls_;
  }
  int GetProgressPosition(TextView) override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  void ListClear(TextView view) override {
    std::lock_guard lock(mutex_);
    if (view == kTableName) rows_.clear();
    rowOrder_.clear();
    ++clearCalls_;
  }
  int ListRowCount(TextView) override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
  }
  int ListInsertRow(TextView, TextView column0) override {
    std::lock_guard lock(mutex_);
    rows_.push_back({Text(column0), "", "", "", "", "", ""});
    return static_cast<int>(rows_.size()) - 1;
  }
  void ListSetCell(TextView, int row, int column, TextView text) override {
    std::lock_guard lock(mutex_);
    rows_.at(row).at(column) = Text(text);
  }
  Text ListGetCell(TextView, int row, int column) override {
    std::lock_guard lock(mutex_);
    return rows_.at(row).at(column);
  }
  int ListColumnCount(TextView) override { return static_cast<int>(kTitles.size()); }
  std::shared_ptr<const TableRows> ListTable(TextView) override {
    std::lock_guard lock(mutex_);
    return std::make_shared<OwnedTextRows>(rows_);
  }
  void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) override {
    std::lock_guard lock(mutex_);
    ++updateCalls_;
    if (view != kTableName) return;
    for (auto& u : updates) {
      if (u.row == static_cast<int>(rows_.size())) {
        rows_.push_back(std::move(u.cells));
      } else if (u.row >= 0 && u.row < static_cast<int>(rows_.size())) {
        rows_[u.row] = std::move(u.cells);
      } else {
        badUpdates_ = true;
      }
    }
  }
  // The handed table is copied at once, as there is no window thread to
  // read it later.
  void PostListTable(TextView view, std::shared_ptr<const TableRows> table) override {
    std::lock_guard lock(mutex_);
    ++tableCalls_;
    if (view != kTableName) return;
    rowOrder_.clear();
    rows_.assign(table ? table->RowCount() : 0, std::vector<Text>(kTitles.size()));
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      for (std::size_t c = 0; c < kTitles.size(); ++c) table->AppendCell(r, c, rows_[r][c]);
    }
  }
  // The order a test set with SetRowOrder, as if the user had sorted the view.
  std::vector<std::size_t> ListRowOrder(TextView view) override {
    std::lock_guard lock(mutex_);
    return view == kTableName ? rowOrder_ : std::vector<std::size_t>();
  }
  Text ListColumnTitle(TextView, int column) override {
    return column >= 0 && column < static_cast<int>(kTitles.size()) ? kTitles[column] : Text();
  }
  int ShowMessage(TextView text, int style, TextView) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(Text(text), style);
    return 0;
  }
  bool ShowFileDialog(TextView dialog) override {
    std::lock_guard lock(mutex_);
    ++dialogRuns_;
    if (dialog != kDialogName || !dialogAnswer_) return false;
    dialogFileName_ = *dialogAnswer_;
    dialogFileType_ = dialogAnswerType_;
    return true;
  }
  int DialogFileType(TextView) override {
    std::lock_guard lock(mutex_);
    return dialogFileType_;
  }
  Text DialogFileName(TextView) override {
    std::lock_guard lock(mutex_);
    return dialogFileName_;
  }
  void PumpEvents() override {
    {
      std::lock_guard lock(mutex_);
      ++pumps;
    }
    if (onPump) onPump();
  }

  // The next dialog run: a chosen path and file type, or nothing for Cancel.
  void AnswerDialog(std::optional<Text> path, int fileType = 0) {
    std::lock_guard lock(mutex_);
    dialogAnswer_ = std::move(path);
    dialogAnswerType_ = fileType;
  }
  void SetRows(std::vector<std::vector<Text>> rows) {
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
  }
  void SetRowOrder(std::vector<std::size_t> order) {
    std::lock_guard lock(mutex_);
    rowOrder_ = std::move(order);
  }

  std::vector<std::vector<Text>> rows() {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  std::vector<Text> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  std::vector<std::pair<Text, int>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int maximum() {
    std::lock_guard lock(mutex_);
    return maximum_;
  }
  int position() { return GetProgressPosition(kBarName); }
  int updateCalls() {
    std::lock_guard lock(mutex_);
    return updateCalls_;
  }
  int clearCalls() {
    std::lock_guard lock(mutex_);
    return clearCalls_;
  }
  int tableCalls() {
    std::lock_guard lock(mutex_);
    return tableCalls_;
  }
  int positionCalls() {
    std::lock_guard lock(mutex_);
    return positionCalls_;
  }
  int dialogRuns() {
    std::lock_guard lock(mutex_);
    return dialogRuns_;
  }
  bool badUpdates() {
    std::lock_guard lock(mutex_);
    return badUpdates_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<Text>> rows_;
  std::vector<std::size_t> rowOrder_;
  std::vector<Text> labels_;
  std::vector<std::pair<Text, int>> messages_;
  int maximum_ = 100;
  int position_ = 0;
  int updateCalls_ = 0;
  int clearCalls_ = 0;
  int tableCalls_ = 0;
  int positionCalls_ = 0;
  int dialogRuns_ = 0;
  bool badUpdates_ = false;
  std::optional<Text> dialogAnswer_;
  Text dialogFileName_ = "*.xls";
  int dialogAnswerType_ = 0;
  int dialogFileType_ = 0;
};

// Installs a fresh FakeSurface for one test and removes it afterwards.
struct InstalledFake {
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  InstalledFake() { InstallControlSurface(surface); }
  ~InstalledFake() { InstallControlSurface(nullptr); }
  FakeSurface* operator->() { return surface.get(); }
};

}  // namespace korvessa::testing
