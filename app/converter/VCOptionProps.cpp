#include "app/converter/VCOptionProps.h"

#include "controls/tqFrameCaption.h"
#include "controls/tqStdFrameControls.h"
#include "core/base/zqTypes.h"
#include "core/text/tqStringUtils.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqStdFrameEdit.h"

TOptionsProp* CreateRowCaptionProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp(Frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"Caption");
  prop->SetControls(caption, caption);
  return prop;
}

namespace {

void ReadOnlyEditValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* edit = dynamic_cast<TFrameEdit*>(Control);
  if (!edit) return;
  Value = edit->GetText();
  if (Set && NewValue != Value) {
    edit->SetText(NewValue);
    Value = NewValue;
  }
}

}  // namespace

TOptionsProp* CreateReadOnlyEditProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsPropProxy(Frame);
  TFrameEdit* edit = CreateEdit(prop->CreateChildFrame());
  if (edit->Editor) edit->Editor->SetReadOnly(true);
  prop->SetControls(edit, nullptr);
  prop->ValueProc = ReadOnlyEditValue;
  return prop;
}

TChoiceProp::TChoiceProp(TDrawFrame* AFrame) : TOptionsProp(AFrame) {
  Button = CreateButtonProc ? CreateButtonProc(CreateChildFrame(), u"Choice") : CreateFrameButton(CreateChildFrame(), u"Choice");
  SetControls(Button, Button->GetCaptionControl());
  if (TFrameCaption* c = Button->GetCaptionControl()) c->SetAlignment(0);
  Combo = AttachComboHelper(this, Button, true);
  Combo->OnSelect = [this](TComboHelper*, TFrameControl*, const String& Text, bool) {
    Show(Text);
    if (OnChoose) OnChoose(this);
  };
}

String TChoiceProp::ShownText() const {
  TFrameCaption* c = Button ? Button->GetCaptionControl() : nullptr;
  return c ? c->Text : String();
}

void TChoiceProp::Show(const String& Text) {
  TFrameCaption* c = Button ? Button->GetCaptionControl() : nullptr;
  if (!c) return;
  // Directly: the caption's mnemonic filter would eat an "&" of a choice.
  const TCaptionTextFilter filter = std::exchange(c->TextFilter, nullptr);
  c->SetText(Text);
  c->TextFilter = filter;
}

void TChoiceProp::ValueAccess(String& Value, const String& NewValue, bool Set) {
  Value.clear();
  const String shown = ShownText();
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i] == shown) Value = IntToStr(static_cast<int32_t>(i));
  if (!Set) return;
  int32_t index = 0;
  if (!TryStrToInt(NewValue, index)) return;
  Show(index >= 0 && static_cast<size_t>(index) < Items.size() ? Items[static_cast<size_t>(index)] : String());
  Value = index >= 0 && static_cast<size_t>(index) < Items.size() ? NewValue : String();
}

String TChoiceProp::GetCaption() {
  String all;
  for (size_t i = 0; i < Items.size(); ++i) all += (i ? u"|" : u"") + Items[i];
  return all;
}

void TChoiceProp::SetText(const String& Text) {
  Items.clear();
  size_t start = 0;
  for (;;) {
    const size_t bar = Text.find(u'|', start);
    Items.push_back(Text.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  Combo->Items = Items;
  if (!Items.empty()) Show(Items.front());
  ArrangeContent();
}

TOptionsProp* CreateChoiceProp(TDrawFrame* Frame) { return new TChoiceProp(Frame); }
