// The few property kinds the converter's small dialogs put in their options
// lists: a row caption, a read-only value and a choice among texts shown on a
// drop-down button.
#pragma once

#include <functional>

#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameOptionsList.h"

// A caption; the text given to the line is the caption.
TOptionsProp* CreateRowCaptionProp(TDrawFrame* Frame);
// A read-only edit: the value can be selected and copied, not changed.
TOptionsProp* CreateReadOnlyEditProp(TDrawFrame* Frame);

// A push button with a drop-down list of choices. The text given to the line
// is the choices separated by "|"; the value is the index of the shown
// choice (the last equal one; empty when none), and a valid index written
// shows that choice (an index outside them shows nothing).
class TChoiceProp : public TOptionsProp {
 public:
  explicit TChoiceProp(TDrawFrame* AFrame);

  TFrameButton* Button = nullptr;
  TComboHelper* Combo = nullptr;
  std::vector<String> Items;
  // After the user chose an entry.
  std::function<void(TChoiceProp* Prop)> OnChoose;

  String ShownText() const;
  void Show(const String& Text);

  void ValueAccess(String& Value, const String& NewValue, bool Set) override;
  String GetCaption() override;
  void SetText(const String& Text) override;
  bool HasValue() override { return true; }
};

TOptionsProp* CreateChoiceProp(TDrawFrame* Frame);
