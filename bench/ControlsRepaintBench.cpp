// A 1920 x 1080 drawn window holding 200 styled controls (push buttons,
// disabled ones, check boxes, radio buttons, flat and drop-down speed
// buttons, both kinds of scroll bar, panels with an image, panels with a
// line of text), fully invalidated and repainted: the update pass, the paint
// of every control into the back buffer and the copy of the back buffer to
// the window. Headless, then to an X window on the bench's own Xvfb. The
// anchor, in the same run and alternating with ours: pixman filling a
// 1920 x 1080 image and compositing onto it the same 200 control pictures,
// cut out of our first paint. Seven rounds each; the times are per repaint.
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"
#include "core/text/tqUnicode.h"
#include "platform/tqApplication.h"
#include "surfaces/hostDrawForm.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XvfbServer.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kColumns = 20, kRows = 10;
constexpr int32_t kCellW = kWidth / kColumns, kCellH = kHeight / kRows;
constexpr int kRepaints = 30, kRounds = 7;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One control of the kind the cell's number picks, placed in the cell.
TFrameControl* AddControl(TFrameControl* Top, int32_t Index, TImage* Disc) {
  const int32_t x = (Index % kColumns) * kCellW + 4, y = (Index / kColumns) * kCellH + 4;
  const String name = u"c" + Utf8ToUnicode(std::to_string(Index));
  TFrameControl* c = nullptr;
  switch (Index % 10) {
    case 0:
    case 1: {
      TFrameButton* b = CreateButtonProc(Top->CreateChildFrame(), name);
      b->GetCaptionControl()->SetText(u"Button");
      b->SetEnabled(Index % 10 == 0);
      c = b;
      break;
    }
    case 2: {
      TFrameCheckBox* b = CreateCheckBoxProc(Top->CreateChildFrame(), name);
      b->GetCaptionControl()->SetText(u"Check");
      b->SetChecked(Index % 4 == 2);
      c = b;
      break;
    }
    case 3: {
      TFrameRadioButton* r = CreateRadioButtonProc(Top->CreateChildFrame(), name);
      r->GetCaptionControl()->SetText(u"Radio");
      c = r;
      break;
    }
    case 4:
    case 5: {
      TFrameSpeedButton* s = CreateSpeedButtonProc(Top->CreateChildFrame(), name);
      s->GetCaptionControl()->SetText(u"Speed");
      s->SetFlat(Index % 10 == 4);
      s->DropDown = Index % 10 == 5;
      s->SetAutoWidth(true);
      c = s;
      break;
    }
    case 6: {
      TFrameScrollBar* h = CreateFrameHorzScrollBar(Top->CreateChildFrame(), name);
      h->SetBoundsRect(TRect{0, 0, kCellW - 8, 16});
      h->SetParams(0.4f, 0.3f, false);
      c = h;
      break;
    }
    case 7: {
      TFrameScrollBar* v = CreateFrameScrollBar(Top->CreateChildFrame(), name);
      v->SetBoundsRect(TRect{0, 0, 16, kCellH - 8});
      v->SetParams(0.6f, 0.2f, false);
      c = v;
      break;
    }
    case 8: {
      TFramePanel* p = CreateFramePanel(Top->CreateChildFrame(), name);
      p->SetColor(Top->GetStyles()->SelFill | 0xFF000000u);
      p->SetBoundsRect(TRect{0, 0, 60, 60});
      TFrameImage* image = AddFrameImage(p, Disc, false);
      image->SetSize(60, 60);
      image->SetScaleAt(1.5f, 0.5f, 0.5f);
      c = p;
      break;
    }
    default: {
      TFramePanel* p = CreateFramePanel(Top->CreateChildFrame(), name);
      p->SetColor(Top->GetStyles()->TxtFill | 0xFF000000u);
      p->Text = u"Panel";
      p->SetBoundsRect(TRect{0, 0, kCellW - 8, 30});
      c = p;
      break;
    }
  }
  c->SetPosition(x, y);
  return c;
}

struct TWindow {
  TRefPtr<TDrawFormServices> Services;
  TFrameControl* Top = nullptr;
  std::vector<TRect> Bounds;  // of every control, in the window
  TRefPtr<TImage> Disc;

  void Open() {
    Services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    Services->Form->SetClientSize(kWidth, kHeight);
    Top = new TFrameControl(Services->Root()->CreateChildFrame());
    Top->SetSize(kWidth, kHeight);
    Disc = TRefPtr<TImage>::Adopt(framefix::DiscImage());
    for (int32_t i = 0; i < kColumns * kRows; ++i) Bounds.push_back(AddControl(Top, i, Disc.get())->GetBoundsRect());
    Services->Show();
    for (int i = 0; i < 20; ++i) {
      Application()->HandleMessages();
      HostProcessMessages(10);
    }
  }
  // Everything invalid, then the pass that the end of the outermost update
  // lock runs.
  void Repaint() {
    TServiceForm* f = Services->Form;
    f->BeginUpdate();
    f->Device->Invalidate(TRect{0, 0, kWidth, kHeight});
    f->Device->UpdateNeeded = true;
    f->EndUpdate();
  }
  double Round() {
    const double t = Now();
    for (int i = 0; i < kRepaints; ++i) Repaint();
    return (Now() - t) / kRepaints;
  }
  // The back buffer as 32-bit opaque rows.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight, 0);
    auto* drawer = dynamic_cast<TSysDevDrawer*>(Services->Form->Surface->Drawer);
    TSysBitmap* b = drawer ? drawer->BackBuffer : nullptr;
    if (!b) return out;
    std::vector<TFColor> row(static_cast<size_t>(b->Width));
    for (int32_t y = 0; y < std::min(kHeight, b->Height); ++y) {
      b->ReadPixels24(row.data(), 0, 0, y, b->Width);
      for (int32_t x = 0; x < std::min(kWidth, b->Width); ++x) {
        const TFColor& c = row[static_cast<size_t>(x)];
        out[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
      }
    }
    return out;
  }
  void Close() {
    TRefObject::Free(Top);
    Top = nullptr;
    Services.reset();
    Disc.reset();
  }
};

// The anchor: the background filled, then every control's picture
// composited over it.
struct TAnchor {
  pixman_image_t* Target = nullptr;
  std::vector<pixman_image_t*> Pictures;
  std::vector<std::vector<uint32_t>> Memory;
  std::vector<TRect> Bounds;
  pixman_color_t Background{};

  void Take(const std::vector<uint32_t>& Frame, const std::vector<TRect>& B) {
    Bounds = B;
    const uint32_t bg = Frame[static_cast<size_t>(kHeight - 1) * kWidth + kWidth - 1];
    Background = pixman_color_t{uint16_t(((bg >> 16) & 255) * 257), uint16_t(((bg >> 8) & 255) * 257),
                                uint16_t((bg & 255) * 257), 0xFFFF};
    for (const TRect& r : Bounds) {
      const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
      std::vector<uint32_t> m(static_cast<size_t>(w) * h);
      for (int32_t y = 0; y < h; ++y)
        std::copy_n(&Frame[static_cast<size_t>(r.Top + y) * kWidth + r.Left], w, &m[static_cast<size_t>(y) * w]);
      Memory.push_back(std::move(m));
      Pictures.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, Memory.back().data(), w * 4));
    }
    Target = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, nullptr, kWidth * 4);
  }
  void Compose() {
    const pixman_box32_t all{0, 0, kWidth, kHeight};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, Target, &Background, 1, &all);
    for (size_t i = 0; i < Pictures.size(); ++i) {
      const TRect& r = Bounds[i];
      pixman_image_composite32(PIXMAN_OP_OVER, Pictures[i], nullptr, Target, 0, 0, 0, 0, r.Left, r.Top,
                               r.Right - r.Left, r.Bottom - r.Top);
    }
  }
  double Round() {
    const double t = Now();
    for (int i = 0; i < kRepaints; ++i) Compose();
    return (Now() - t) / kRepaints;
  }
  ~TAnchor() {
    for (pixman_image_t* p : Pictures) pixman_image_unref(p);
    if (Target) pixman_image_unref(Target);
  }
};

void Report(const char* What, std::vector<double> Ours, std::vector<double> Anchor) {
  std::printf("%s\n", What);
  std::printf("  ours (update pass, paint, back-buffer copy): min %.3f ms, median %.3f ms\n",
              *std::min_element(Ours.begin(), Ours.end()), Median(Ours));
  std::printf("  pixman fill + 200 composites:                min %.3f ms, median %.3f ms\n",
              *std::min_element(Anchor.begin(), Anchor.end()), Median(Anchor));
  std::printf("  ratio of the medians: %.2f\n", Median(Ours) / Median(Anchor));
}

// Rounds of ours and of the anchor, alternating.
void Measure(const char* What) {
  TWindow window;
  window.Open();
  window.Repaint();
  TAnchor anchor;
  anchor.Take(window.Pixels(), window.Bounds);
  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(window.Round());
    theirs.push_back(anchor.Round());
  }
  window.Close();
  Report(What, ours, theirs);
}

void Setup() {
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  InstallStyledControls();
}

}  // namespace

int main() {
  // The text is drawn from one pinned font file, as in the tests.
  if (!UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}))
    std::fprintf(stderr, "controls_repaint_bench: DejaVu Sans is not installed; the fonts of the machine are used\n");
  InstallFontUtils();

  HostUseHeadless();
  Setup();
  Measure("headless (software back buffer)");
  HostCloseDisplay();

  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(kWidth, kHeight, 24, error)) {
    std::fprintf(stderr, "controls_repaint_bench: %s\n", error.c_str());
    return 1;
  }
  if (!HostOpenX11Display(server.Display())) return 1;
  Setup();
  std::printf("shared memory: %s\n", HostUsesSharedMemory() ? "yes" : "no");
  Measure("X window on the bench's Xvfb");
  HostCloseDisplay();
  return 0;
}
