#include "widgets/tqKivFrameOptionsProps.h"

#include "core/base/zqTypes.h"
#include "widgets/tqFrameOptionsProps.h"

void TTimeEditOptionsProp::ValueAccess(String& Value, const String& NewValue, bool Set) {
  Value.clear();
  TFrameTimeEdit* edit = TimeEdit();
  if (!edit) return;
  if (!edit->GetText().empty()) Value = Int64ToStr(edit->GetTime());
  if (!Set) return;
  int64_t ms = 0;
  // An emptied edit still holds its last time; a number equal to it must
  // show again, or the value written would not read back.
  if (NewValue.empty())
    edit->SetText(String());
  else if (ParseDecimalInt64(NewValue, ms) && (ms != edit->GetTime() || edit->GetText().empty()))
    edit->SetTime(ms);
}

TOptionsProp* CreateTimeEditProp(TDrawFrame* Frame) {
  auto* prop = new TTimeEditOptionsProp(Frame);
  TFrameTimeEdit* edit = CreateTimeEdit(prop->CreateChildFrame(), String());
  edit->Format = tfSeconds | tfMilliseconds;
  edit->TrimZeros = true;
  edit->SetTime(0);
  prop->SetControls(edit, nullptr);
  return prop;
}
