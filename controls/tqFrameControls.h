// The base of every drawn control: a frame handler bound to one draw frame
// and a node of the control tree (parent, children in order, the active
// child, the focus path, enabled and visible states, size and name).
// Everything that happens to a control is announced as a numbered event on
// its own event list. Keys enter at the top control, go down the chain of
// active children and come back up unhandled; Tab and the arrow keys nobody
// handles move the focus. Lengths are given at 96 pixels per inch and
// scaled by the window's factors.
//
// Ownership: a control made in a frame below a parent control is owned by
// that parent (the creation's reference goes to the parent's list, and
// destroying the parent releases it); releasing such a control takes it out
// of its parent. A control without a parent belongs to whoever made it.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "controls/tqDrawFrames.h"
#include "core/text/tqByteString.h"

// The colour sets and scale of one theme (built by the styles unit).
class TControlStyles;


namespace tqFrameControls {

// Events of a control's event list.
enum : uint32_t {
  fcDestroying = 0,
  fcChanged = 1,
  fcTick = 2,
  fcActivated = 3,
  fcDeactivated = 4,
  fcFocusChanged = 5,
  fcEnabledChanged = 6,
  fcSizeChanging = 7,
  fcResize = 8,
  fcMoving = 9,
  fcMoved = 10,
  fcMouse = 11,  // the mouse record
  fcMouseLeave = 12,
  fcClick = 13,
  fcKey = 14,           // the keyboard record
  fcUnhandledKey = 15,  // the keyboard record
  fcChildAdded = 16,    // the child
  fcChildRemoved = 17,  // the child
  fcActiveChildChanged = 18,
  fcActiveChildChanging = 19,
  fcVisibleChanged = 20,
};

// Navigation kinds: bit 0 Tab, bit 1 the arrow keys.
enum : uint8_t { nkTab = 0, nkArrows = 1 };

// The width that stands for the preferred width in AutoSize.
inline constexpr int32_t kPreferredWidth = static_cast<int32_t>(0x80000001u);

}  // namespace tqFrameControls

// A control's event list with the tag objects attached to it (owned).
class TEventsWithTags : public TEvents {
 public:
  explicit TEventsWithTags(TRefObject* Sender) : TEvents(Sender, 16) {}
  std::vector<TRefObject*> Tags;  // one reference each

 protected:
  void Cleanup() override;
};

class TFrameControl : public TFrameHandler {
 public:
  // Binds a new control to the frame (normally the parent's
  // CreateChildFrame); the parent is the control of the nearest frame above.
  explicit TFrameControl(TDrawFrame* AFrame);

  TByteString ControlName;  // UTF-8; FindByName compares it
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  bool Detached = false;
  std::vector<TFrameControl*> Children;  // one reference each (the parent's)
  TFrameControl* ActiveChild = nullptr;
  bool Focused = false;
  bool TabStop = false;
  bool AcceptsWheel = true;
  uint8_t EnabledState = 0;  // 0 follow the parent, 1 enabled, 2 disabled
  int32_t Width = 0, Height = 0;
  TEventsWithTags* Events = nullptr;  // owned, made on first use
  int32_t UserValue = -1;            // the text baseline; -1 none

  int32_t Count() const { return static_cast<int32_t>(Children.size()); }

  // ---- the handler's operations ----
  void Moving(int32_t NewX, int32_t NewY) override;
  void Moved() override;
  void GetDrawBounds(TRect& R) override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void Tick() override;

  // ---- the control's own virtual operations ----
  virtual void EnabledChanged();
  virtual void VisibleChanged();
  virtual void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight);
  virtual void SizeChanging();
  virtual void Resize();
  virtual void FocusChanged();
  virtual void Activate(bool Active);
  virtual void ActiveChildChanging();
  virtual void ActiveChildChanged();
  virtual void ChildAdded(TFrameControl* Child);
  virtual void ChildRemoved(TFrameControl* Child);
  virtual void DoTick();
  virtual void Changed(int64_t Value);
  virtual void Click();
  virtual bool GetTabStop() { return TabStop; }
  virtual void SetTabStop(bool Value) { TabStop = Value; }
  virtual uint8_t GetNavigationKinds() { return 3; }
  virtual void KeyEvent(TKeyboardData& Key);
  virtual void UnhandledKey(TKeyboardData& Key);
  virtual void GetFontParams(TFontParams& Font);
  virtual void FontChanged(bool& Propagate) {}
  virtual TControlStyles* GetStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool PtInControl(int32_t PX, int32_t PY);
  virtual int32_t GetWidth() { return Width; }
  virtual int32_t GetHeight(int32_t ForWidth) { return Height; }

  // ---- tree ----
  TFrameControl* GetRoot();
  static TFrameControl* RootControl(TFrameControl* Control);
  TFrameControl* FirstChild() const { return Children.empty() ? nullptr : Children.front(); }
  TFrameControl* NextSibling() const;
  TFrameControl* GetChild(int32_t AtIndex) const;
  TFrameControl* FindByName(const String& Name, bool IgnoreCase);
  // The first child in list order under the point, else this control when
  // the point is inside it; HitCode holds PtInControl's answer.
  TFrameControl* ControlAt(int32_t PX, int32_t PY, TPoint& Local, int32_t& HitCode);
  static TControlStyles* GetFrameStyles(TDrawFrame* AFrame);
  static String GetName(const TFrameControl* Control);
  void SetName(const String& Name);

  // ---- state ----
  bool GetVisible() const;
  void SetVisible(bool Visible);
  bool GetEnabled() const;
  void SetEnabled(bool Enabled);
  void SetSize(int32_t NewWidth, int32_t NewHeight);
  void SetSizePt(const TPoint& Size) { SetSize(Size.X, Size.Y); }
  int32_t AutoSize(int32_t ForWidth);
  TPoint GetPosition() const;
  void SetPosition(int32_t NewX, int32_t NewY);
  void SetPositionPt(const TPoint& P) { SetPosition(P.X, P.Y); }
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& R);
  TPoint ClientToScreen(int32_t PX, int32_t PY) const;
  TPoint ScreenToClient(int32_t PX, int32_t PY) const;
  TPoint ScreenToClientPt(const TPoint& P) const { return ScreenToClient(P.X, P.Y); }
  // The window's factors (dpi / 96); see the hooks above.
  void GetScaleFactors(double& FactorX, double& FactorY);
  // Length times the factor, rounded to the nearest with ties to even.
  int32_t Scale(int32_t Length) { return ScaleX(Length); }
  int32_t ScaleX(int32_t Length);
  int32_t ScaleY(int32_t Length);

  // ---- events and tags ----
  TEventsWithTags* GetEvents();
  void FireEvent(uint32_t Id, int64_t Param = 0);
  std::vector<TRefObject*>& GetTags();
  // Takes over one reference of the tag.
  void AddTag(TRefObject* Tag);
  template <class T>
  T* FindTag() {
    if (!Events) return nullptr;
    for (TRefObject* t : Events->Tags)
      if (auto* found = dynamic_cast<T*>(t)) return found;
    return nullptr;
  }

  // ---- focus and keys ----
  void SetActiveChild(TFrameControl* Child);
  void SetFocus();
  void SetFocused(bool Value);
  // The key enters here (the top control): down the active chain, then
  // back up while nobody handled it.
  void DispatchKey(TKeyboardData& Key);

  // ---- other ----
  void UpdateHover();
  void NotifyFontChanged();
  void NotifyChildrenFontChanged();
  static void ScheduleTickSafe(TFrameControl* Control);

 protected:
  void Cleanup() override;

 private:
  void SetChildActive(TFrameControl* Child, bool Active);
  void Navigate(TKeyboardData& Key);
};

// While above 0 (it starts at 1), new controls accept the wheel; a control
// building inner parts that must let the wheel through lowers it meanwhile.
void LowerWheelAcceptance();
void RaiseWheelAcceptance();
// Fills a rectangle from four values.
inline void SetRectCoords(TRect& R, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  R = TRect{Left, Top, Right, Bottom};
}
