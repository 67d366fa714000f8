#include "system/controls.h"

#include <mutex>

namespace korvessa {
namespace {

std::mutex surfaceMutex;
std::shared_ptr<ControlSurface> installedSurface;

}  // namespace

void InstallControlSurface(std::shared_ptr<ControlSurface> surface) {
  std::lock_guard lock(surfaceMutex);
  installedSurface = std::move(surface);
}

std::shared_ptr<ControlSurface> InstalledControlSurface() {
  std::lock_guard lock(surfaceMutex);
  return installedSurface;
}

void SetControlText(TextView control, TextView text) {
  if (auto s = InstalledControlSurface()) s->SetControlText(control, text);
}
void EditAppend(TextView edit, TextView text) {
  if (auto s = InstalledControlSurface()) s->EditAppend(edit, text);
}
void SetProgressMaximum(TextView bar, int maximum) {
  if (auto s = InstalledControlSurface()) s->SetProgressMaximum(bar, maximum);
}
void SetProgressPosition(TextView bar, int position) {
  if (auto s = InstalledControlSurface()) s->SetProgressPosition(bar, position);
}
int GetProgressPosition(TextView bar) {
  auto s = InstalledControlSurface();
  return s ? s->GetProgressPosition(bar) : 0;
}
void ListClear(TextView view) {
  if (auto s = InstalledControlSurface()) s->ListClear(view);
}
int ListRowCount(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListRowCount(view) : 0;
}
int ListInsertRow(TextView view, TextView column0) {
  auto s = InstalledControlSurface();
  return s ? s->ListInsertRow(view, column0) : -1;
}
void ListSetCell(TextView view, int row, int column, TextView text) {
  if (auto s = InstalledControlSurface()) s->ListSetCell(view, row, column, text);
}
Text ListGetCell(TextView view, int row, int column) {
  auto s = InstalledControlSurface();
  return s ? s->ListGetCell(view, row, column) : Text();
}
int ListColumnCount(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListColumnCount(view) : 0;
}
void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) {
  if (auto s = InstalledControlSurface()) s->ListUpdateRows(view, std::move(updates));
}
std::vector<std::vector<Text>> ListGetRows(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListGetRows(view) : std::vector<std::vector<Text>>();
}
Text ListColumnTitle(TextView view, int column) {
  auto s = InstalledControlSurface();
  return s ? s->ListColumnTitle(view, column) : Text();
}
int ShowMessage(TextView text, int style, TextView title) {
  auto s = InstalledControlSurface();
  return s ? s->ShowMessage(text, style, title) : 0;
}
bool ShowFileDialog(TextView dialog) {
  auto s = InstalledControlSurface();
  return s ? s->ShowFileDialog(dialog) : false;
}
Text DialogFileName(TextView dialog) {
  auto s = InstalledControlSurface();
  return s ? s->DialogFileName(dialog) : Text();
}
void PumpEvents() {
  if (auto s = InstalledControlSurface()) s->PumpEvents();
}
void ProcessPendingEvents() { PumpEvents(); }
void CloseMainWindow() {
  if (auto s = InstalledControlSurface()) s->CloseMainWindow();
}

}  // namespace korvessa
