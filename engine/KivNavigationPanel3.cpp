/*
 * Ties a control-panel object, made by the installed factory, to the show overlay. Load reads the
 * bar's settings, connects the object's callback slots and passes on its size, buttons and volume.
 * From then on the object reports new pictures through BarImageChanged and ExitImageChanged, which
 * work out a window rectangle and hand the picture to the overlay. Mouse uses those same
 * rectangles to turn window points into bitmap pixels, and a click comes back through
 * ButtonClicked into Command, which Mouse returns. SetPlacement has to run before Load, because
 * pictures that arrive while Placed is false are dropped.
 */
#include "engine/KivNavigationPanel3.h"

#include <cmath>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqIconUtils.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/KivTextTypes.h"

TControlPanelFactory ControlPanelFactory;

int32_t TControlPanel::IndexOfButton(const String& name) {
  for (size_t i = 0; i < ButtonNames.size(); ++i)
    if (SameTextIgnoreCase(ButtonNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

namespace {

// Right and bottom are exclusive, so an empty rectangle, such as BarRect before the first picture,
// contains no point.
bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

int32_t RoundInt(double v) {
  // Written as a negated test so that NaN, which fails both comparisons, gives 0 as well.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
  return static_cast<int32_t>(std::lround(v));
}

// The bitmap position of a window point inside a rectangle showing the
// bitmap stretched.
int32_t MapInto(int32_t bitmapSide, int32_t p, int32_t start, int32_t side) {
  // A 400 pixel bitmap shown 200 wide from x = 100 maps p = 150 to 400 * 50 / 200 = 100. Points
  // outside the rectangle are not clamped: a drag past the left edge gives a negative position.
  return RoundInt(static_cast<double>(bitmapSide) * (p - start) / side);
}

TRefPtr<TImage> ImageOf(TSysBitmap* bitmap) {
  if (!bitmap) return nullptr;
  // The image takes a reference of its own; the control panel keeps its
  // bitmap.
  TRefObject::AddRef(bitmap);
  TImage* image = ImageFromBitmap(bitmap, true, TProgressCallback{});
  if (!image) TRefObject::Release(bitmap);  // not taken over
  return TRefPtr<TImage>::Adopt(image);
}

}  // namespace

void TNavPanel::SetPlacement(float viewScale, const TFloatPoint& screenPoint, const TFloatPoint& itemPoint,
                             const TRect& rect) {
  ViewScale = viewScale;
  ScreenPoint = screenPoint;
  ItemPoint = itemPoint;
  PlaceRect = rect;
  Placed = true;
}

String TNavPanel::FolderOf(const String& fileName) {
  // Both separators count: a bar file named in a stored project may still
  // carry the other system's separator.
  const size_t p = fileName.find_last_of(u"/\\");
  if (p == String::npos) return String();
  return fileName.substr(0, p + 1);
}

// The name is lowered once and compared exactly, so the table's entries have to be lower case to
// match.
int32_t TNavPanel::CommandOfButton(const String& name) {
  static const struct {
    const char16_t* Name;
    int32_t Code;
  } table[] = {{u"exit", ncExit},   {u"backward", ncBackward}, {u"forward", ncForward}, {u"help", ncHelp},
               {u"pause", ncPause}, {u"print", ncPrint},       {u"home", ncHome}};
  const String lower = LowerCase(name);
  for (const auto& e : table)
    if (lower == e.Name) return e.Code;
  return ncNone;
}

void TNavPanel::FreePanel() {
  if (Panel) {
    // The object's slots hold this panel; cut them before it goes.
    Panel->OnBarImageChanged = nullptr;
    Panel->OnExitImageChanged = nullptr;
    Panel->OnLoadImage = nullptr;
    Panel->OnButtonClicked = nullptr;
    Panel->OnIsPlaying = nullptr;
    Panel->OnGetDuration = nullptr;
    Panel->OnSeek = nullptr;
    Panel->OnSetVolume = nullptr;
    Panel->OnTogglePause = nullptr;
    Panel->OnIsInExitArea = nullptr;
  }
  Panel.reset();
}

void TNavPanel::Load(const String& fileName, double duration, double volume, bool useVideoScale, bool wantExit) {
  // The old object goes first, so every early return below leaves the panel without a bar.
  FreePanel();
  Duration = duration;
  std::string bytes;
  if (!Accessor || fileName.empty() || !Accessor->ReadSourceFile(fileName, bytes)) return;
  auto doc = MakeRef<TIniFile>();
  {
    auto stream = MakeRef<TStringStream>(bytes);
    if (!doc->LoadFromStream(stream.get())) return;
  }
  VideoStyle = TIniFile::ReadBool(doc.get(), u"Common", u"VideoStyle", false);
  if (!ControlPanelFactory) return;
  // This local reference keeps the object alive to the end of Load, even when one of its callbacks
  // resets Panel.
  TRefPtr<TControlPanel> panel = ControlPanelFactory(VideoStyle ? String(u"video") : String());
  if (!panel) return;
  Panel = panel;
  // The object's slots reach back here; FreePanel cuts them.
  panel->OnBarImageChanged = [this] { BarImageChanged(); };
  if (VideoStyle && wantExit) {
    panel->OnExitImageChanged = [this] { ExitImageChanged(); };
    panel->OnIsInExitArea = [this] { return InExitArea; };
  }
  panel->OnLoadImage = [this](const String& name) { return LoadImage(name); };
  panel->OnButtonClicked = [this](int32_t index) { ButtonClicked(index); };
  // The show's callbacks may be left empty, and calling an empty std::function throws, hence the
  // test in each of these slots.
  panel->OnIsPlaying = [this] { return Show.IsPlaying ? Show.IsPlaying() : false; };
  panel->OnGetDuration = [this] { return Duration; };
  panel->OnSeek = [this](double t) {
    if (Show.Seek) Show.Seek(t);
  };
  panel->OnSetVolume = [this](double v) {
    if (Show.SetVolume) Show.SetVolume(v);
  };
  panel->OnTogglePause = [this] {
    if (Show.TogglePause) Show.TogglePause();
  };
  // These go in before the object's Load, which may already use them and the slots above to make
  // its pictures.
  panel->ShowBackground = ShowBackground;
  panel->Hue = Hue;
  panel->Load(doc.get(), FolderOf(fileName));
  if (!Panel) return;  // a callback may have dropped it
  panel->SetWidth(PlaceRect.Width());
  // With the video scale the height is a share of the place: 10 percent of 1080 gives 108 pixels.
  // Otherwise the object is scaled by the screen's density: 144 pixels per inch give 1.5.
  if (useVideoScale) {
    panel->SetHeight(RoundInt(PlaceRect.Height() * static_cast<double>(ViewScale) * 0.01));
  } else {
    const int32_t ppi = ScreenPixelsPerInchHook ? ScreenPixelsPerInchHook() : 96;
    panel->SetScale((ppi > 0 ? ppi : 96) / 96.0);
  }
  std::vector<int32_t> indexes;
  // Names the object doesn't know are left out; the others keep the order of ButtonNames.
  for (const String& name : ButtonNames) {
    const int32_t i = panel->IndexOfButton(name);
    if (i >= 0) indexes.push_back(i);
  }
  panel->SetButtons(indexes);
  panel->SetPosition(0);
  panel->SetVolume(volume);
}

void TNavPanel::SetPosition(double time) {
  if (Panel) Panel->SetPosition(time);
}

bool TNavPanel::HitTest(int32_t x, int32_t y) const {
  return Inside(BarRect, x, y) || (VideoStyle && Inside(ExitRect, x, y));
}

void TNavPanel::BarImageChanged() {
  if (!OnBarImage || !Placed || !Panel) return;
  TSysBitmap* b = Panel->BarBitmap.get();
  if (!b || b->Width <= 0 || b->Height <= 0) return;
  TRect r;
  if (!VideoStyle) {
    // ViewScale sets the height and the bitmap's proportions the width: 10 percent of 1080 is 108,
    // and an 800 x 100 bitmap then becomes 864 wide.
    const int32_t h = RoundInt(PlaceRect.Height() * static_cast<double>(ViewScale) / 100);
    const int32_t w = RoundInt(static_cast<double>(h) * b->Width / b->Height);
    PlaceAnchoredRect(r, ScreenPoint, ItemPoint, PlaceRect, w, h);
  } else {
    // In video style the picture keeps its own pixel size, and the fixed points replace
    // ScreenPoint and ItemPoint.
    PlaceAnchoredRect(r, TFloatPoint{0, 100}, TFloatPoint{0, 100}, PlaceRect, b->Width, b->Height);
  }
  BarRect = r;
  BarImage = ImageOf(b);
  if (BarImage) BarIndex = OnBarImage(BarImage.get(), TImageDrawParams{}, r);
}

void TNavPanel::ExitImageChanged() {
  if (!OnExitImage || !Placed || !Panel) return;
  TSysBitmap* b = Panel->ExitBitmap.get();
  if (!b || b->Width <= 0 || b->Height <= 0) return;
  // The top right corner of the place at the bitmap's own size, which Mouse later uses to map
  // points back.
  ExitRect = TRect{PlaceRect.Right - b->Width, PlaceRect.Top, PlaceRect.Right, PlaceRect.Top + b->Height};
  ExitImage = ImageOf(b);
  if (ExitImage) ExitIndex = OnExitImage(ExitImage.get(), TImageDrawParams{}, ExitRect);
}

TRefPtr<TSysBitmap> TNavPanel::LoadImage(const String& name) {
  if (!Accessor) return nullptr;
  TImagePtr image = Accessor->GetImage(name);
  if (!image) return nullptr;
  TSysBitmap* b = image->GetSysBitmap(true, false, false);
  if (!b) return nullptr;
  // A copy in "A8R8G8B8" that the object may keep and change.
  auto copy = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(b->Width, b->Height, pfA8R8G8B8()));
  for (int32_t y = 0; y < b->Height; ++y) {
    uint32_t* out = copy->Row32(y);
    if (b->PixelFormat == pfA8R8G8B8()) {
      const uint32_t* in = b->Row32(y);
      for (int32_t x = 0; x < b->Width; ++x) out[x] = in[x];
    } else {
      // Any other format is read as three bytes per pixel, blue first, and made opaque: the bytes
      // 10 20 30 (hex) become 0xFF302010.
      const uint8_t* in = b->Row8(y);
      for (int32_t x = 0; x < b->Width; ++x)
        out[x] = 0xFF000000u | (static_cast<uint32_t>(in[3 * x + 2]) << 16) |
                 (static_cast<uint32_t>(in[3 * x + 1]) << 8) | in[3 * x];
    }
  }
  return copy;
}

void TNavPanel::ButtonClicked(int32_t index) {
  // In video style -1 and -2 stand for pause and exit. Other values index the object's
  // ButtonNames, not this panel's list of wanted buttons.
  if (VideoStyle && index == -1) {
    Command.Code = ncPause;
    return;
  }
  if (VideoStyle && index == -2) {
    Command.Code = ncExit;
    return;
  }
  if (!Panel || index < 0 || index >= static_cast<int32_t>(Panel->ButtonNames.size())) return;
  const int32_t code = CommandOfButton(Panel->ButtonNames[static_cast<size_t>(index)]);
  if (code != ncNone) Command.Code = code;
}

TNavCommand TNavPanel::Mouse(int32_t kind, int32_t button, int32_t x, int32_t y) {
  // Cleared for each event, so that only a click reported during the MouseEvent call below is
  // returned.
  Command = TNavCommand{};
  const bool inBar = Inside(BarRect, x, y), inExit = Inside(ExitRect, x, y);
  // An outside point still goes through in two cases: the pointer was over the bar at the last
  // event, so the object sees it leave, or a held button is being dragged or released. Presses and
  // releases of other buttons are always ignored.
  const bool ignore = (!inBar && !inExit && !MouseOver && (kind == nmDown || !ButtonHeld)) ||
                      ((kind == nmDown || kind == nmUp) && button != NavLeftButton);
  if (ignore) {
    MouseOver = HitTest(x, y);
    return Command;
  }
  TSysBitmap* exitBitmap = Panel ? Panel->ExitBitmap.get() : nullptr;
  // With an exit picture, the upper half of the place belongs to it: for a place from 0 to 1080, y
  // = 539 goes to the exit picture and y = 540 to the bar. Set before MouseEvent, since the object
  // can ask for it through OnIsInExitArea.
  InExitArea = exitBitmap && y < PlaceRect.Top + PlaceRect.Height() / 2;
  if (Panel) {
    if (!InExitArea) {
      TSysBitmap* bar = Panel->BarBitmap.get();
      if (bar && !BarRect.IsEmpty())
        Panel->MouseEvent(kind, button, MapInto(bar->Width, x, BarRect.Left, BarRect.Width()),
                          MapInto(bar->Height, y, BarRect.Top, BarRect.Height()));
    } else if (!ExitRect.IsEmpty()) {
      Panel->MouseEvent(kind, button, MapInto(exitBitmap->Width, x, ExitRect.Left, ExitRect.Width()),
                        MapInto(exitBitmap->Height, y, ExitRect.Top, ExitRect.Height()));
    }
  }
  // Reached only by events that weren't ignored, so an ignored press never counts as held.
  if (kind == nmDown) ButtonHeld = true;
  if (kind == nmUp) ButtonHeld = false;
  MouseOver = HitTest(x, y);
  // Hovering is reported only when the object gave no command of its own, so it can't hide a
  // click.
  if (kind == nmMove && MouseOver && Command.Code == ncNone) Command.Code = ncOverBar;
  return Command;
}

void TNavPanel::Cleanup() {
  // The object goes first, so its slots can't call into members that are already cleared.
  FreePanel();
  BarImage.reset();
  ExitImage.reset();
  Accessor.reset();
  OnBarImage = nullptr;
  OnExitImage = nullptr;
  Show = TNavShowCallbacks{};
  TRefObject::Cleanup();
}
