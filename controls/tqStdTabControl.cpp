/*
 * Makes tab controls through a replaceable hook and keeps pages out of mouse hits.
 */
#include "controls/tqStdTabControl.h"

TCreateTabControlFunc CreateTabControlHook = nullptr;

bool TFramePage::PtInControl(int32_t, int32_t) { return false; }

TFrameTabControl* CreateTabControl(TDrawFrame* Frame) {
  return CreateTabControlHook ? CreateTabControlHook(Frame) : nullptr;
}
