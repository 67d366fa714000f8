// A ControlSurface on which every control operation does nothing and gives
// the empty result. Tests and benchmarks derive from it and override only the
// operations they watch.
#pragma once

#include "system/controls.h"

namespace korvessa::testing {

class NullSurface : public ControlSurface {
 public:
  void SetControlText(TextView, TextView) override {}
  void EditAppend(TextView, TextView) override {}
  void SetProgressMaximum(TextView, int) override {}
  void SetProgressPosition(TextView, int) override {}
  int GetProgressPosition(TextView) override { return 0; }
  void ListClear(TextView) override {}
  int ListRowCount(TextView) override { return 0; }
  int ListInsertRow(TextView, TextView) override { return -1; }
  void ListSetCell(TextView, int, int, TextView) override {}
  Text ListGetCell(TextView, int, int) override { return {}; }
  int ListColumnCount(TextView) override { return 0; }
  std::shared_ptr<const TableRows> ListTable(TextView) override {
    return std::make_shared<OwnedTextRows>(std::vector<std::vector<Text>>());
  }
  void ListUpdateRows(TextView, std::vector<ListRowUpdate>) override {}
  Text ListColumnTitle(TextView, int) override { return {}; }
  std::vector<std::size_t> ListRowOrder(TextView) override { return {}; }
  int ShowMessage(TextView, int, TextView) override { return 0; }
  bool ShowFileDialog(TextView) override { return false; }
  Text DialogFileName(TextView) override { return {}; }
  void PumpEvents() override {}
  void CloseMainWindow() override {}
};

}  // namespace korvessa::testing
