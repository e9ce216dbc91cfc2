// Control themes: an object holding the look of one kind of control for one
// colour set. Themes are cached on the style item they were made for, one per
// theme class, and freed with it.
#pragma once

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "core/base/SysObj.h"

class TFrameControlTheme;

// A theme class: its parent class (nil for the base) and its constructor, so
// that a theme can be made from a class held in a variable.
struct TControlThemeClass {
  const TControlThemeClass* Parent;
  TFrameControlTheme* (*Create)();

  bool InheritsFrom(const TControlThemeClass* Ancestor) const;
};

class TFrameControlTheme : public TRefObject {
 public:
  // Not referenced: the colour set and the style item outlive their themes.
  TColorStyles* Styles = nullptr;
  TStyleItem* Style = nullptr;

  virtual void Init(TColorStyles* AStyles, TStyleItem* AStyle);
  virtual const TControlThemeClass* ClassType() const = 0;
};

// The theme of that class (or a class derived from it) for the named style
// of the colour set, made and cached on the style item on first request; nil
// without a colour set or class.
TFrameControlTheme* GetControlTheme(TColorStyles* Styles, const String& StyleName,
                                    const TControlThemeClass* ThemeClass);

// The typed form for a class that declares a static ThemeClass.
template <class T>
T* GetControlThemeOf(TColorStyles* Styles, const String& StyleName, const TControlThemeClass* ThemeClass) {
  return static_cast<T*>(GetControlTheme(Styles, StyleName, ThemeClass));
}
