/*
 * Draws and measures text for the slide layer by two routes. Simple texts are laid out on the spot
 * from the default font, while text keys go through the key loader, which may read the show's
 * files through the accessor the producer holds. The service object creates these producers with
 * or without an accessor and passes the glyph cache identity on to the global font cache.
 */
#include "content/tqShowTextServices.h"

#include <cmath>

#include "imaging/SysBitmap.h"
#include "surfaces/SysMusIcoLoader.h"
#include "imaging/tqPixelFormat.h"

TImage* RenderSimpleTextImage(const std::vector<String>& lines, double scale, TFColorA color, TFColorA backColor,
                              TTextAlign align, const String& name) {
  TRefPtr<TVectorText> text = NewSimpleVectorText(DefaultTextFont(), lines);
  TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
  producer->SetVectorText(text.get(), true);
  producer->Align = align;
  return producer->Produce(color, backColor, scale, false, false, TFloatPoint{0, 0}, name);
}

// ---- the producer ----

TShowTextProducer::TShowTextProducer(TProgressFunc progress, TFileAccessor* accessor)
    : Progress(std::move(progress)), Accessor(TRefPtr<TFileAccessor>::Share(accessor)) {}

void TShowTextProducer::Cleanup() {
  Accessor.reset();
  Progress = nullptr;
  TTextProducer::Cleanup();
}

TImagePtr TShowTextProducer::MakeTextKey(const String& key) { return MakeTextImage(key, Accessor.get()); }

bool TShowTextProducer::MeasureSimpleText(const String& text, int32_t& width, int32_t& height) {
  // Both sizes are 0 when no vectorizer is there. Fractions are rounded up below so that a partly
  // covered pixel still counts: 40.2 by 12.0 gives 41 by 12.
  width = height = 0;
  TRefPtr<TSimpleVectorText> t = MakeRef<TSimpleVectorText>(DefaultTextFont(), std::vector<String>{text});
  if (!t->Vectorizer) return false;
  const TFloatPoint s = t->GetBitmapSize(1.0, 0);
  width = int32_t(std::ceil(s.X));
  height = int32_t(std::ceil(s.Y));
  return width > 0 && height > 0;
}

TSysBitmap* TShowTextProducer::RenderSimpleText(const String& text, double scale, TFColorA color, TFColorA backColor) {
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(RenderSimpleTextImage({text}, scale, color, backColor, ta_Left, String()));
  TBitmap* b = image ? image->GetBitmap() : nullptr;
  if (!b) return nullptr;
  // The bitmap b goes with the image that is released on return, so the caller is handed a
  // separate copy.
  TSysBitmap* copy = NewSysBitmap(b->Width, b->Height, pfA8R8G8B8());
  if (copy) copy->CopyRect(TRect{0, 0, b->Width, b->Height}, b, TPoint{0, 0}, pmNoPremultiply);
  return copy;
}

bool TShowTextProducer::MeasureTextKey(const String& key, TFloatRect& bounds, float& lineHeight) {
  TVectorTextStore store;
  if (!store.Load(key, Accessor.get())) return false;
  // A scale of 1.0 measures the text at its natural size; 0 would pick the key's own render scale.
  GetVectorTextBounds(store, bounds, 1.0);
  lineHeight = float(store.VectorText->GetLineHeight(1.0));
  return true;
}

// ---- the services ----

TRefPtr<TTextProducer> TShowHostServices::CreateTextProducer(TProgressFunc progress) {
  return MakeRef<TShowTextProducer>(std::move(progress), nullptr);
}

TRefPtr<TTextProducer> TShowHostServices::CreateTextProducerFor(TProgressFunc progress, TFileAccessor* accessor) {
  return MakeRef<TShowTextProducer>(std::move(progress), accessor);
}

void TShowHostServices::SetGlyphCacheIdentity(const String& identity) { GetFontCache()->SetKey(identity); }

void TShowHostServices::SetGlyphCacheIdentityFile(const std::string& bytes) {
  SetGlyphCacheIdentity(ReadShowIdentity(bytes));
}

TImage* RenderTextLabel(const String& text) {
  TFontParams font = DefaultTextFont();
  font.Style = 1;  // bold
  TRefPtr<TSimpleVectorText> vector = MakeRef<TSimpleVectorText>(font, std::vector<String>{text});
  if (!vector->Vectorizer) return nullptr;
  const TFloatPoint natural = vector->GetBitmapSize(1.0, 0);
  // The negated test refuses NaN as well as 0, since the height is the divisor below.
  if (!(natural.Y > 0)) return nullptr;
  TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
  producer->SetVectorText(vector.get(), true);
  producer->Align = ta_Left;
  // A natural height of 20 gives the scale 2.5, and so 50 pixels.
  return producer->ProduceSimple(MakeFColorA(98, 98, 98, 255), MakeFColorA(98, 98, 98, 0), 50.0 / natural.Y);
}

void InstallShowTextServices() {
  SetSlideHostServices(MakeRef<TShowHostServices>());
  RenderExtensionLabelHook = RenderTextLabel;
}
