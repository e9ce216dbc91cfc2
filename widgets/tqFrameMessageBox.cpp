/*
 * Builds a modal message box from two stacked panels, one for icon and text and one for buttons,
 * sizes the window to them and reports which button was clicked. BuildMessageBox sets the icon,
 * then adds the buttons, then the text; each addition ends in Arrange, which recomputes the whole
 * layout from the controls' current sizes. A click becomes an index into Buttons, stored in Result
 * before the window is asked to close. ShowMessageBox reads that index after the modal run, from
 * the box itself or from a watch object if the box has already gone.
 */
#include "widgets/tqFrameMessageBox.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"
#include "platform/zqScreen.h"

namespace fc = tqFrameControls;

// Read once per box, in CreateControls, so a change affects the boxes built afterwards and not one
// that already exists.
int32_t MessageBoxWidthLimit = 420;

namespace {

// Unscaled lengths of the layout.
constexpr int32_t kOuterMargin = 24;   // above, below and left of the icon
constexpr int32_t kTextGap = 16;       // between icon and text, and right of the text
constexpr int32_t kMinWidth = 250;
constexpr int32_t kButtonMargin = 10;  // left and right of the button row
constexpr int32_t kButtonGap = 8;
// The dialog kind of the box's window: fixed, no taskbar button.
constexpr uint8_t kMessageBoxFormKind = 3;
// The close request a button's click ends the modal run with.
constexpr int32_t kCloseByButton = 1;

// Keeps the box's result when the box goes before it was read.
class TBoxWatch : public TEventHandler {
 public:
  // Set to null when the box announces its destruction, so a non-null pointer after the modal run
  // means the box still exists and can be read.
  TFrameMessageBox* Box = nullptr;
  int32_t Result = -1;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    TEventHandler::HandleEvent(Sender, EventId, Param);
    if (EventId == tqFrameControls::fcDestroying && Sender == Box) {
      Result = Box->Result;
      Box = nullptr;
    }
  }
};

// Rounds an odd length up: 45 becomes 46, while 46 stays as it is.
int32_t MakeEven(int32_t V) { return V % 2 != 0 ? V + 1 : V; }

// Removes every ampersand, doubled ones too, so "&Yes" gives "Yes" and "A&&B" gives "AB".
String WithoutAmpersands(const String& Text) {
  String out;
  out.reserve(Text.size());
  for (char16_t c : Text)
    if (c != u'&') out += c;
  return out;
}

}  // namespace

TMessageBoxShowHook& MessageBoxShowHook() {
  // Constructed on the first call; returning it by reference lets a caller install or clear the
  // hook through the same function that reads it.
  static TMessageBoxShowHook hook;
  return hook;
}

// The base would run CreateControls before this class exists: it runs here.
TFrameMessageBox::TFrameMessageBox(TFrameControl* AOwner) : TFormComponent(AOwner, false, false) { CreateControls(); }

void TFrameMessageBox::CreateControls() {
  TControlStyles* styles = GetStyles();
  MessagePanel = CreateFramePanel(CreateChildFrame(), u"message");
  ButtonPanel = CreateFramePanel(CreateChildFrame(), u"buttons");
  if (styles) {
    MessagePanel->SetColor(styles->DlgFill);
    ButtonPanel->SetColor(styles->DefFill);
  }
  Icon = CreateFrameImage(MessagePanel->CreateChildFrame());
  // Arrange takes a width below 1 to mean that there is no icon, so the box starts without one.
  Icon->SetSize(0, 0);
  // The sentinel is passed on unscaled, because a scaled one could no longer be told apart from an
  // ordinary limit.
  WidthLimit = MessageBoxWidthLimit == kNoMessageWidthLimit ? kNoMessageWidthLimit : Scale(MessageBoxWidthLimit);
  Owner->GetEvents()->AddHandler(fc::fcResize, this);
}

void TFrameMessageBox::Cleanup() {
  // Set before anything is taken down: HandleEvent and Arrange both return early on it, so a late
  // resize or click does not touch controls that are going.
  Destroying = true;
  if (Owner && Owner->Events) Owner->Events->RemoveHandler(fc::fcResize, this);
  // These vectors hold plain pointers to children of the panels; clearing them forgets the
  // controls and does not free them.
  Buttons.clear();
  Lines.clear();
  TFormComponent::Cleanup();
}

void TFrameMessageBox::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  if (Destroying) return;
  if (EventId == fc::fcResize && Sender == Owner) {
    Arrange();
    return;
  }
  if (EventId == fc::fcClick) {
    const auto it = std::find(Buttons.begin(), Buttons.end(), Sender);
    if (it == Buttons.end()) return;
    // The position in Buttons is the result, so the order of the AddButton calls defines the
    // indices. It is stored before Close, so it is already there when the modal run ends.
    Result = static_cast<int32_t>(it - Buttons.begin());
    if (FormServices) FormServices->Close(kCloseByButton);
  }
}

TFrameButton* TFrameMessageBox::AddButton(const String& Caption) {
  TDrawFrame* frame = ButtonPanel->CreateChildFrame();
  TFrameButton* b = CreateButtonProc ? CreateButtonProc(frame, String()) : new TFrameButton(frame);
  b->SetWidthMode(bsAtLeastDefault | bsFromCaption);
  b->GetCaptionControl()->SetText(WithoutAmpersands(Caption));
  b->SetSize(b->Width, b->Height);
  b->GetEvents()->AddHandler(fc::fcClick, this);
  Buttons.push_back(b);
  Arrange();
  return b;
}

void TFrameMessageBox::SetIcon(const TIconImage& AIcon) {
  TImage* image = AIcon.Image;
  // A record without an image removes the current icon, and Arrange then moves the text back to
  // the left edge.
  if (!image) {
    Icon->SetBitmap(nullptr, false, 0);
    Icon->SetSize(0, 0);
    Arrange();
    return;
  }
  // Share takes an additional reference and release hands it on without dropping it, so the
  // caller's own reference remains the caller's to free.
  image = TRefPtr<TImage>::Share(image).release();
  Icon->SetBitmap(image, true, 0);
  const int32_t bw = image->Width(), bh = image->Height();
  // Scaling applies when a positive size is asked for that differs from the bitmap's. A 64 x 64
  // bitmap wanted at 32 x 32 gets sx = sy = 0.5; the checks on bw and bh keep the divisors above
  // zero.
  if (AIcon.Width > 0 && AIcon.Height > 0 && (AIcon.Width != bw || AIcon.Height != bh) && bw > 0 && bh > 0) {
    const float sx = static_cast<float>(AIcon.Width) / static_cast<float>(bw);
    const float sy = static_cast<float>(AIcon.Height) / static_cast<float>(bh);
    Icon->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{sx, 0}, TFloatPoint{0, sy});
    Icon->SetSize(AIcon.Width, AIcon.Height);
  }
  Arrange();
}

void TFrameMessageBox::SetText(const String& Text) {
  for (const String& line : SplitMessageText(Text)) AddLine(line);
}

void TFrameMessageBox::AddLine(String Line) {
  Line = WithoutAmpersands(Line);
  // Measured in the font the lines are drawn in, in reading order.
  TFontParams font;
  MessagePanel->GetFontParams(font);
  TDrawFrame* frame = MessagePanel->Frame;
  // Makes a temporary text element for measuring. Empty text or a panel without a frame gives
  // null, which both callbacks below turn into 0.
  const auto element = [frame, &font](const String& T) {
    return TRefPtr<TTextElement>::Adopt(
        frame && !T.empty() ? frame->CreateTextElement(T, 1, static_cast<int32_t>(T.size()), font, tdNone) : nullptr);
  };
  TLineMeasure measure;
  measure.Width = [&](const String& T) {
    TRefPtr<TTextElement> e = element(T);
    return e ? e->GetTextWidth() : 0;
  };
  measure.Fit = [&](const String& T, int32_t Width) {
    TRefPtr<TTextElement> e = element(T);
    return e ? e->FitCount(1, Width, nullptr) : 0;
  };
  // Each wrapped piece becomes a caption of its own, so Lines counts drawn rows and not the lines
  // of the message.
  for (const String& piece : WrapMessageLine(std::move(Line), WidthLimit, measure)) {
    TFrameCaption* caption = CreateFrameCaption(MessagePanel->CreateChildFrame(), String());
    caption->EllipsisEnabled = false;
    Lines.push_back(caption);
    caption->SetText(piece);
    // The text has to be set first: the width comes from it, and the height is then asked for that
    // width.
    const int32_t w = caption->GetWidth();
    caption->SetSize(w, caption->GetHeight(w));
  }
  Arrange();
}

void TFrameMessageBox::Arrange() {
  if (Destroying || !MessagePanel || !ButtonPanel) return;
  const int32_t outer = Scale(kOuterMargin), gap = Scale(kTextGap), bMargin = Scale(kButtonMargin),
                bGap = Scale(kButtonGap);
  // The row needs both margins, the button widths and one gap fewer than there are buttons.
  // Unscaled, three buttons 75 wide need 20 + 225 + 16 = 261, which is more than the minimum width
  // of 250.
  int32_t rowWidth = 2 * bMargin;
  for (TFrameButton* b : Buttons) rowWidth += b->Width;
  if (!Buttons.empty()) rowWidth += (static_cast<int32_t>(Buttons.size()) - 1) * bGap;
  int32_t textWidth = 0, textHeight = 0;
  for (TFrameCaption* c : Lines) {
    textWidth = std::max(textWidth, c->Width);
    textHeight += c->Height;
  }
  int32_t content = textHeight, textX = gap;
  // Icon and text are each centred on the taller of the two. Unscaled, with a 32 x 32 icon and one
  // 16 high line, content is 32, the icon sits at 24, 24 and the text starts at x = 72, y = 32.
  if (Icon && Icon->Width >= 1) {
    content = std::max(Icon->Height, textHeight);
    Icon->SetPosition(outer, outer + (content - Icon->Height) / 2);
    textX = outer + Icon->Width + gap;
  }
  int32_t y = outer + (content - textHeight) / 2;
  for (TFrameCaption* c : Lines) {
    c->SetPosition(textX, y);
    y += c->Height;
  }
  content += 2 * outer;
  const int32_t width = MakeEven(std::max({Scale(kMinWidth), rowWidth, textX + textWidth + gap}));
  content = MakeEven(content);
  MessagePanel->SetBoundsRect(TRect{0, 0, width, content});
  int32_t buttonsHeight = 0;
  if (!Buttons.empty()) {
    const int32_t bh = Buttons.front()->Height;
    // The row is about twice as high as its first button: a height of 23 gives 23 + 22 = 45, made
    // even to 46.
    buttonsHeight = MakeEven(bh + 2 * (bh / 2));
  }
  ButtonPanel->SetBoundsRect(TRect{0, content, width, content + buttonsHeight});
  int32_t x = width - bMargin;
  // Walks from the last button to the first, starting at the right margin, so index 0 ends up
  // leftmost.
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    b->SetPosition(x - b->Width, (buttonsHeight - b->Height) / 2);
    x -= b->Width + bGap;
  }
  SetSize(width, content + buttonsHeight);
  if (FormServices) {
    // Never larger than the screen's work area.
    const TRect work = GetScreen()->GetWorkArea();
    int32_t w = width, h = content + buttonsHeight;
    if (!work.IsEmpty()) {
      w = std::min(w, work.Width());
      h = std::min(h, work.Height());
    }
    // A client size change can resize the owner, whose resize event leads back into Arrange. The
    // comparison ends that round once the owner has the wanted size.
    if (!Owner || Owner->Width != w || Owner->Height != h) FormServices->SetClientSize(w, h);
  }
}

TFrameMessageBox* BuildMessageBox(TFormServices* Services, const String& Text, const String& Caption,
                                  const std::vector<String>& ButtonCaptions, const TIconImage& Icon, int32_t DefaultIndex,
                                  int32_t CloseResult) {
  if (!Services || !Services->Control) return nullptr;
  Services->SetCaption(Caption);
  auto* box = new TFrameMessageBox(Services->Control);
  box->SetName(u"MessageBox");
  box->SetIcon(Icon);
  const int32_t count = static_cast<int32_t>(ButtonCaptions.size());
  for (int32_t i = 0; i < count; ++i) {
    TFrameButton* b = box->AddButton(ButtonCaptions[static_cast<size_t>(i)]);
    // The default test comes first, so a button that is both default and close result is marked as
    // default here and gets the cancel mark only if it is the sole button.
    if (i == DefaultIndex) {
      b->SetDefault(true);
      b->SetFocus();
    } else if (i == CloseResult) {
      b->SetCancel(true);
    }
  }
  if (count == 0) {
    TFrameButton* b = box->AddButton(u"Ok");
    if (DefaultIndex == 0) {
      b->SetDefault(true);
      b->SetFocus();
    }
  }
  // A lone button also answers a cancel, whatever CloseResult is.
  if (box->Buttons.size() == 1) box->Buttons.front()->SetCancel(true);
  box->SetText(Text);
  box->Arrange();
  // No button counts as clicked yet; ShowMessageBox takes a negative Result as no answer.
  box->Result = -1;
  return box;
}

int32_t ShowMessageBox(TFormServices* OwnerServices, const String& Text, const String& Caption,
                       const std::vector<String>& ButtonCaptions, const TIconImage& Icon, int32_t DefaultIndex,
                       int32_t CloseResult) {
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kMessageBoxFormKind, true));
  TFrameMessageBox* box =
      BuildMessageBox(services.get(), Text, Caption, ButtonCaptions, Icon, DefaultIndex, CloseResult);
  if (!box) return CloseResult;
  // The window may take its controls with it when it closes: the watch
  // keeps the result and forgets the box when it goes.
  auto watch = MakeRef<TBoxWatch>();
  watch->Box = box;
  box->GetEvents()->AddHandler(fc::fcDestroying, watch.get());
  services->CenterOnOwner(OwnerServices);
  if (const TMessageBoxShowHook& hook = MessageBoxShowHook()) hook(box);
  const int32_t closed = services->ShowModal(OwnerServices);
  // If the box went during the run, the watch has already copied the result and its Box is null.
  if (watch->Box) watch->Result = watch->Box->Result;
  // Both conditions must hold: a close by button with index 2 returns 2, while any other kind of
  // close returns CloseResult even if an index was stored.
  const int32_t result = closed == kCloseByButton && watch->Result >= 0 ? watch->Result : CloseResult;
  TRefObject::Free(watch->Box);
  return result;
}

bool LoadMessageIcon(TIconImage& Icon, int32_t Kind) {
  // Emptied first, so the early returns below leave no image from an earlier call in the record.
  Icon = TIconImage{};
  TIconUtils* service = GetIconUtils();
  if (!service) return false;
  const String name = service->GetStockIconName(Kind);
  if (name.empty()) return false;
  Icon = GetIconImage(name, 0, 0);
  return Icon.Image != nullptr;
}
