// Buttons drawn from image themes: a theme ("btn.ini" in its folder) cuts
// one image per state (normal, hover, click) into nine patches (corners,
// edges, centre); the producer composes a button of any width at the
// theme's height, shifts its hue, saturation and lightness and names it by
// its "Button: " key. Patch images are fetched through the host's picture
// callback by the key theme name + "\" + image name and kept in one
// process-wide cache (under a lock; misses are kept as misses).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "documents/ini/tqIni.h"
#include "slides/objects/tqKivHostServices.h"

// One patch: the rectangle Left..Right-1, Top..Bottom-1 of ImageName.
struct TBtnIniString {
  String ImageName;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// The nine patches of a state, in the order LeftTop, Top, RightTop, Right,
// RightBottom, Bottom, LeftBottom, Left, Center.
enum : int32_t { bpLeftTop, bpTop, bpRightTop, bpRight, bpRightBottom, bpBottom, bpLeftBottom, bpLeft, bpCenter };
using TBtnIniSection = TBtnIniString[9];

// "name,left,top,right,bottom": the name first, then four decimal numbers
// (malformed or missing ones give 0).
TBtnIniString ParseBtnIniString(const String& Text);
// "Button: " state ":" width ":" ... ":" name; false without the prefix.
// Malformed numbers give 0; the name is the whole rest.
bool ParseButtonKeyText(const String& Key, String& Name, int32_t& State, int32_t& Width, int32_t& Hue,
                        int32_t& Saturation, int32_t& Lightness);

// What the error image of a button says (a tag of its store).
class TButtonErrorTag : public TRefObject {
 public:
  String Text;
};

class TKivButtonProducer : public TButtonProducer {
 public:
  TKivButtonProducer(const String& Name, TOpenPictureFunc LoadImage, TProgressFunc Stop);

  TBtnIniSection Patches[3];
  TFColorA TextColor = 0xFF000000u;
  float BtnOffset = 0, BtnMinWidth = 0;
  uint8_t Filtering = 2;
  int32_t ImageWidth = 0, ImageHeight = 0;
  String Name;
  bool Loaded = false;
  TOpenPictureFunc LoadImage;
  TProgressFunc Stop;
  TImagePtr StateImages[3];  // generated themes: the rendered states

  void LoadFromIni(const TIniFile* Document);
  // A state's button (0 normal, 1 hover, 2 click; others normal) of the
  // width (NinePatch: the state image stretched as a nine-patch); the "Incorrect Image: " error image when the state's image is
  // missing or not the theme's size. Widths below the two side margins are
  // clamped to them.
  TImagePtr MakeButton(int32_t State, bool NinePatch, int32_t Width, int32_t Hue, int32_t Saturation,
                       int32_t Lightness);

  bool IsReady() override { return Loaded; }
  TImagePtr RenderState(int32_t State, bool CustomName, int32_t Flag, const TSize& Size) override;
  bool LoadSettings(const std::string& Bytes) override;
  // A generated theme: the three states rendered through the accessor
  // ("CustomBtn:" state ":" theme text) and cut at the generator's patch
  // rectangles; Name becomes "CustomBtn:" + the theme text.
  bool LoadCustom(const String& ThemeText, TFileAccessor* Accessor) override;
  TButtonTheme GetTheme() override;
};

class TKivButtonProducerHost : public TButtonProducerHost {
 public:
  TKivButtonProducerHost(TOpenPictureFunc LoadImage, TProgressFunc Stop);
  TOpenPictureFunc LoadImage;
  TProgressFunc Stop;
  // The producer of the name (exact compare), made unloaded on first use.
  TRefPtr<TButtonProducer> GetProducer(const String& Name) override;

 private:
  std::mutex Lock_;
  std::vector<TRefPtr<TKivButtonProducer>> Producers_;
};

// The error image of a button: the text in yellow on blue (a small blue
// image when no text can be drawn), its store tagged with the text.
TImagePtr MakeButtonErrorImage(const String& Text);
// Empties the process-wide patch cache (for tests and shutdown).
void ClearButtonPatchCache();
