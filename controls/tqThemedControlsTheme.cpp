#include "controls/tqThemedControlsTheme.h"

bool TControlThemeClass::InheritsFrom(const TControlThemeClass* Ancestor) const {
  for (const TControlThemeClass* c = this; c; c = c->Parent)
    if (c == Ancestor) return true;
  return false;
}

void TFrameControlTheme::Init(TColorStyles* AStyles, TStyleItem* AStyle) {
  Styles = AStyles;
  Style = AStyle;
}

TFrameControlTheme* GetControlTheme(TColorStyles* Styles, const String& StyleName,
                                    const TControlThemeClass* ThemeClass) {
  if (!Styles || !ThemeClass) return nullptr;
  TStyleItem* item = Styles->FindStyle(StyleName);
  if (!item) return nullptr;
  auto& objects = item->Cache;
  // Colour sets of one store share its style items; a theme keeps the set it
  // was made for, so it serves that set only.
  for (const auto& obj : objects)
    if (auto* theme = dynamic_cast<TFrameControlTheme*>(obj.get()))
      if (theme->Styles == Styles && theme->ClassType()->InheritsFrom(ThemeClass)) return theme;
  // An abstract class is answered from the cache only.
  if (!ThemeClass->Create) return nullptr;
  TRefPtr<TFrameControlTheme> theme = TRefPtr<TFrameControlTheme>::Adopt(ThemeClass->Create());
  if (!theme) return nullptr;
  objects.push_back(theme);
  theme->Init(Styles, item);
  return theme.get();
}
