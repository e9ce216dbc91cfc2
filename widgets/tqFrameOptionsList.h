// The property sheet of the drawn user interface: a vertical stack of
// options lines, each holding properties side by side in columns whose left
// edges come from a numbered line format. Group headers (a caption and a
// thin separator) start groups, which are also the radio groups; a spacer
// gives vertical air. Lines taller than the list scroll by a vertical
// scroll bar, the wheel and by keeping the focused line in view. Controls
// made inside a property take no wheel hits, so the wheel over them always
// scrolls the list and never changes a value.
//
// A property shows one value as text through its value accessor; with a
// list of choices the stored value is the index of a choice, matched by
// word ignoring case (Unicode folding) on writing and given back as the
// word on reading.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqStdFrameControls.h"
#include "widgets/tqParamList.h"

class TFrameOptionsList;
class TOptionsLine;
class TOptionsProp;

// The separator colour of group headers (BGRA).
extern TFColorA OptionsGroupLineColor;

class TOptionsLineFormat : public TRefObject {
 public:
  std::vector<int32_t> Positions;  // pixels from the list's left margin
  bool NestedMinimum = false;      // an edge never lies right of a later position

  void Clear() { Positions.clear(); }
  int32_t AddColumn(int32_t Position);
  // Adds the first min(High + 1, Count) positions.
  void AddColumns(const int32_t* Values, int32_t High, int32_t Count);
  void Assign(const TOptionsLineFormat* Other);
  int32_t Count() const { return static_cast<int32_t>(Positions.size()); }
};

using TOptionsPropFactory = TOptionsProp* (*)(TDrawFrame* Frame);

class TOptionsProp : public TFrameControl {
 public:
  explicit TOptionsProp(TDrawFrame* AFrame);

  TOptionsLine* Line = nullptr;
  int32_t Group = 0;
  TFrameControl* Control = nullptr;         // inner control
  TFrameControl* CaptionControl = nullptr;  // may be Control
  TFrameControl* Extra = nullptr;           // a group header's separator
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  TParamInfoList Params;
  TCommaList Choices;  // separated by ","

  virtual void ArrangeContent();
  virtual void ValueAccess(String& Value, const String& NewValue, bool Set) { Value.clear(); }
  virtual String GetCaption();
  virtual void SetText(const String& Text);
  virtual bool SetParam(const String& Name, int32_t Value);
  virtual bool SetParamById(int32_t Id, int32_t Value) { return false; }
  virtual bool IsReadOnlyKind() { return false; }
  virtual bool HasValue() { return false; }

  String GetValue();
  void SetValue(const String& Text);
  int32_t GetValueAsInteger();
  static TFrameControl* GetControl(TOptionsProp* Prop) { return Prop ? Prop->Control : nullptr; }
  void SetControls(TFrameControl* Inner, TFrameControl* Caption);
  void SetChoices(const String& Text) { Choices.InitStr(Text, ','); }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override { return false; }
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;
};

// (out value text, inner control, new value text, set flag)
using TOptionsValueProc = void (*)(String& Value, TFrameControl* Control, const String& NewValue, bool Set);

class TOptionsPropProxy : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;
  TOptionsValueProc ValueProc = nullptr;
  void ValueAccess(String& Value, const String& NewValue, bool Set) override;
  bool HasValue() override { return ValueProc != nullptr; }
};

class TOptionsLine : public TFramePanel {
 public:
  explicit TOptionsLine(TDrawFrame* AFrame) : TFramePanel(AFrame) { Props.reserve(16); }

  TFrameOptionsList* List = nullptr;
  int32_t Index = -1;
  std::vector<TOptionsProp*> Props;
  int32_t Format = 0;
  int32_t Group = 0;
  std::function<TRect(TOptionsLine*)> VisibleArea;
  int64_t DelayStart = 0;
  int32_t Delay = 0;
  bool DelayVisible = true;

  int32_t Count() const { return static_cast<int32_t>(Props.size()); }
  TOptionsProp* AddProp(TOptionsPropFactory Factory, const String& Caption = String(), const String& Value = String());
  TOptionsProp* InsertProp(int32_t AtIndex, TOptionsPropFactory Factory, const String& Caption = String(),
                           const String& Value = String());
  TFrameControl* GetPropControl(int32_t AtIndex);
  int32_t GetColumnX(int32_t Column);
  void Arrange();
  void ScrollIntoView();

  bool PtInControl(int32_t PX, int32_t PY) override { return false; }
  void DoTick() override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};

class TFrameOptionsList : public TFormComponent {
 public:
  using TScrollBarFactory = TFrameScrollBar* (*)(TDrawFrame* Frame, uint8_t Kind, const String& Name);

  explicit TFrameOptionsList(TFrameControl* AOwner);

  std::vector<TOptionsLine*> Lines;
  int32_t GroupNumber = 0;
  TFramePanel* Content = nullptr;
  TFrameScrollBar* ScrollBar = nullptr;
  std::vector<TOptionsLineFormat*> Formats;  // owned
  bool Clipped = false;
  bool FocusOnClick = true;
  TScrollBarFactory ScrollBarFactory = nullptr;
  bool NoScrollBar = false;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // margins
  TFColorA LineColor = 0;

  int32_t Count() const { return static_cast<int32_t>(Lines.size()); }
  TOptionsLine* AddLine(int32_t Format);
  TOptionsLine* InsertLine(int32_t AtIndex, int32_t Format);
  TOptionsLine* AddGroup(const String& Caption, int32_t Format);
  void DeleteLines(int32_t First, int32_t Last);
  TOptionsLine* GetLastLine();
  TOptionsLineFormat* GetLineFormat(int32_t Number);
  int32_t ArrangeLines(int32_t First);
  int32_t LayoutLines(int32_t First);
  void SetClipped(bool Flag);
  TFrameControl* FindControl(const String& Name);
  TOptionsLine* GetActiveLine();
  bool IsScrollBarVisible() const;
  TPoint GetClientSize();
  int32_t ScrollOffset() const { return Content ? -Content->GetPosition().Y : 0; }
  void SetScrollBarVisible(bool Visible);
  void UpdateScrollBar();
  void ScrollRectIntoView(const TRect& R);

  virtual TFrameScrollBar* CreateScrollBar(TDrawFrame* Frame);

  void CreateControls() override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  void FocusChanged() override;
  TDrawFrame* CreateChildFrame() override;

 protected:
  void Cleanup() override;

 private:
  TOptionsLine* CreateLine(TDrawFrame* Frame, int32_t AtIndex, int32_t Format);
  int32_t ScrollBarWidth() const;
  void MoveContent(int32_t Offset);
};

TFrameOptionsList* CreateOptionsList(TFrameControl* Owner);
TOptionsProp* CreateGroupHeaderProp(TDrawFrame* Frame);
TOptionsProp* CreateSpacerProp(TDrawFrame* Frame);
TOptionsProp* CreateHyperlinkProp(TDrawFrame* Frame);
// The caption without its "&" marks: each "&" is dropped and the character
// after it kept, so "&&" gives "&".
String StripAmpersands(const String& Text);
