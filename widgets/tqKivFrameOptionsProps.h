// The time property of the options list: a time edit showing seconds and
// milliseconds (trailing zeros of the milliseconds cut) whose value text is
// the time in milliseconds, empty while the edit's text is empty. A text
// that is not a whole number leaves the time as it is.
//
// User-interface thread only.
#pragma once

#include "widgets/tqFrameOptionsList.h"
#include "widgets/tqKivTimeEdit.h"

class TTimeEditOptionsProp : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;

  TFrameTimeEdit* TimeEdit() const { return dynamic_cast<TFrameTimeEdit*>(Control); }

  void ValueAccess(String& Value, const String& NewValue, bool Set) override;
  bool HasValue() override { return true; }
};

TOptionsProp* CreateTimeEditProp(TDrawFrame* Frame);
