/*
 * Holds the replaceable factory; while it is empty, creation yields nil.
 */
#include "slides/show/ShowRootItem.h"

TShowRootFactory ShowRootFactory;

TRefPtr<TShowRootItem> CreateShowRootItem(bool drawHider) {
  if (!ShowRootFactory) return nullptr;
  return ShowRootFactory(drawHider);
}
