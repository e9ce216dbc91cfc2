/*
 * Converts texts, shadow sizes and smoothing flags of older projects in place, key by key. The
 * slide steps pick blocks by class through WalkBlocks, while the [main] steps work on that one
 * list. ConvertShadowSizes reads Text in its quoted form and knows text comments by their old
 * class, so it has to run before ConvertTextObjects, which changes both. It also reads and writes
 * ShadowSize under the same name, so a second run would scale the size again.
 */
#include "projects/converters/KivConvertText.h"

#include <algorithm>
#include <cmath>

#include "core/containers/tqStrings.h"
#include "core/text/tqCaseFolding.h"
#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertGeometry.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/converters/KivTextMeasure.h"
#include "slides/objects/tqKivPropTexts.h"

using namespace kivconv;

namespace {

// The line height the renderer gives a text object's font and lines.
int32_t MeasuredLineHeight(const TIniList* o) {
  TInParams p;
  p.Font.Name = ReadStr(o, u"FontName", u"Arial");
  p.Font.Size = Single(ReadFloat(o, u"FontSize", 72));
  // Older files wrote the style words with the "fs" prefix, newer ones
  // without; either counts.
  p.Font.Style = uint8_t(ReadFontStyleProp(TIniList::FindValue(o, u"FontStyle")) | ReadFontStyleKey(o, u"FontStyle"));
  String align = ReadStr(o, u"TextAlign");
  // A missing key or any other word gives 1.
  p.Align = SameTextIgnoreCase(align, u"Left") ? 0 : SameTextIgnoreCase(align, u"Right") ? 2 : 1;
  p.LineSpacing = ReadInt(o, u"LineSpacing", 0);
  TRefPtr<TStringList> lines = MakeRef<TStringList>();
  SplitQuotedText(ReadStr(o, u"Text"), lines.get());
  p.Lines = lines.get();
  int32_t w = 0, h = 0, lh = 0;
  MeasureTextBlock(p, w, h, lh);
  return lh;
}

String JoinLines(TStringList* lines) {
  String out;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    if (i) out += u"\r\n";
    out += lines->Get(i);
  }
  return out;
}

// The encoded bytes go in as the raw value, so the line breaks of the text stay inside one key.
void SetEscaped(TIniList* list, const String& key, const String& text) {
  TByteString bytes;
  EncodeIniValue(bytes, text);
  TIniItem::SetRawValue(TIniList::GetOrAddValue(list, key), bytes);
}

}  // namespace

void ConvertShadowSizes(TKivConverter1& cv, TIniList* list) {
  WalkBlocks(list, true, [&](TIniObject* o) {
    // A size that cannot be worked out (a line height or a button height of
    // 0, a result that is not finite) keeps the old value.
    if (IsClass(o, u"text") || IsClass(o, u"textcomment")) {
      if (!ReadBool(o, u"ShadowEnable", true)) return;
      TIntPair size = ReadIntPairProp(TIniList::FindValue(o, u"BitmapSize"), TIntPair{0, 0});
      const int32_t lh = MeasuredLineHeight(o);
      if (lh == 0) return;
      const double area = double(size.A) * double(size.B);
      if (area < 0) return;
      // BitmapSize 400,100 with a line height of 50 and a size of 16 gives sqrt(40000) * 16 / 50 =
      // 64.
      SetFloat(o, u"ShadowSize", std::sqrt(area) * ReadFloat(o, u"ShadowSize", 16) / lh);
    } else if (IsClass(o, u"button")) {
      if (!ReadBool(o, u"ShadowEnable", false)) return;
      TPixelSize s = GetButtonPixelSize(cv, o);
      if (s.Height == 0) return;
      const double ratio = double(s.Width) / double(s.Height);
      if (ratio < 0) return;
      // A button of 200 by 50 with a size of 16 gives sqrt(4) * 16 = 32.
      SetFloat(o, u"ShadowSize", std::sqrt(ratio) * ReadFloat(o, u"ShadowSize", 16));
    }
  });
}

void ConvertCommentBlur(TIniList* main) {
  if (!main) return;
  if (ReadBool(main, u"comment_blur", false)) SetFloat(main, u"Comment_LodBias", 0.5);
  DeleteKey(main, u"comment_blur");
}

void ConvertMipLevels(TIniList* slide) {
  if (!slide) return;
  DeleteKey(slide, u"ZSort");
  WalkBlocks(slide, false, [](TIniObject* o) {
    if (IsClass(o, u"image") || IsClass(o, u"mainimage") || IsClass(o, u"text") || IsClass(o, u"textcomment")) {
      // Both flags give 0.5, neither gives -0.5, and one alone writes no bias. A missing flag
      // counts as off, so an image without the two keys gets -0.5.
      const bool b = ReadBool(o, u"SimpleBlure", false), m = ReadBool(o, u"MipLevels", false);
      if (m && b) SetFloat(o, u"MipLodBias", 0.5);
      else if (!m && !b) SetFloat(o, u"MipLodBias", -0.5);
    }
    DeleteKey(o, u"MipLevels");
    DeleteKey(o, u"SimpleBlure");
  });
}

void ConvertTextObjects(TIniList* section) {
  WalkBlocks(section, false, [](TIniObject* o) {
    // The class changes first, so a former comment passes the Text test below and has its value
    // rewritten too.
    if (IsClass(o, u"TextComment")) {
      SetInt(o, u"IsComment", 1);
      SetClass(o, u"Text");
    }
    if (!IsClass(o, u"Text")) return;
    TIniItem* text = TIniList::FindValue(o, u"Text");
    if (!text) return;
    TRefPtr<TStringList> lines = MakeRef<TStringList>();
    SplitQuotedText(TIniItem::GetString(text), lines.get());
    SetEscaped(o, u"Text", JoinLines(lines.get()));
  });
}

void ConvertDefaultComment(TIniList* main) {
  if (!main) return;
  // Lines past the highest key present would all be empty: a damaged count
  // costs nothing.
  const int32_t n = std::min(ReadInt(main, u"opt_defcomment_count", 0), HighestIndex(main, u"opt_defcomment"));
  DeleteKey(main, u"opt_defcomment_count");
  String text;
  for (int32_t i = 1; i <= n; ++i) {
    const String key = u"opt_defcomment" + IntToStr(i);
    if (i > 1) text += u"\r\n";
    text += ReadStr(main, key);
    DeleteKey(main, key);
  }
  SetEscaped(main, u"Comment_DefText", text);
}
