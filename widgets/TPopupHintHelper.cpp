/*
 * Turns a control into a small information button: a round icon in its centre follows the mouse,
 * and a click shows the collected hint lines in a message box. AttachPopupHint hangs the helper on
 * the control as a tag, and the constructor subscribes it to events of the control and of the icon
 * child it makes. HandleEvent then drives the rest, with ShowIcon choosing a picture from a table
 * that Icon fills on demand. The helper owns these pictures, so Cleanup takes them off the child
 * before freeing them.
 */
#include "widgets/TPopupHintHelper.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "documents/locale/tqLocal.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqFrameMessageBox.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

constexpr int32_t kSides[4] = {16, 20, 24, 32};

// From scale 1 up, picks the largest side that does not exceed 16 times the scale: 1.25 gives 20,
// 1.75 gives 24, and 2 or more gives 32.
int32_t SizeStep(double ScaleX) {
  if (ScaleX < 1.25) return 0;
  if (ScaleX < 1.5) return 1;
  if (ScaleX < 2.0) return 2;
  return 3;
}

// Coverage of a pixel by a shape, sampled 4 x 4, in 0..16.
template <class Inside>
int32_t Coverage(int32_t X, int32_t Y, Inside inside) {
  int32_t n = 0;
  for (int32_t sy = 0; sy < 4; ++sy)
    for (int32_t sx = 0; sx < 4; ++sx) n += inside(X + (sx + 0.5) / 4, Y + (sy + 0.5) / 4) ? 1 : 0;
  return n;
}

// A filled disc in the state's blue with a white "i" (a dot over a stem),
// drawn at the side's own resolution so that every size stays sharp.
TImage* DrawIcon(int32_t State, int32_t Side, bool Inverted) {
  if (!CreateImageFromBitmap) return nullptr;
  static const TFColor kDisc[3] = {MakeFColor(60, 120, 200), MakeFColor(90, 150, 230), MakeFColor(30, 85, 160)};
  const TFColor disc = kDisc[State];
  // The shapes are laid out on a 16-unit grid, u pixels per unit. For side 16 the disc has radius
  // 7.5 around (8, 8), and the stem runs from y 6.8 to 12.6.
  const double c = Side / 2.0, r = Side / 2.0 - 0.5, u = Side / 16.0;
  auto inDisc = [&](double x, double y) { return (x - c) * (x - c) + (y - c) * (y - c) <= r * r; };
  auto inDot = [&](double x, double y) {
    const double dy = c - 3.5 * u;
    return (x - c) * (x - c) + (y - dy) * (y - dy) <= 1.4 * u * 1.4 * u;
  };
  auto inStem = [&](double x, double y) { return std::abs(x - c) <= 1.1 * u && y >= c - 1.2 * u && y <= c + 4.6 * u; };
  auto* bitmap = new TDirectBitmap(Side, Side, pfA8R8G8B8());
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      const int32_t a = Coverage(x, y, inDisc);
      const int32_t w = Coverage(x, y, [&](double px, double py) { return inDot(px, py) || inStem(px, py); });
      const TFColor colour = BlendFColor(disc, MakeFColor(255, 255, 255), w * 16);
      const TFColor shown = Inverted ? InvertFColor(colour) : colour;
      // Full coverage is 16 * 16 = 256, which would wrap to 0 in a byte, hence the cut to 255.
      bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] =
          FColorToFColorA(shown, static_cast<uint8_t>(std::min(255, a * 16)));
    }
  TImage* image = CreateImageFromBitmap(bitmap, true, String());
  // Without an image nothing has taken over the bitmap, so it is freed here.
  if (!image) TRefObject::Free(bitmap);
  return image;
}

}  // namespace

TPopupHintHelper::TPopupHintHelper(TFrameControl* AHost) : Host(AHost) {
  Host->GetEvents()->AddHandlers({fc::fcMouse, fc::fcMouseLeave, fc::fcClick}, this);
  Image = new TFrameImage(Host->CreateChildFrame());
  Image->SetName(u"IconImage");
  Image->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcClick}, this);
  ShowIcon(isNormal);
}

int32_t TPopupHintHelper::IconSide(double ScaleX) { return kSides[SizeStep(ScaleX)]; }

TStringList* TPopupHintHelper::GetLines() {
  if (!Lines) Lines = new TStringList;
  return Lines;
}

TImage* TPopupHintHelper::Icon(int32_t AState) {
  double sx = 1, sy = 1;
  if (Host) Host->GetScaleFactors(sx, sy);
  const int32_t step = SizeStep(sx);
  // The slot keeps ownership, so callers must not free the result. A failed drawing leaves it nil
  // and is tried again next time.
  TImage*& slot = Icons[AState][step];
  if (!slot) {
    TControlStyles* styles = Host ? Host->GetStyles() : nullptr;
    slot = DrawIcon(AState, kSides[step], styles && styles->IsDark());
  }
  return slot;
}

void TPopupHintHelper::ShowIcon(int32_t AState) {
  State = AState;
  if (!Image || !Host) return;
  TImage* icon = Icon(AState);
  Image->SetBitmap(icon, false, 0);
  const int32_t side = icon ? icon->Width() : 0;
  // Centred from the host's present size: a host 30 wide and a 20-pixel icon give x 5. A later
  // resize shows only at the next ShowIcon.
  Image->SetPosition((Host->Width - side) / 2, (Host->Height - side) / 2);
}

String TPopupHintHelper::HintText() const {
  String text;
  if (!Lines) return text;
  for (int32_t i = 0; i < Lines->GetCount(); ++i) {
    if (i > 0) text += u"\r\n";
    text += Lines->Get(i);
  }
  return text;
}

int32_t TPopupHintHelper::ShowHint() {
  const String caption = TranslateText(u"Messages", u"Caption_Info", u"Information?");
  double sx = 1, sy = 1;
  if (Host) Host->GetScaleFactors(sx, sy);
  TIconImage icon;
  if (TIconUtils* service = GetIconUtils()) {
    const String name = service->GetStockIconName(siInformation);
    if (!name.empty())
      icon = GetIconImage(name, static_cast<int32_t>(std::lround(16 * sx)), static_cast<int32_t>(std::lround(16 * sy)));
  }
  const int32_t answer = ShowMessageBox(Host ? GetControlFormServices(Host) : nullptr, HintText(), caption,
                                        {TranslateText(u"Common", u"BtnClose", u"Close")}, icon, 0, 1);
  // The stock picture belongs to this method and must outlive the message box, so it is freed only
  // after the answer.
  TRefObject::Free(icon.Image);
  return answer;
}

void TPopupHintHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  // The child can go before the helper. Forgetting it here makes ShowIcon return early and keeps
  // Cleanup from touching it.
  if (EventId == fc::fcDestroying && Sender == Image) {
    Image = nullptr;
    return;
  }
  switch (EventId) {
    case fc::fcMouse: {
      const auto* mouse = reinterpret_cast<const fu::TMouseData*>(static_cast<intptr_t>(Param));
      // Moves with a button held are ignored, so they do not replace the pressed icon.
      if (mouse && mouse->Kind != fu::fmDown && mouse->GetButtons() == 0) ShowIcon(isHot);
      break;
    }
    case fc::fcMouseLeave:
      ShowIcon(isNormal);
      break;
    case fc::fcClick:
      if (Sender == Image || Sender == Host) {
        ShowIcon(isPressed);
        ShowHint();
        ShowIcon(isHot);
      }
      break;
    default:
      break;
  }
}

void TPopupHintHelper::Cleanup() {
  TRefObject::Free(std::exchange(Lines, nullptr));
  if (Image) {
    Image->SetBitmap(nullptr, false, 2);
  }
  for (auto& states : Icons)
    for (TImage*& icon : states) TRefObject::Free(std::exchange(icon, nullptr));
  if (Host && Host->Events) {
    // Erases the helper's own entries, so that the host's list keeps no pointer to an object that
    // is going away.
    auto& tags = Host->Events->Tags;
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
  }
  Host = nullptr;
  Image = nullptr;
  TEventHandler::Cleanup();
}

TPopupHintHelper* AttachPopupHint(TFrameControl* Control) {
  if (!Control) return nullptr;
  // A second call returns the helper already attached, so a control gets one icon and one message
  // per click.
  if (auto* found = Control->FindTag<TPopupHintHelper>()) return found;
  auto* helper = new TPopupHintHelper(Control);
  Control->AddTag(helper);
  return helper;
}
