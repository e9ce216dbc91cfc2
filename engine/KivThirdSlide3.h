// The layer drawn above the slides of a show. The encoder makes one for
// every rendered project, so that the project's logo is burnt into the
// output frames; the show engine makes one for the preview, where it also
// shows the show's dialogs (help and custom dialogs over the show), the
// navigation bar, and hides the bar when the mouse rests.
//
// The export pipeline holds its overlays through its own seam object
// (::TThirdSlide in export/seams); the draw item here is reached through
// TProjectOverlay, which the root item asks for it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"
#include "render3d/draw/DrawManager3D3.h"
#include "engine/KivNavigationPanel3.h"
#include "engine/MouseMoveDetection.h"
#include "slides/objects/tqKivColorGrade.h"
#include "slides/objects/tqKivHostServices.h"
#include "slides/objects/tqKivSlide.h"
#include "slides/show/ShowRootItem.h"
#include "slides/show/tqKivActions.h"

class TColorProfile;
class TIniFile;

// Records that stand for "no navigation image".
inline constexpr int32_t NoNavImage = 999;
// How long a dialog fades in or out, ms.
inline constexpr int64_t DialogFadeMs = 200;

// The anchor (alignment index) of a "opt_logo_pos" value.
int32_t LogoAnchorOfPosition(int32_t position);
// The alignment index of an "opt_cp" name (ignoring case; "Center" for any
// other text).
int32_t AnchorOfName(const String& name);

// Pixel size a logo is reduced to before it is resampled: both sides halved
// (rounding up) while twice the displayed size still fits in them. False
// when there is no logo to show (a displayed height below one pixel or an
// empty picture).
bool LogoReducedSize(int32_t width, int32_t height, double displayHeight, int32_t& outWidth, int32_t& outHeight);

namespace showengine {

struct TOverlayImage {
  TRefPtr<TImage> Image;
  TImageDrawParams Params;
  TFloatPoint Position{0, 0};  // left, top
  float ScaleX = 1, ScaleY = 1;
};

struct TOverlayDialog {
  TRefPtr<TKivDialog> Dialog;
  bool Drawn = false;
};

// What a mouse event did.
struct TOverlayMouseResult {
  TKivActionInfo Action;  // of a dialog object
  TNavCommand Command;    // of the navigation bar (replaces the action)
  bool Taken = false;
};

class TThirdSlide : public TDrawItem {
 public:
  TThirdSlide();

  TRefPtr<TFileAccessor> Accessor;
  TRect ScreenRect{0, 0, 1920, 1080};
  TSize WindowSize{0, 0};
  TSize DesignSize{0, 0};
  double Duration = 0, Volume = 0;
  TNavShowCallbacks Show;
  TRefPtr<TShowRootItem> Root;
  TRefPtr<TColorProfile> OutputProfile;

  std::vector<TOverlayImage> Images;
  int32_t LogoIndex = -1;
  int32_t NavImage1 = NoNavImage, NavImage2 = NoNavImage;
  TRefPtr<TImage> Logo;
  TRefPtr<TSysBitmap> LogoLookup;  // "R8G8B8", N x N^2, when colour-managed
  TRefPtr<TColorGradeWrapper> LogoGrade;

  std::vector<TOverlayDialog> Dialogs;
  int32_t CurrentDialog = -1;
  bool Starting = false, Closing = false;
  int64_t FadeStart = 0, FadeEnd = 0;
  double Fade = 0;

  TRefPtr<TNavPanel> Nav;
  TRefPtr<TMouseMoveDetector> Detector;
  bool AutoHide = false, BarHidden = false;
  int32_t FadeOutTime = 1000, FadeInTime = 500;
  double BarOpacity = 100;
  int64_t BarFadeStart = 0, BarFadeEnd = 0;
  bool NavWindowBottom = true;

  bool HideNavigation = false;
  bool ContentChanged = false, AppearanceChanged = false;

  bool IsChanged() override { return ContentChanged || AppearanceChanged; }
  void Draw(T3DDrawer* drawer) override;
  void Update(double time);
  TOverlayMouseResult MouseEvent(int32_t button, int32_t x, int32_t y, uint8_t shift, int32_t kind);
  int32_t GetNavigationState();

  // Dialogs. ShowDialog takes the caller's dialog (a second one of the same
  // name closes the first instead).
  void ShowDialog(TRefPtr<TKivDialog> dialog);
  void CloseDialog(int32_t index);
  void StartClosingDialog(int32_t index);
  TKivDialog* FindDialog(const String& name, int32_t& index);
  TKivDialog* LastDialog();
  void ClosePausingDialogs();
  bool HasPausingDialog();

  int32_t AddImage(TImage* image, const TImageDrawParams& params, const TRect& rect);
  void SetImage(int32_t index, TImage* image, const TImageDrawParams& params, const TRect& rect);

  // Set-up steps (CreateShowOverlay).
  void AddLogo(const String& fileName, int32_t anchor, float opacity, float offset, float sizePercent);
  void SetupNavigation(TIniFile* project);

  // The program clock, ms.
  static int64_t Now();

 protected:
  void Cleanup() override;

 private:
  void DrawRecord(T3DDrawer* drawer, int32_t index);
  void DrawHider(T3DDrawer* drawer);
  T3DViewParams WindowView(const T3DViewParams& kept) const;
  void SetNavOpacity(double opacity);
};

}  // namespace showengine

// Makes and sets up an overlay from [Main] of the project. The encoder
// passes no callbacks, a zero window size and withoutNavigation; outputProfile
// nil converts the logo to the display profile (sRGB when none is set), as
// the slide images are.
TRefPtr<showengine::TThirdSlide> CreateShowOverlay(TFileAccessor* accessor, TIniFile* project, double duration,
                                                   double volume, const TSize& windowSize,
                                                   const TNavShowCallbacks& callbacks, bool withoutNavigation,
                                                   bool logoOnly, TShowRootItem* rootItem,
                                                   TColorProfile* outputProfile);

// The export pipeline's overlay object: its seam type, holding the draw item.
class TProjectOverlay : public ::TThirdSlide, public IOverlayDrawItem {
 public:
  explicit TProjectOverlay(TRefPtr<showengine::TThirdSlide> item) : Item(std::move(item)) {}
  TRefPtr<showengine::TThirdSlide> Item;
  TDrawItem* OverlayDrawItem() override { return Item.get(); }

 protected:
  void Cleanup() override;
};

// Makes the export pipeline's project overlays show overlays (logo only, no
// navigation, no dialogs): installs show services in front of those
// installed before. Calling it again changes nothing.
void InstallShowOverlay();
