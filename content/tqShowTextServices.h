// The show's text services for the slide layer: the text producer behind
// the "Text: " keys (a text bitmap store over the key's vector text), the
// simple one-line texts of placeholders, the measurement of text keys and
// the identity of the glyph cache read from the show's "ExeGUID" file.
// TShowHostServices is the slide layer's service factory; the producers of
// other key kinds are not part of it yet and answer nil.
#pragma once

#include "content/tqTextImage.h"
#include "slides/objects/tqKivHostServices.h"

class TShowTextProducer : public TTextProducer {
 public:
  TShowTextProducer(TProgressFunc Progress, TFileAccessor* Accessor);

  TProgressFunc Progress;
  TRefPtr<TFileAccessor> Accessor;  // the host's; nil reads no show files

  TImagePtr MakeTextKey(const String& Key) override;
  bool MeasureSimpleText(const String& Text, int32_t& Width, int32_t& Height) override;
  TSysBitmap* RenderSimpleText(const String& Text, double Scale, TFColorA Color, TFColorA BackColor) override;
  bool MeasureTextKey(const String& Key, TFloatRect& Bounds, float& LineHeight) override;

 protected:
  void Cleanup() override;
};

class TShowHostServices : public TSlideHostServices {
 public:
  TRefPtr<TButtonProducerHost> CreateButtonProducers(TOpenPictureFunc, TProgressFunc) override { return nullptr; }
  TRefPtr<TButtonGenerator> CreateButtonGenerator() override { return nullptr; }
  TRefPtr<TTextProducer> CreateTextProducer(TProgressFunc Progress) override;
  TRefPtr<TTextProducer> CreateTextProducerFor(TProgressFunc Progress, TFileAccessor* Accessor) override;
  TRefPtr<TMaskGenerator> CreateMaskGenerator(TProgressFunc) override { return nullptr; }
  TRefPtr<TShadowGenerator> CreateShadowGenerator(TProgressFunc) override { return nullptr; }
  bool ParseButtonKey(const String&, TButtonKeyParts&) override { return false; }
  // TFontCache::SetKey of the global cache.
  void SetGlyphCacheIdentity(const String& Identity) override;
  // The "ExeGUID" format: a 32-bit length and UTF-16 code units.
  void SetGlyphCacheIdentityFile(const std::string& Bytes) override;
};

// Start-up: installs TShowHostServices as the slide layer's services and
// RenderTextLabel as the label hook of the audio-file icons.
void InstallShowTextServices();

// The label of an audio-file icon: the text in the default face, bold,
// rendered 50 pixels high in grey (98, 98, 98) on transparent grey; nil when
// nothing can be laid out.
TImage* RenderTextLabel(const String& Text);

// One line of simple text in the default font at a scale, in two colours
// (text, background); nil without a vectorizer or for an oversized bitmap.
TImage* RenderSimpleTextImage(const std::vector<String>& Lines, double Scale, TFColorA Color, TFColorA BackColor,
                              TTextAlign Align, const String& Name);
