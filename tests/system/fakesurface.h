// A ControlSurface that keeps the texts of the controls and lets a test act
// when the listing pumps events.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/support/nullsurface.h"

namespace korvessa::testing {

class FakeSurface : public NullSurface {
 public:
  std::map<Text, Text, std::less<>> texts;
  int pumps = 0;
  std::function<void()> onPump;

  void SetControlText(TextView control, TextView text) override { texts[Text(control)] = text; }
  void EditAppend(TextView edit, TextView text) override { texts[Text(edit)] += text; }
  void PumpEvents() override {
    ++pumps;
    if (onPump) onPump();
  }
};

}  // namespace korvessa::testing
