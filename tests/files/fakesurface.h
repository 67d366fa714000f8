// A ControlSurface that keeps the texts of the controls and lets a test act
// when the listing pumps events.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "system/controls.h"

namespace korvessa::testing {

// Every override either stores into the public fields or returns a fixed answer, so a test checks
// what the listing wrote by reading texts and pumps directly.
class FakeSurface : public ControlSurface {
 public:
  // Keyed by control name; std::less<> lets lookups take a TextView without first building a Text.
  // A control set twice keeps only its last text.
  std::map<Text, Text, std::less<>> texts;
  // Counts the PumpEvents calls.
  int pumps = 0;
  // Optional hook a test sets to act in the middle of the listing's work, for example to change
  // state between pumps; left empty, a pump only counts.
  std::function<void()> onPump;

  void SetControlText(TextView control, TextView text) override { texts[Text(control)] = text; }
  // operator[] creates an empty entry for an edit not seen before, so the first append starts from
  // "".
  void EditAppend(TextView edit, TextView text) override { texts[Text(edit)] += text; }
  // The progress, list, message and dialog calls keep no state: getters answer 0, -1, empty or
  // false whatever was set before.
  void SetProgressMaximum(TextView, int) override {}
  void SetProgressPosition(TextView, int) override {}
  int GetProgressPosition(TextView) override { return 0; }
  void ListClear(TextView) override {}
  int ListRowCount(TextView) override { return 0; }
  int ListInsertRow(TextView, TextView) override { return -1; }
  void ListSetCell(TextView, int, int, TextView) override {}
  Text ListGetCell(TextView, int, int) override { return {}; }
  int ListColumnCount(TextView) override { return 0; }
  std::vector<std::vector<Text>> ListGetRows(TextView) override { return {}; }
  void ListUpdateRows(TextView, std::vector<ListRowUpdate>) override {}
  Text ListColumnTitle(TextView, int) override { return {}; }
  int ShowMessage(TextView, int, TextView) override { return 0; }
  bool ShowFileDialog(TextView) override { return false; }
  Text DialogFileName(TextView) override { return {}; }
  void PumpEvents() override {
    // The count goes up before the hook runs, so onPump already sees this pump counted.
    ++pumps;
    if (onPump) onPump();
  }
  void CloseMainWindow() override {}
};

}  // namespace korvessa::testing
