// Renders vector text into bitmaps: the whole text into one bitmap, or every
// visible glyph into a bitmap of its own (for glyph-by-glyph animation),
// recording the rectangle of every line for hit tests. The text is laid out
// once at the font's own size; the producer fills it at any scale.
//
// The slide layer's seam of the same purpose is called TTextProducer; this
// renderer is TTextProducer2 after its unit. A producer is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"
#include "content/tqRectUtils.h"
#include "text/vector/tqRasterHelper.h"
#include "text/vector/tqVectorText.h"

enum TTextAlign : uint8_t { ta_Left = 0, ta_Center = 1, ta_Right = 2 };

// One glyph's bitmap.
class TTxtBmpItem : public TRefObject {
 public:
  TDirectBitmap* Bitmap = nullptr;  // owned by Image
  TRefPtr<TImage> Image;
  TPoint Position;  // top-left of Bitmap in the pixels of the whole text
  TFloatPoint CellTopLeft;
  TFloatPoint CellBottomRight;
  int32_t Line = 0;
  int32_t Word = 0;  // over the whole text
  int32_t GlyphInLine = 0;

 protected:
  void Cleanup() override;
};

struct TTxtBmpList {
  std::vector<TRefPtr<TTxtBmpItem>> Items;  // capacity 16 at the first add, then doubling
  int32_t Count = 0;

  void Add(TRefPtr<TTxtBmpItem> Item);
  // Nil past the count.
  TTxtBmpItem* Get(int32_t Index) const;
  void Clear();
};

// Called after every line (and every row of the background fill); setting
// Abort stops the rendering, and what was drawn so far is the result.
using TTextLineFunc = std::function<void(TRefObject* Sender, bool& Abort)>;

class TTextProducer2 : public TRefObject {
 public:
  TRefPtr<TVectorText> VectorText;
  bool OwnsVectorText = false;  // a shared text is held, never changed, when not owned
  TRefPtr<TRasterHelper> Raster;  // made on first use
  TFloatPoint Offset{0, 0};
  float Scale = 1;
  TRect Bounds{0, 0, 0, 0};  // left, top, right, bottom of the points since the last reset
  TRectList LineRects;
  float LineSpacing = 0;  // 1/200 of the line height
  TTextAlign Align = ta_Left;
  TTextLineFunc OnLine;

  void SetVectorText(TVectorText* Text, bool Owns);

  // The whole text in one bitmap; nil only when the bitmap it needs would be
  // larger than kMaxTextBitmapSide on a side or kMaxTextBitmapPixels.
  TImage* Produce(TFColorA TextColor, TFColorA BackColor, double Scale, bool Underline, bool StrikeOut,
                  const TFloatPoint& Offset, const String& ImageName);
  TImage* ProduceSimple(TFColorA TextColor, TFColorA BackColor, double Scale);
  // Appends one item per visible glyph (no underline or strike-out here);
  // false when the bitmap would be too large.
  bool ProduceGlyphs(TFColorA TextColor, TFColorA BackColor, double Scale, bool Underline, bool StrikeOut,
                     const TFloatPoint& Offset, TTxtBmpList& Items);

  // Text objects ask for at most about 10 million pixels and 30000 a side.
  static constexpr int32_t kMaxTextBitmapSide = 32768;
  static constexpr int64_t kMaxTextBitmapPixels = int64_t(1) << 24;

 protected:
  void Cleanup() override;

 private:
  struct TLayout {
    float W = 0, H = 0, Top = 0, Bottom = 0, Left = 0, Right = 0;
    int32_t Width = 0, Height = 0;
  };
  bool BeginTarget(TFColorA TextColor, double Scale, TLayout& L);
  TFloatPoint LineOrigin(int32_t Line, const TLayout& L, double Scale, const TFloatPoint& Offset, int32_t& LinePixels);
  bool CallOnLine();
  void ResetBounds();
};

// Fills the pixels of Bitmap around the text: alpha 0 becomes Back, partial
// alpha is composited over Back, opaque pixels stay. Nothing when Back is
// Text at alpha 0. OnLine after every row; false when it aborted.
bool FillTextBackground(TDirectBitmap* Bitmap, TFColorA Text, TFColorA Back, const TTextLineFunc& OnLine,
                        TRefObject* Sender);

// The default font record of texts: face "Arial", size 72, no style, white.
TFontParams DefaultTextFont();
// A simple vector text of the lines in the font.
TRefPtr<TVectorText> NewSimpleVectorText(const TFontParams& Font, const std::vector<String>& Lines);
