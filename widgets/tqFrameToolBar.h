// Turns a plain panel into a tool bar or a status bar: an ordered list of
// named item controls on the panel, laid out in a row with margins and a
// gap, laid out again when the panel or an item changes size, their clicks
// passed to one callback. The status-bar helper draws a separator after
// every visible item but the last and keeps each item's minimum width.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "controls/tqFrameControls.h"

class TToolBarHelper;

// Makes an item control in the frame (a new child frame of the bar's
// panel) from its parameter text.
using TToolItemFactory = std::function<TFrameControl*(TToolBarHelper* Helper, TDrawFrame* Frame, const String& Param)>;

// The vertical double line between status items.
class TFrameDivControl : public TFrameControl {
 public:
  explicit TFrameDivControl(TDrawFrame* AFrame);
  void Paint(TDrawSurfaceEx* Surface) override;
};

class TToolBarHelper : public TEventHandler {
 public:
  TToolBarHelper(TFrameControl* APanel, const String& AName, bool ListInTags);

  TFrameControl* Panel = nullptr;  // not owned
  String Name;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  int32_t Spacing = 0;
  // A click on an item: its index (-1 when the control is no item).
  std::function<void(TToolBarHelper* Helper, int32_t Index)> OnClick;

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  bool Updating() const { return UpdateCount > 0; }
  int32_t AddControl(int32_t AtIndex, const TToolItemFactory& Factory, const String& ItemName, const String& Param);
  virtual int32_t InsertItem(int32_t AtIndex, const String& ItemName, TFrameControl* Control, bool ListenClicks,
                             bool ListenChanges);
  virtual bool RemoveItem(int32_t AtIndex);
  TFrameControl* FindControl(const String& ItemName) const;
  TFrameControl* GetControl(int32_t AtIndex) const;
  int32_t IndexOf(const TFrameControl* Control) const;
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void SetSpacing(int32_t Value);
  void SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  void Relayout();
  virtual void Layout();
  // How often Layout ran (for the tests of updates).
  int32_t LayoutCount = 0;
  // Item events other than those the helper handles are passed on here.
  TEvents* GetHelperEvents() { return HelperEvents.get(); }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

  struct TItem {
    String Name;
    TFrameControl* Control;
  };
  std::vector<TItem> Items;
  int32_t UpdateCount = 0;
  // Layout with the item's own resize reports held off.
  void RunLayout();

 private:
  bool InTags = false;
  TRefPtr<TEvents> HelperEvents;
  std::multimap<String, TFrameControl*> NameIndex;
  std::vector<TFrameControl*> Watched;  // controls whose release and resize the helper hears
};

class TToolBarHelper_StatusBar : public TToolBarHelper {
 public:
  using TToolBarHelper::TToolBarHelper;

  int32_t InsertItem(int32_t AtIndex, const String& ItemName, TFrameControl* Control, bool ListenClicks,
                     bool ListenChanges) override;
  bool RemoveItem(int32_t AtIndex) override;
  void Layout() override;
  void SetMinWidth(int32_t AtIndex, int32_t Width);
  TFrameDivControl* GetSeparator(int32_t AtIndex) const;

 protected:
  void Cleanup() override;

 private:
  std::vector<TFrameDivControl*> Separators;
  std::vector<int32_t> MinWidths;
};

TToolBarHelper* CreateToolBarHelper(TFrameControl* Panel, const String& Name, bool ListInTags);
TToolBarHelper_StatusBar* CreateStatusBarHelper(TFrameControl* Panel, const String& Name, bool ListInTags);

// The parameter text of a tool-bar button: "image,size,width", each field
// may be empty (no image, 16, 24), sizes in unscaled units.
struct TToolButtonParams {
  String Image;
  int32_t ImageSize = 16;
  int32_t Width = 24;
};
TToolButtonParams ParseToolButtonParams(const String& Param);
// The width of a status caption: a decimal number, 0 when it is none.
int32_t ParseStatusCaptionWidth(const String& Param);
// A styled button (no automatic size, no keyboard focus) whose clicks reach
// the bar, as wide as the parameter text says (scaled). Images are not
// loaded yet: a named image is ignored.
TFrameControl* CreateToolBarButton(TToolBarHelper* Helper, TDrawFrame* Frame, const String& Param);
// A caption as wide as the parameter text says (scaled).
TFrameControl* CreateStatusCaption(TToolBarHelper* Helper, TDrawFrame* Frame, const String& Param);
