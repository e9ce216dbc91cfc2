// The navigation bar of the show overlay in the preview: it loads the bar's
// look from a settings file, places the bar's picture in the window, turns
// mouse events over the bar into commands and keeps the bar's position and
// volume in step with the show.
//
// The bar's drawing and buttons belong to a control-panel object made by a
// replaceable factory. Nothing in this program installs one, so the bar is
// absent unless a caller (a test, a later layer) does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "render3d/draw/DrawManager3D3.h"
#include "slides/objects/tqKivHostServices.h"

class TIniFile;

// Navigation commands (the first field of the command record).
enum : int32_t {
  ncNone = 0,
  ncExit = 1,
  ncBackward = 2,
  ncForward = 3,
  ncHelp = 4,
  ncPause = 5,
  ncPrint = 6,
  ncHome = 7,
  ncOverBar = 20,
};

struct TNavCommand {
  int32_t Code = ncNone;
};

// Mouse event kinds.
enum : int32_t { nmMove = 0, nmDown = 1, nmUp = 2 };
// The left mouse button, as the slides number it.
inline constexpr int32_t NavLeftButton = 1;

// The show's operations the bar may call.
struct TNavShowCallbacks {
  std::function<bool()> IsPlaying;
  std::function<void(double time)> Seek;
  std::function<void(double level)> SetVolume;
  std::function<void()> TogglePause;
};

// The control-panel object: what the panel asks of it.
class TControlPanel : public TRefObject {
 public:
  // The button names it knows.
  std::vector<String> ButtonNames;
  // Its pictures (nil until it made them).
  TRefPtr<TSysBitmap> BarBitmap, ExitBitmap;
  bool ShowBackground = false;
  int32_t Hue = 0;

  // Callback slots, connected by the panel.
  std::function<void()> OnBarImageChanged, OnExitImageChanged;
  std::function<TRefPtr<TSysBitmap>(const String& name)> OnLoadImage;
  std::function<void(int32_t index)> OnButtonClicked;
  std::function<bool()> OnIsPlaying;
  std::function<double()> OnGetDuration;
  std::function<void(double)> OnSeek, OnSetVolume;
  std::function<void()> OnTogglePause;
  std::function<bool()> OnIsInExitArea;

  // The index of a name in ButtonNames (ignoring case), -1 when unknown.
  virtual int32_t IndexOfButton(const String& name);
  virtual void Load(TIniFile* document, const String& folder) = 0;
  virtual void SetButtons(const std::vector<int32_t>& indexes) = 0;
  // Coordinates in bitmap pixels.
  virtual void MouseEvent(int32_t kind, int32_t button, int32_t x, int32_t y) = 0;
  virtual void SetPosition(double time) = 0;
  virtual void SetVolume(double level) = 0;
  virtual void SetWidth(int32_t pixels) = 0;
  virtual void SetHeight(int32_t pixels) = 0;
  virtual void SetScale(double factor) = 0;
};

// Makes a control-panel object; the style name is "video" or empty. Empty
// (nothing installed): the bar is absent.
using TControlPanelFactory = std::function<TRefPtr<TControlPanel>(const String& style)>;
extern TControlPanelFactory ControlPanelFactory;

// Hands a navigation image to the overlay; answers its record index.
using TNavImageFunc = std::function<int32_t(TImage* image, const TImageDrawParams& params, const TRect& rect)>;

class TNavPanel : public TRefObject {
 public:
  TRefPtr<TControlPanel> Panel;
  TRefPtr<TImage> BarImage, ExitImage;
  int32_t BarIndex = -1, ExitIndex = -1;
  TRect BarRect{0, 0, 0, 0}, ExitRect{0, 0, 0, 0};

  float ViewScale = 10;  // percent
  TFloatPoint ScreenPoint{0, 0}, ItemPoint{0, 0};
  TRect PlaceRect{0, 0, 0, 0};
  bool Placed = false;

  bool MouseOver = false, InExitArea = false, ButtonHeld = false;
  TNavCommand Command;

  double Duration = 0;
  bool VideoStyle = false;
  std::vector<String> ButtonNames;
  bool ShowBackground = false;
  int32_t Hue = 0;

  TNavShowCallbacks Show;
  TRefPtr<TFileAccessor> Accessor;
  TNavImageFunc OnBarImage, OnExitImage;

  void SetPlacement(float viewScale, const TFloatPoint& screenPoint, const TFloatPoint& itemPoint, const TRect& rect);
  void Load(const String& fileName, double duration, double volume, bool useVideoScale, bool wantExit);
  void SetPosition(double time);
  bool HitTest(int32_t x, int32_t y) const;
  TNavCommand MouseMove(int32_t button, int32_t x, int32_t y) { return Mouse(nmMove, button, x, y); }
  TNavCommand MouseDown(int32_t button, int32_t x, int32_t y) { return Mouse(nmDown, button, x, y); }
  TNavCommand MouseUp(int32_t button, int32_t x, int32_t y) { return Mouse(nmUp, button, x, y); }

  // Given to the control-panel object.
  void BarImageChanged();
  void ExitImageChanged();
  TRefPtr<TSysBitmap> LoadImage(const String& name);
  void ButtonClicked(int32_t index);

  // The folder part of a bar file name, with its separator ("" when none).
  static String FolderOf(const String& fileName);
  // The command of a button name (lower case compared), 0 when none.
  static int32_t CommandOfButton(const String& name);

 protected:
  void Cleanup() override;

 private:
  TNavCommand Mouse(int32_t kind, int32_t button, int32_t x, int32_t y);
  void FreePanel();
};
