/*
 * Builds two kinds of cells for option lines: a caption that fills its whole property, and the
 * ready-made edit property with its editor locked.
 */
#include "app/converter/VCOptionProps.h"

#include "controls/tqFrameCaption.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameOptionsProps.h"
#include "widgets/tqStdFrameEdit.h"

TOptionsProp* CreateRowCaptionProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp(Frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"Caption");
  prop->SetControls(caption, caption);
  return prop;
}

TOptionsProp* CreateReadOnlyEditProp(TDrawFrame* Frame) {
  TOptionsProp* prop = CreateEditProp(Frame);
  // Any other kind of control is left as it is.
  if (auto* edit = dynamic_cast<TFrameEdit*>(prop->Control); edit && edit->Editor) edit->Editor->SetReadOnly(true);
  return prop;
}
