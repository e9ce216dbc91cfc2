// Objects shared by every control of one styles object live in the object
// list of a named style item and are found there by class.
#pragma once

#include "controls/tqFrameControlStyles.h"

// The object of class T in the styles' item of that name, made and added
// there on first request; nil styles get a new one of their own.
template <class T>
TRefPtr<T> StyleItemObject(TColorStyles* Styles, const String& ItemName) {
  TStyleItem* item = Styles ? Styles->FindStyle(ItemName) : nullptr;
  if (!item) return MakeRef<T>();
  for (const TRefPtr<TRefObject>& o : item->Cache)
    if (auto* found = dynamic_cast<T*>(o.get())) return TRefPtr<T>::Share(found);
  auto made = MakeRef<T>();
  item->Cache.push_back(TRefPtr<TRefObject>::Share(made.get()));
  return made;
}
