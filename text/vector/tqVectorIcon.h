// Vector icons of the drawn controls: a settings-document object (class "vi")
// holding layers (nested objects of class "vl") of SVG path data, rendered at
// any pixel size in one of four quarter turns, with colours resolved at draw
// time so that one description serves the light and the dark scheme.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqColors.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqRasterHelper.h"

class TIniList;
class TImage;

class TIconLayer : public TRefObject {
 public:
  TFloatPoint Pos;
  TFloatPoint Scale{1, 1};
  TPath Path;
  String ColorText;
};

// Turns a colour text and a default into a colour.
using TResolveColorEvent = std::function<TFColorA(const String& Text, TFColorA& DefaultColor)>;

class TVectorIcon : public TRefObject {
 public:
  TVectorIcon();

  TRefPtr<TRasterHelper> Helper;
  std::vector<TRefPtr<TIconLayer>> Layers;  // slots reused from one load to the next
  int32_t LayerCount = 0;
  TFloatPoint Size{1, 1};
  TFloatPoint LayerOffset;
  TFloatPoint LayerScale{1, 1};
  String ColorText;
  TResolveColorEvent OnResolveColor;

  // Reads a description; true when at least one layer was read. A layer
  // whose path does not parse is skipped.
  bool Load(const TIniList* Obj);
  // The loaded layers in a new 32-bit image fitting Width x Height, turned by
  // Angle degrees (right angles; others fall into the quarter below). Nil
  // when the scaled size rounds to 0 pixels.
  TImage* Render(int32_t Width, int32_t Height, TFColorA& DefaultColor, int32_t Angle);
  // The colour of a text: OnResolveColor when set, else the colour text
  // parser with the default.
  TFColorA ResolveColor(const String& Text, TFColorA& DefaultColor) const;

 protected:
  void Cleanup() override;
};

// The built-in default style text of the drawn-control toolkit; its format
// and loader belong to the toolkit's style store, which fills it at start.
String& DefaultStyleText();
