// Text block measurement for the project converters: converted text objects
// get sizes in percent of the frame, so their texts are measured the way the
// renderer lays them out (the widest line, the height of all lines, the
// height of one line, in pixels), at twice the font size and halved to keep
// the half pixels of the metrics. Also the splitting of a stored text value
// ("line^&line", between double quotes) into lines.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "imaging/tqColors.h"

struct TInParams {
  TFontParams Font;             // face, size in points, style (colours unused)
  TStringList* Lines = nullptr;  // not owned; may be nil
  int32_t LineSpacing = 0;       // pixels between two lines, at the doubled size
  uint8_t Align = 0;             // carried for the callers
};

// Width and Height 0 without lines (LineHeight is measured anyway); all 0
// without a vectorizer.
void MeasureTextBlock(const TInParams& Params, int32_t& Width, int32_t& Height, int32_t& LineHeight);
void MeasureCommentText(int32_t& Width, int32_t& Height, int32_t& LineHeight, int32_t FontSize, const String& Text,
                        const String& FontFace, uint8_t Style, uint8_t Align);
// Adds the lines of a stored text value to List.
void SplitQuotedText(const String& Text, TStringList* List);
