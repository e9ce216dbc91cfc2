// What the styled controls share: TCustomStyle, one object per control class,
// style item and scale that reads its keys once and keeps what it renders;
// and TStyledThumb, a small control showing a style item's states ("def",
// "hot", "down", "press", "disabled") that hit-tests through the item's
// "hittest" picture, clicks and can be dragged (the scroll bar's thumb, the
// radio button's circle).
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "controls/tqControlStyles.h"
#include "controls/tqControlStylesUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameControls.h"

class TCustomStyle : public TRefObject {
 public:
  // Stores the item, its store and the scale, joins the item's cache when
  // asked. Derived styles read their keys in Init, which their own
  // constructor runs (a base constructor cannot reach a derived override).
  TCustomStyle(TStyleItem* item, float scale, bool addToCache);

  TStyleItem* Item = nullptr;     // not owned: the store keeps it
  TStylesStore* Store = nullptr;  // the item's store
  float Scale = 1;

  virtual void Init() {}

  TStyleState* GetState(const String& name) const;
  // The state rendered at the size: a new reference, nil without the state,
  // for a nine-patch state and for a side below 1.
  TStageView* GetStateImage(const String& name, int32_t width, int32_t height) const;
  // Puts the state at the size into view, releasing the old one; true when
  // view now holds something else.
  bool UpdateStateImage(TStageView*& view, const String& name, int32_t width, int32_t height) const;
};

// The first object of the item's cache of class T (or derived) made for
// exactly this scale; nil when there is none.
template <class T>
T* FindCustomStyle(TStyleItem* item, float scale) {
  static_assert(std::is_base_of_v<TCustomStyle, T>);
  if (!item) return nullptr;
  for (const TRefPtr<TRefObject>& o : item->Cache)
    if (auto* s = dynamic_cast<T*>(o.get()); s && s->Scale == scale) return s;
  return nullptr;
}

// The look-up every styled control uses: the control's styles, their
// horizontal factor and the item of the section; the cached object or a new
// one that joins the cache. Nil when the control has no styles.
template <class T>
T* GetControlStyle(TFrameControl* control, const String& section) {
  TControlStyles* styles = control ? control->GetStyles() : nullptr;
  if (!styles) return nullptr;
  TStyleItem* item = styles->FindStyle(section);
  const auto scale = static_cast<float>(styles->ScaleX);
  if (T* found = FindCustomStyle<T>(item, scale)) return found;
  auto* made = new T(item, scale, true);
  // The cache holds the reference now.
  TRefObject::Release(made);
  return made;
}

class TStyledThumb : public TFrameControl {
 public:
  enum : uint32_t { tfHot = 1, tfPressed = 2 };

  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);

  TCustomStyle* Style = nullptr;  // not owned
  TStyleState* State = nullptr;
  TStageView* StateImage = nullptr;  // one reference
  TStageView* HitImage = nullptr;    // one reference
  bool ImageStale = true;
  uint32_t Flags = 0;
  TPoint DragOffset{};
  TRefPtr<TImage> Overlay;
  int32_t Cursor = 0;
  // Gets the proposed position and may change it.
  std::function<void(int32_t& x, int32_t& y)> OnDrag;
  // 1 clicks on a release over the thumb, 2 on the press; others never.
  int32_t ClickMode = 1;

  void SetOverlay(TImage* image);
  void UpdateState();

  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 protected:
  void Cleanup() override;

 private:
  void RefreshImage();
};

// Fills the standard controls' creation hooks with the styled controls and
// the bevel hook with the built-in bevel (one call at start-up in place of
// per-unit initialisation; calling it again changes nothing).
void InstallStyledControls();
