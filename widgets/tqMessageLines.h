// The lines of a message box's text: split at carriage returns and cut at
// a width limit at word ends, by a measure the caller supplies. Pure text
// work over any input (a message is outside input: any length, any
// characters); nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"

// The lines of a message: split at each CR (a text that ends with one has
// an empty last line); every other character stays.
std::vector<String> SplitMessageText(const String& Text);
// How a line is measured: the width of a text, and how many leading code
// units of a text fit into a width.
struct TLineMeasure {
  std::function<int32_t(const String& Text)> Width;
  std::function<int32_t(const String& Text, int32_t Width)> Fit;
};
// The line cut at the width limit at word ends (characters up to 32 end a
// word); a word wider than the limit stays whole on a line of its own. The
// pieces joined give the line again.
std::vector<String> WrapMessageLine(String Line, int32_t Limit, const TLineMeasure& Measure);

