// The child controls of the window system's standard kinds: a static text
// label, a plain panel and a panel that shows a picture fitted to its size.
// The label's class is a copy of the stand-in "STATIC" class that
// InitCommonControls provides: it paints its text over the colour its
// parent names through StaticTextPainter (the text layer installs one; without it a
// label shows no text).
//
// User-interface thread only.
#pragma once

#include <functional>
#include <vector>

#include "imaging/FastDIB.h"
#include "imaging/tqImage.h"
#include "platform/win32/winControls.h"

inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
// Sent to a label's parent before it paints (lParam: the label): the
// parent answers kCtlColorSet | 0x00RRGGBB for the colour below the text,
// or 0 for the dialog colour.
inline constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;
inline constexpr intptr_t kCtlColorSet = intptr_t(1) << 24;

// Draws Text into Width x Height pixels (0x00RRGGBB rows, filled with the
// colour below the label) in the label's font.
using TStaticTextPainter =
    std::function<void(std::vector<uint32_t>& Pixels, int32_t Width, int32_t Height, const String& Text, uintptr_t Font)>;
TStaticTextPainter& StaticTextPainter();

// Makes the stand-in system classes known ("STATIC"); runs once.
void InitCommonControls();

class TWinLabel : public TWinControl {
 public:
  std::function<void(TWinLabel*)> OnClick;

  void CreateParams(TCreateParams& Params) override;
  void InitWindowClass(TWndClassRecord& WndClass) override;
  intptr_t WndProc(TWndMessage& Message) override;
  String GetClassName() const override { return u"TWinLabel"; }
};

class TWinPanel : public TWinControl {
 public:
  void InitWindowClass(TWndClassRecord& WndClass) override;
  String GetClassName() const override { return u"TWinPanel"; }
};

class TImagePanel : public TWinPanel {
 public:
  TImage* Image = nullptr;     // owned
  TFastDIB* Fitted = nullptr;  // owned: the image fitted to the client size

  // Clears the picture, then loads the file; true when it loaded.
  bool LoadImage(const String& FileName);
  void ClearImage();
  intptr_t WndProc(TWndMessage& Message) override;
  String GetClassName() const override { return u"TImagePanel"; }

 protected:
  void Cleanup() override;

 private:
  void PaintImage(HWND Window);
};

// A solid rectangle in the device context (the brush fills of the
// controls).
void FillDCRect(HostDC DC, const HostRect& Rect, uint32_t Rgb);
