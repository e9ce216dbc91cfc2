// Buttons and boxes. A button is drawn from a theme of the show engine's
// button producer, with one picture per state (normal, hover, click) and an
// optional caption text (its first child); the slide's mouse handling
// switches its state. A box is a filled rectangle (solid or one of four
// gradients, two colours with their own opacity) that also serves for the
// kinds Frame and Splitter; a splitter is never drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "slides/objects/tqKivImage.h"
#include "slides/objects/tqKivTextParams.h"
#include "slides/show/Kiv_MacrosToTextParser.h"

// "Button: " state ":" width ":" hue ":" saturation ":" lightness ":" theme.
String MakeButtonKey(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                     const String& theme);

enum : uint8_t { bsNormal = 0, bsHover = 1, bsClick = 2 };

class TKivButton : public TKivImage {
 public:
  using TKivImage::TKivImage;

  bool ReRender = false;
  String Theme;
  int32_t ButtonWidth = 0;
  int32_t ThemeHeight = 0;
  double LastShowTime = 0;
  TImagePtr StatePictures[3];
  uint8_t State = bsNormal;
  float BtnOpacity = 100;
  float TxtOpacity = 100;
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  // The theme's caption margin, given to the caption once it exists.
  float ThemeCaptionMargin = -1;

  void Load(TKivObjectProps* props, bool reused) override;
  void UpdateTransform(bool withChildren) override;
  float GetSelfOpacity() override;
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void SetTime(double t, bool flag, bool withChildren) override;
  void InitDefaults() override;
  void PreloadTextures(T3DDrawer* drawer) override;
  void RequestImage() override;

  // The caption: the first child when it is a text (not counted).
  TKivObject* GetCaption() const;
  // The theme's text colour, for captions made after the theme.
  TFColorA ThemeTextColor = 0xFFFFFFFFu;
  void SetTheme(const String& name);
  void ApplyTheme();
  void UpdateWidth(double captionAspect);
  void SetState(uint8_t state);
  float GetCaptionMargin() const;
  void SetCaptionScale(float value);
  void SetBtnOpacity(float value);
  void SetTxtOpacity(float value);
  void SetBtnOffsetX(float value);
  void SetBtnMinWidth(float value);
  void SetHue(int32_t value);
  void SetSaturation(int32_t value);
  void SetLightness(int32_t value);

 protected:
  void Cleanup() override;
  double ComputeFitFactor(const TFloatPoint& parent) override;
  void ChooseTextureLevel() override;
  bool ComparesSourceRect() override { return false; }
  bool MakesShadowAtOnce() override { return true; }
  double ShadowBlurScale(int32_t level) override;
  float ShadowRadius() override { return 3 * Size.Y; }

 private:
  void DropStatePictures();
};

// Finished text pictures, handed from the worker's thread to the render
// thread like shadows.
class TPictureMailbox : public TRefObject {
 public:
  void Put(TImagePtr picture, const String& key);
  bool Take(TImagePtr& picture, String& key);

 private:
  std::mutex Lock_;
  TImagePtr Pending_;
  String Key_;
  bool Has_ = false;
};

// A text on a slide: the lines (with their macros expanded) become a white
// picture made by the show engine's text producer from a picture key, drawn
// like an image and tinted with the colour of the current state; a
// rasterized text shows a stored picture instead. The first child of a
// button is its caption.
class TKivText : public TKivImage {
 public:
  using TKivImage::TKivImage;

  TTextParams Params;  // of the current picture
  std::vector<String> Lines, Expanded;
  TRefPtr<TMTParser> Parser;
  TMacroImageFacts Facts;
  bool ReRender = false;
  bool EmptyText = false;
  bool IsComment = false;
  TFColor TextColor{255, 255, 255}, TextColorHover{255, 255, 255}, TextColorClick{255, 255, 255};
  TFColor DisplayColor, DisplayColorHover, DisplayColorClick;
  String FontName = u"Arial";
  uint8_t FontStyle = 0;
  uint8_t TextAlign = taCenter;
  int32_t LineSpacing = 0;
  uint8_t State = 0;
  bool Rasterize = false;
  TFloatPoint TextSize{0, 0};
  TFloatRect TextRect{0, 0, 0, 0};
  TFloatPoint PictureOffset{0, 0}, DrawOffset{0, 0};
  float ResolutionFactor = 1;
  float LineHeightRatio = 1;
  String LastTextValue;
  bool TextValueKnown = false;
  String RasterizedGUID;
  double LastShowTime = 0;
  String PictureKey;  // the key of the current picture
  TRefPtr<TTextGlyphAnimator> Transformer;
  bool TransformRunning = false;
  TFloatPoint DrawAnchor{0, 0};

  void UpdateTransform(bool withChildren) override;
  float GetSelfOpacity() override;
  bool HitTest(const TFloatPoint& point, float& u, float& v) override;
  void DrawSelf(T3DDrawer* drawer) override;
  TSysBitmap* GetColorCorrection() override { return nullptr; }
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void Load(TKivObjectProps* props, bool reused) override;
  void SetTime(double t, bool flag, bool withChildren) override;
  void InitDefaults() override;
  void RequestImage() override;
  void InvalidatePicture() override;
  void SetTextColors(TFColorA color) override;

  void SetTextColor(const TFColor& c);
  void SetTextColorHover(const TFColor& c);
  void SetTextColorClick(const TFColor& c);
  void SetFontName(const String& v);
  void SetFontStyle(uint8_t v);
  void SetTextAlign(uint8_t v);
  void SetLineSpacing(int32_t v);
  void SetRasterize(bool v);
  void SetIsComment(bool v);
  void SetState(uint8_t v);
  bool IsButtonCaption() const;
  void SetupAsButtonCaption();
  void BuildTextParams();
  void ExpandMacros();
  void RequestTextImage();
  // Takes a finished picture (render thread).
  void SetTextImage(TImagePtr picture, const String& key);
  void TakeDeliveredPicture();
  TFloatPoint GetTextOffset();
  // The render scale for a text of w x h text pixels whose scale reaches
  // maxScale percent under an owner needed height: halved until the picture
  // stays within 30,000 pixels a side and 10,000,000 in all.
  static double ResolutionFor(double maxScale, double neededHeight, double w, double h);
  // The transformer's fraction for the last show time; -1 without a span.
  double TransformerFraction();
  void DrawGlyph(T3DDrawer* drawer, TImage* bitmap, const TGlyphState& glyph, TImageDrawParams params);
  void PreloadTextures(T3DDrawer* drawer) override;
  void CommitState(bool withChildren) override;

 protected:
  void Cleanup() override;
  bool ShadowDefault() override;
  bool MakesShadowAtOnce() override { return true; }
  double ShadowBlurScale(int32_t level) override;
  bool IsTextShadow() override;
  uint32_t GetTintColour() override;
  double ComputeFitFactor(const TFloatPoint& parent) override;
  bool ComparesSourceRect() override { return false; }

 private:
  void ColorChanged(bool wereEqual);
  void ConvertColors();
  bool MeasureText();
  TRefPtr<TPictureMailbox> Pictures_ = MakeRef<TPictureMailbox>();
};

enum : uint8_t { bfSolid = 0, bfHGradient = 1, bfVGradient = 2, bfTLBRGradient = 3, bfTRBLGradient = 4 };

class TKivBox : public TKivObject {
 public:
  using TKivObject::TKivObject;

  TRefPtr<TShadow> ShadowPicture;
  TFloatPoint BoxSize{0, 0};
  uint8_t Fill = bfSolid;
  TFColor Color1, Color2;
  uint8_t Alpha1 = 255, Alpha2 = 255;
  TFColorA DisplayColor1 = 0xFF000000u, DisplayColor2 = 0xFF000000u;
  bool Antialiased = false;
  TBoxParams LastParams;

  void UpdateTransform(bool withChildren) override;
  void DrawSelf(T3DDrawer* drawer) override;
  void LoadProps(TKivObjectProps* props, bool reused) override;
  TFloatPoint GetSize() override { return BoxSize; }
  void PreloadTextures(T3DDrawer* drawer) override;

  void FillBoxParams(TBoxParams& params, T3DDrawer* drawer);
  bool IsInvisible();
  void UpdateShadow();
  // The completion of a background shadow task; any thread may call it.
  void SetShadow(TRefPtr<TShadow> shadow) { Mailbox_->Put(std::move(shadow)); }
  void TakeDeliveredShadow();

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TShadowMailbox> Mailbox_ = MakeRef<TShadowMailbox>();
  String QueuedShadowKey_;
};

// Installs the factory of the kinds above and of still and animated images
// in front of the one installed before (once; later calls do nothing).
void RegisterSlideObjectKinds();
