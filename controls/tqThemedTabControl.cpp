#include "controls/tqThemedTabControl.h"

#include "controls/tqFrameControlStyles.h"

// Abstract: a theme is made from a derived class only.
const TControlThemeClass TFrameTabControlTheme::ThemeClass{nullptr, nullptr};

const TControlThemeClass* TabControlThemeClass = nullptr;

TFrameTabControlTheme* GetTabControlTheme(TFrameControl* Control) {
  if (!Control || !TabControlThemeClass) return nullptr;
  return dynamic_cast<TFrameTabControlTheme*>(GetControlTheme(Control->GetStyles(), kTabControlStyleName,
                                                               TabControlThemeClass));
}
