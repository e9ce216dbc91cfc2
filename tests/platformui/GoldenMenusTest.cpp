// The dark menu bar of a form (four entries, the second under the
// pointer, the last disabled) and a dark pop-up (a checked entry, a
// separator, a shortcut, a disabled entry and a submenu, the first entry
// highlighted), at 96 and 144 dpi, headless and on a private X server,
// against the same golden pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "platform/win32/winForms.h"
#include "platformui/winMenuServices.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace {

// Rounds to the nearest pixel: 260 at 144 dpi gives 260 * 144 / 96 = 390. DrawScenes sizes the
// form with it and Check expects the bar width from it, so both must keep using the same rounding.
int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

// Each round empties the queue, and later rounds pick up messages that earlier ones caused. Events
// from a real X server arrive asynchronously, hence the extra rounds there.
void Pump(bool FromServer) {
  for (int i = 0; i < (FromServer ? 20 : 3); ++i) {
    HostProcessMessages(FromServer ? 20 : 0);
    HostMsg m;
    while (HostPeekMessage(m, 0, 0, 0, true)) HostDispatchMessage(m);
  }
}

testsupport::TPicture Read(HostDC DC, int32_t W, int32_t H) {
  testsupport::TPicture p;
  p.Width = W;
  p.Height = H;
  EXPECT_TRUE(HostReadPixels(DC, 0, 0, W, H, p.Pixels));
  // Drops the top byte, so only the 24 colour bits are compared.
  for (uint32_t& px : p.Pixels) px &= 0xFFFFFFu;
  return p;
}

struct TScenes {
  testsupport::TPicture Bar, Popup;
};

// Fills both pictures in one session. It returns a value, so it can use only EXPECT checks;
// gtest's ASSERT macros need a void function.
TScenes DrawScenes(int32_t Dpi, bool FromServer) {
  goldenwin::TDpiScope scope(Dpi);
  // Remembered so that the end removes the font utilities only if none were installed before.
  const bool hadFonts = FontUtils() != nullptr;
  EXPECT_TRUE(UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
  InstallFontUtils();
  InitWinFormsUnit();
  testsupport::FreshApplication();
  TScenes scenes;
  {
    // The references in this block are released at its closing brace, before HostCloseDisplay
    // runs.
    auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(stDarkTheme), Dpi, Dpi));
    auto form = TRefPtr<TTqForm>::Adopt(new TTqForm);
    form->SetBounds(TRect{10, 10, 10 + Scaled(260, Dpi), 10 + Scaled(120, Dpi)});
    form->SetVisible(true);
    const HWND window = form->Controller->GetHandle();
    auto services = TRefPtr<TMenuServices>::Adopt(CreateWinMenuServices(window, styles.get()));
    EXPECT_TRUE(services);
    auto entries = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc);
    entries->AddItem(u"&New", 1);
    services->BeginUpdate();
    for (const char16_t* caption : {u"&File", u"&Edit", u"&View", u"&Help"})
      services->AddMainItem(caption, entries.get(), false);
    services->MainItems[3]->SetDisabled(true);
    services->EndUpdate();
    Pump(FromServer);
    // The pointer over the second entry highlights it.
    const std::vector<HostRect> rects = MenuBarItemRects(window);
    EXPECT_EQ(rects.size(), 4u);
    const int32_t band = HostGetMenuBand(window);
    // A failed EXPECT does not stop the function, so this guard keeps rects[1] in range.
    if (rects.size() == 4) {
      HostInput in;
      in.Kind = HostInputKind::Motion;
      in.X = (rects[1].Left + rects[1].Right) / 2;
      // Input is measured from below the menu band, so a point on the bar has a negative Y: Top 0
      // with a band of 20 gives -18.
      in.Y = rects[1].Top + 2 - band;
      HostInjectInput(window, in);
    }
    Pump(FromServer);
    HostRect wr;
    HostGetWindowRect(window, wr);
    scenes.Bar = Read(HostGetWindowDC(window), wr.Right - wr.Left, band);

    auto desc = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc);
    desc->AddItem(u"&Open", 1)->AddItem(u"Show &grid", 2)->AddSeparator()->AddItem(u"&Save", 3);
    // Entries are addressed by the id given to AddItem, not by position: 1 is "&Open", 5 is
    // "&Recent".
    desc->SetItemFlags(mfChecked, 1);
    desc->SetShortCut('S', ssCtrl, 3);
    desc->AddItem(u"&Print", 4, false)->AddItem(u"&Recent", 5);
    auto* recent = new TMenuDesc;
    recent->AddItem(u"a.mp4", 6);
    desc->SetSubMenu(recent, 5);
    // Must be set before ShowPopup, because the pop-up's picture is taken inside this callback.
    MenuPopupShownHook() = [&](HWND P, int32_t) {
      Pump(FromServer);
      HostInput key;
      key.Kind = HostInputKind::KeyDown;
      key.VirtualKey = 0x28;  // Down: the first entry lights up
      HostInjectInput(P, key);
      HostMsg m;
      while (HostPeekMessage(m, P, 0, 0, true)) HostDispatchMessage(m);
      // Lets the highlight be painted before the pixels are read.
      Pump(FromServer);
      HostRect r;
      HostGetClientRect(P, r);
      scenes.Popup = Read(HostGetDC(P), r.Right, r.Bottom);
      // Escape, sent only after the picture is taken, to dismiss the pop-up.
      key.VirtualKey = 0x1B;
      HostInjectInput(P, key);
    };
    services->ShowPopup(40, 60, desc.get());
    // The callback captures locals by reference, so it must not outlive them.
    MenuPopupShownHook() = nullptr;
  }
  HostCloseDisplay();
  testsupport::FreshApplication();
  if (!hadFonts) SetFontUtils(nullptr);
  UsePrivateFontFiles({});
  return scenes;
}

class GoldenMenus : public testing::TestWithParam<int32_t> {};

// A failed ASSERT leaves this function, so an empty bar also skips the pop-up comparison.
void Check(const TScenes& S, int32_t Dpi) {
  ASSERT_GT(S.Bar.Height, 0);
  EXPECT_EQ(S.Bar.Width, Scaled(260, Dpi));
  EXPECT_MATCHES_GOLDEN("MenuBarDark" + std::to_string(Dpi), S.Bar, 2);
  ASSERT_GT(S.Popup.Height, 0);
  EXPECT_MATCHES_GOLDEN("MenuPopupDark" + std::to_string(Dpi), S.Popup, 2);
}

TEST_P(GoldenMenus, Headless) {
  HostUseHeadless();
  Check(DrawScenes(GetParam(), false), GetParam());
}

TEST_P(GoldenMenus, XvfbWindow) {
  testsupport::XvfbServer server;
  // Comes before DrawScenes, so a skipped test draws nothing.
  XVFB_OR_SKIP(server, 640, 480);
  Check(DrawScenes(GetParam(), true), GetParam());
}

// The name generator makes the dpi the test suffix, as in Dpi/GoldenMenus.Headless/144.
INSTANTIATE_TEST_SUITE_P(Dpi, GoldenMenus, testing::Values(96, 144),
                         [](const testing::TestParamInfo<int32_t>& I) { return std::to_string(I.param); });

}  // namespace
