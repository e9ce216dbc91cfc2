// The two plain property kinds the converter's small dialogs put in their
// options lists beside the ready-made ones: a row caption and a read-only
// value.
#pragma once

#include "widgets/tqFrameOptionsList.h"

// A caption; the text given to the line is the caption.
TOptionsProp* CreateRowCaptionProp(TDrawFrame* Frame);
// The edit property made read-only: the value can be selected and copied,
// not changed by the user.
TOptionsProp* CreateReadOnlyEditProp(TDrawFrame* Frame);
