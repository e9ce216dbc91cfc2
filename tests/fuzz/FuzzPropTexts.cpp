// libFuzzer target: stored property texts: float texts, sized-text keys,
// typed list items, font styles and modifier parameter descriptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "slides/objects/tqKivPropTexts.h"
#include "slides/props/tqKivObjectMods.h"

// The input goes first to the text parsers as decoded text, then, if it is a single line, as a raw
// value into one settings node, from which the typed readers and finally a modifier take it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TByteString bytes;
  bytes.SetFromBuffer(Data, static_cast<int32_t>(Size));
  String text;
  bytes.GetStr(text);
  ParseFloatValueText(text);
  int32_t w, h;
  String rest;
  ParseTextWithSizeKey(text, w, h, rest);
  // Supplying the prefix lets inputs that lack it get past the key name as well.
  ParseTextWithSizeKey(u"TextWithSize:" + text, w, h, rest);
  // Input of several lines stops here, before it can become a raw value.
  if (!TIniItem::IsSingleLine(bytes)) return 0;
  TRefPtr<TIniObject> node = MakeRef<TIniObject>(nullptr, u"M", u"Mod");
  TIniItem* item = TIniList::GetOrAddValue(node.get(), u"v");
  TIniItem::SetRawValue(item, bytes);
  ReadIntPairProp(item, TIntPair{1, 2});
  ReadColorProp(item, {1, 2, 3});
  ReadColorAlphaProp(item, 0);
  ReadRectProp(item, {});
  ReadPoint3Prop(item, {});
  ReadPointProp(node.get(), u"v", TFloatPoint{});
  ReadFontStyleProp(item);
  ReadFontStyleKey(node.get(), u"v");
  // The same text as a parameter description of a modifier.
  TIniItem::SetRawValue(TIniList::GetOrAddValue(node.get(), u"pinfo0"), bytes);
  // Two parameters are declared but only pinfo0 is written, so the second has no description.
  TIniList::WriteString(node.get(), u"pcount", u"2");
  TIniList::WriteString(node.get(), u"fn", u"value");
  TIniList::WriteString(node.get(), u"dst", u"Opacity");
  TRefPtr<TKivObjectMod> mod = MakeRef<TKivObjectMod>();
  mod->LoadSettings(node.get());
  mod->GetParams();
  return 0;
}
