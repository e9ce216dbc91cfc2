/*
 * Builds the controls of the encoder's progress form, places them by hand and connects them to the
 * TKivFrameEncoder that the view owns. The constructor makes the controls first and the logic
 * last, because the logic sets texts and states through the view while it is being made. From then
 * on a timer drives the logic's idle tick and clicks are handed to it, while its answers come back
 * through the setters, many of which end in a new layout. Window matters such as title, task bar,
 * placement and closing are passed on only when the view is not embedded. ShowEncoderWindow puts
 * the view in a window of its own and fixes the order of placing, showing, starting and ticking.
 */
#include "app/VCEncoderFormView.h"

#include <algorithm>
#include <cmath>

#include "app/VCShellLaunch.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/tqIconUtils.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"
#include "platform/zqScreen.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameMessageBox.h"

namespace fc = tqFrameControls;

namespace {

// Unscaled lengths of the layout: the margin, a text row and a bar.
constexpr int32_t kMargin = 8;
constexpr int32_t kRow = 20;
constexpr int32_t kBarWidth = 200;
constexpr int32_t kBarHeight = 20;
// The least width of every button that Layout places, not just of Pause; a button that reports a
// larger width gets it.
constexpr int32_t kPauseWidth = 100;
constexpr int32_t kButtonHeight = 25;
constexpr int32_t kReadySize = 64;
constexpr int32_t kMemoWidth = 600, kMemoHeight = 100;
constexpr int32_t kNoteHeight = 50;
// The form's own pace is 200 ms; ticking twice as often keeps it on time.
constexpr uint32_t kTickMs = 100;
// The smallest window the stand-alone form shrinks to.
constexpr int32_t kMinWidth = 400, kMinHeight = 300;

const TFColorA kSeparatorColor = MakeFColorA(213, 223, 229, 255);
const TFColorA kPreviewColor = MakeFColorA(0, 0, 0, 255);
const TFColor kLinkColor = MakeFColor(37, 103, 170);

// Both name lists are indexed by the enum's value, so their order must follow TFormButton and
// TFormCaption, and each needs an entry for every value below Count.
const char* const kButtonNames[] = {"Pause", "Cancel", "Close", "Play", "ShowInFolder"};
const char* const kCaptionNames[] = {"Elapsed",      "Remaining",     "OutputFile", "Fps",
                                     "ResultLink",   "ProgressLabel", "BatchLabel"};

// Keeps the low 24 bits and replaces the top byte: alpha 150 (0x96) on a grey of 240, 240, 240
// gives 0x96F0F0F0.
TFColorA WithAlpha(TFColorA c, uint8_t alpha) { return (c & 0x00FFFFFFu) | (uint32_t(alpha) << 24); }

}  // namespace

// Encoder_ stays null until all the controls stand. Layout returns at once while it is null, so
// setters called from the logic's own constructor change texts and states but place nothing; the
// Layout call at the end does that for all of them.
TFrameEncoderFormView::TFrameEncoderFormView(TFrameControl* owner) : TFormComponent(owner, true, false, true) {
  SetName(u"EncoderForm");
  TControlStyles* styles = GetStyles();
  const TFColorA fill = styles ? styles->DefFill : MakeFColorA(240, 240, 240, 255);

  Main_ = CreateFramePanel(CreateChildFrame(), u"Main");
  Main_->SetColor(fill);
  PreviewPanel_ = CreateFramePanel(Main_->CreateChildFrame(), u"Preview");
  PreviewPanel_->SetColor(kPreviewColor);
  Preview_ = new TFrameImage(PreviewPanel_->CreateChildFrame());
  Preview_->SetName(u"PreviewImage");
  {
    // Until the first frame arrives the preview shows the form's own
    // background. The image owns the bitmap.
    auto* dummy = new TDirectBitmap(16, 16, pfA8R8G8B8());
    // Filled with the same colour as Main_, so the area does not stand out as an empty black box.
    // HasFrame_ is still false, which makes LayoutPreview stretch this small square over the whole
    // area.
    dummy->FillRect(TRect{0, 0, 16, 16}, fill);
    if (TImage* image = CreateImageFromBitmap(dummy, true, u"encoder_preview_black_dummy"))
      Preview_->SetBitmap(image, true, 1);
  }
  Ready_ = new TFrameImage(PreviewPanel_->CreateChildFrame());
  Ready_->SetName(u"ReadyImage");
  Ready_->SetVisible(false);
  // Without a bitmap Ready_ keeps no image, and ShowReadyImage then leaves it hidden.
  if (TDirectBitmap* ready = LoadReadyCheckBitmap()) {
    if (TImage* image = CreateImageFromBitmap(ready, true, u"encoder_preview_readycheck"))
      Ready_->SetBitmap(image, true, 0);
  }
  HtmlMemo_ = CreateFramePanel(PreviewPanel_->CreateChildFrame(), u"HtmlMemo");
  // The alpha of 150 out of 255 lets the picture show through the text's background.
  HtmlMemo_->SetColor(WithAlpha(fill, 150));
  HtmlMemo_->TextAlignment = 1;
  HtmlMemo_->SetVisible(false);
  NoHardware_ = CreateFramePanel(PreviewPanel_->CreateChildFrame(), u"NoHardwareNote");
  NoHardware_->SetColor(WithAlpha(fill, 150));
  NoHardware_->SetVisible(false);
  Separator_ = CreateFramePanel(Main_->CreateChildFrame(), u"Separator");
  Separator_->SetColor(kSeparatorColor);

  for (int32_t i = 0; i < static_cast<int32_t>(TFormCaption::Count); ++i) {
    Captions_[i] = MakeCaption(Main_, kCaptionNames[i]);
    CaptionShown_[i] = true;
  }
  TFrameCaption* output = Caption(TFormCaption::OutputFile);
  // This caption and the result link take clicks, so they must not let the mouse through. A long
  // file name is cut with an ellipsis, since Layout gives this caption the row's width and not the
  // text's.
  output->MouseTransparent = false;
  output->EllipsisEnabled = true;
  TFrameCaption* link = Caption(TFormCaption::ResultLink);
  link->MouseTransparent = false;
  if (THyperlinkHelper* helper = AttachHyperlinkHelper(link)) {
    helper->SetColor(1, kLinkColor);
    helper->SetShowAsLink(true);
  }
  RunBar_ = CreateSmallProgress(Main_->CreateChildFrame());
  RunBar_->SetName(u"RunBar");
  BatchBar_ = CreateSmallProgress(Main_->CreateChildFrame());
  BatchBar_->SetName(u"BatchBar");
  // Hidden from the start, to agree with the initial value of BatchBarShown_.
  BatchBar_->SetVisible(false);

  for (int32_t i = 0; i < static_cast<int32_t>(TFormButton::Count); ++i) {
    Buttons_[i] = CreateFrameButton(Main_->CreateChildFrame(), Utf8ToUnicode(kButtonNames[i]));
    // All clicks arrive in HandleEvent, which tells the controls apart by comparing the sender's
    // pointer.
    Buttons_[i]->GetEvents()->AddHandler(fc::fcClick, this);
  }
  Button(TFormButton::Cancel)->SetCancel(true);
  output->GetEvents()->AddHandler(fc::fcClick, this);
  link->GetEvents()->AddHandler(fc::fcClick, this);

  // The logic sets the first texts and states through the view.
  Encoder_ = MakeRef<TKivFrameEncoder>(this);
  // The handler holds a bare pointer to this view, so Cleanup has to finish the timer before
  // anything else goes. The interval is set here, but the ticks begin with SetTicking.
  Timer_.SetOnTimer([this](TTimerEvent*) { Tick(); });
  Timer_.SetInterval(kTickMs);
  Layout();
}

TFrameCaption* TFrameEncoderFormView::MakeCaption(TFrameControl* parent, const char* name) {
  TFrameCaption* caption = CreateFrameCaption(parent->CreateChildFrame(), Utf8ToUnicode(name));
  caption->SetAlignment(caLeft);
  return caption;
}

// The flag and the timer change together, so that Tick can see whether there is a timer to stop; a
// tick made by hand with the timer off leaves it alone.
void TFrameEncoderFormView::SetTicking(bool on) {
  Ticking_ = on;
  Timer_.SetEnabled(on);
}

void TFrameEncoderFormView::Tick() {
  // The done callback may free this view (the task list moves on to its
  // next unit): both stay alive until the tick returns.
  TRefPtr<TFrameEncoderFormView> hold = TRefPtr<TFrameEncoderFormView>::Share(this);
  // Cleanup drops Encoder_, so this second reference is what keeps the state readable after
  // IdleTick has returned.
  TRefPtr<TKivFrameEncoder> encoder = Encoder_;
  if (!encoder) return;
  const bool again = encoder->IdleTick();
  if ((!again || encoder->State() == TEncoderFormState::Ended) && Ticking_) SetTicking(false);
}

// ---- what the form's logic sets ----

void TFrameEncoderFormView::SetFormCaption(const String& text) {
  // Kept even when no window takes it, so that FormCaption can still report it.
  FormCaption_ = text;
  if (FormServices && !Embedded()) FormServices->SetCaption(text);
}

// Answers false while Encoder_ is null, which is the case during the logic's construction and
// after Cleanup.
bool TFrameEncoderFormView::Embedded() const { return Encoder_ && Encoder_->Embedded(); }

void TFrameEncoderFormView::SetCaption(TFormCaption which, const String& text) {
  TFrameCaption* c = Caption(which);
  // An unchanged text costs no layout, which matters for captions that are set again and again
  // during a run.
  if (!c || c->Text == text) return;
  c->SetText(text);
  // The captions in a row are placed one after another by their widths, so a new text can move its
  // neighbours.
  Layout();
}

void TFrameEncoderFormView::ShowCaption(TFormCaption which, bool visible) {
  // Layout asks this flag for Remaining only: when that caption is hidden, Fps moves left into its
  // place.
  CaptionShown_[static_cast<int32_t>(which)] = visible;
  if (TFrameCaption* c = Caption(which)) c->SetVisible(visible);
  Layout();
}

void TFrameEncoderFormView::MakeOutputLink() {
  // Changes the look only. The click handler has been attached since construction, and the logic
  // decides what a click does.
  if (THyperlinkHelper* helper = AttachHyperlinkHelper(Caption(TFormCaption::OutputFile))) helper->SetColor(1, kLinkColor);
}

void TFrameEncoderFormView::SetButtonText(TFormButton which, const String& text) {
  if (TFrameButton* b = Button(which)) b->GetCaptionControl()->SetText(text);
  // A longer text may need a wider button, and the buttons beside it then move.
  Layout();
}

void TFrameEncoderFormView::ShowButton(TFormButton which, bool visible) {
  // Needs no layout, because Layout places the buttons whether they are visible or not.
  if (TFrameButton* b = Button(which)) b->SetVisible(visible);
}

bool TFrameEncoderFormView::ButtonVisible(TFormButton which) {
  TFrameButton* b = Button(which);
  return b && b->GetVisible();
}

void TFrameEncoderFormView::SetRunBar(double percent) {
  if (RunBar_) RunBar_->SetPercent(static_cast<float>(percent));
}

void TFrameEncoderFormView::SetBatchBar(double percent) {
  if (BatchBar_) BatchBar_->SetPercent(static_cast<float>(percent));
}

void TFrameEncoderFormView::ShowBars(bool run, bool batch) {
  RunBarShown_ = run;
  BatchBarShown_ = batch;
  if (RunBar_) RunBar_->SetVisible(run);
  if (BatchBar_) BatchBar_->SetVisible(batch);
  Layout();
}

void TFrameEncoderFormView::SetTaskBarProgress(double fraction) {
  // Takes a fraction, unlike the two bars, which take percent. The value is kept for
  // TaskBarProgress even when no window shows it.
  TaskBar_ = fraction;
  // 2: the normal progress state of the task bar.
  if (FormServices && !Embedded()) FormServices->SetTaskbarProgress(2, static_cast<float>(fraction));
}

void TFrameEncoderFormView::SetPreview(TImage* image) {
  // The caller gives the image up in either case, so it is freed here when there is no preview to
  // take it, as after Cleanup.
  if (!Preview_ || !image) {
    TRefObject::Free(image);
    return;
  }
  Preview_->SetBitmap(image, true, 1);
  // Never goes back to false: from the first frame on, LayoutPreview keeps the aspect ratio
  // instead of filling the area. The layout is repeated for each frame, as its size may differ
  // from the last one's.
  HasFrame_ = true;
  Layout();
}

void TFrameEncoderFormView::ShowReadyImage() {
  // Records the request itself, so ReadyShown is true even when no image could be loaded and
  // nothing appears.
  ReadyShown_ = true;
  if (Ready_ && Ready_->Image) Ready_->SetVisible(true);
  Layout();
}

void TFrameEncoderFormView::SetHtmlMemo(const String& text) {
  if (!HtmlMemo_) return;
  HtmlMemo_->Text = text;
  HtmlMemo_->UpdateText();
  // An empty text hides the panel, so the logic needs no separate call for that; the no-hardware
  // note works the same way.
  HtmlMemo_->SetVisible(!text.empty());
  Layout();
}

void TFrameEncoderFormView::SetNoHardwareNote(const String& text) {
  if (!NoHardware_) return;
  NoHardware_->Text = text;
  NoHardware_->UpdateText();
  NoHardware_->SetVisible(!text.empty());
  Layout();
}

int32_t TFrameEncoderFormView::MessageBox(TMessageIcon icon, const String& text, const String& caption,
                                          const std::vector<String>& buttons) {
  if (OnMessageBox) return OnMessageBox(icon, text, buttons);
  TIconImage image;
  // Every kind other than Error gets the information icon.
  LoadMessageIcon(image, icon == TMessageIcon::Error ? siError : siInformation);
  // Other events can run while the modal box is open and may release this view; the reference
  // keeps it alive until the answer is returned.
  TRefPtr<TFrameEncoderFormView> hold = TRefPtr<TFrameEncoderFormView>::Share(this);
  const int32_t answer = ShowMessageBox(GetControlFormServices(this), text, caption, buttons, image, 0, -1);
  // The icon's image is still this function's to free, and only after the box that shows it has
  // closed.
  TRefObject::Free(image.Image);
  return answer;
}

void TFrameEncoderFormView::OpenDocument(const String& target) {
  if (OnOpen)
    OnOpen(target, false);
  else
    ShellOpenFile(target);
}

void TFrameEncoderFormView::ShowInFolder(const String& file) {
  if (OnOpen)
    OnOpen(file, true);
  else
    ShowInExplorer(file);
}

void TFrameEncoderFormView::CloseWindow() {
  // Embedded, the window belongs to someone else, so the request is dropped.
  if (FormServices && !Embedded()) FormServices->Close(0);
}

String TFrameEncoderFormView::GetPlacement() {
  String text;
  // The text stays empty when the view is embedded or has no window.
  if (FormServices && !Embedded()) TFormServices::SaveFormPosition(text, FormServices, GetScreen()->GetWorkArea());
  return text;
}

void TFrameEncoderFormView::SetPlacement(const String& text, int32_t defaultWidth, int32_t defaultHeight) {
  if (!FormServices || Embedded()) return;
  double fx = 1, fy = 1;
  // The default size comes in unscaled: 600 by 400 at a factor of 1.25 becomes 750 by 500.
  GetScaleFactors(fx, fy);
  TFormServices::LoadFormPosition(FormServices, text, GetScreen()->GetWorkArea(),
                                  static_cast<int32_t>(std::lround(defaultWidth * fx)),
                                  static_cast<int32_t>(std::lround(defaultHeight * fy)));
}

// ---- layout ----

int32_t TFrameEncoderFormView::TextWidth(TFrameCaption* caption) const { return caption ? caption->GetWidth() : 0; }

void TFrameEncoderFormView::Resize() {
  TFormComponent::Resize();
  Layout();
}

// Works downwards from the preview's lower edge P for the texts and bars, and upwards from the
// window's bottom for the buttons. It is run again after nearly any change, so it must depend only
// on the present sizes, texts and flags.
void TFrameEncoderFormView::Layout() {
  // Main_ is null after Cleanup and Encoder_ while the form is being built. Past this check all
  // the parts exist, so they are used below without further tests.
  if (!Main_ || !Encoder_) return;
  const int32_t W = Width, H = Height;
  const int32_t M = Scale(kMargin), L = Scale(kRow);
  TFrameButton* cancel = Button(TFormButton::Cancel);
  const int32_t buttonH = Scale(kButtonHeight);
  // Embedded, the buttons' row is the embedding window's: the preview takes
  // its place.
  const int32_t embeddedExtra = Embedded() ? 2 * M + buttonH : 0;
  // The preview gets what the rows leave. Unscaled, with H = 400: 400 - (6 * 8 + 2 * 20) - 25 =
  // 287; embedded, 2 * 8 + 25 = 41 comes back and P is 328. A window too low for the rows gives 0,
  // not a negative height.
  const int32_t P = std::max(0, H - (6 * M + 2 * L) - buttonH + embeddedExtra);
  Main_->SetBoundsRect(TRect{0, 0, W, H});
  PreviewPanel_->SetBoundsRect(TRect{0, 0, W, P});
  Separator_->SetBoundsRect(TRect{0, P, W, P + 1});

  // The right edge is never left of the left one, so a very narrow window gives an empty rectangle
  // and not a reversed one.
  const TRect outputRect{M, P + M, std::max(M, W - M), P + M + L};
  Caption(TFormCaption::OutputFile)->SetBoundsRect(outputRect);
  TFrameCaption* link = Caption(TFormCaption::ResultLink);
  // Shares the output name's row, but is only as wide as its text, so that a click beside the
  // words does not count as one on the link.
  link->SetBoundsRect(TRect{M, P + M, M + TextWidth(link), P + M + L});

  // Returns the right edge, from which the next item in the row is placed.
  auto placeText = [&](TFrameCaption* c, int32_t x, int32_t y) {
    const int32_t w = TextWidth(c);
    c->SetBoundsRect(TRect{x, y, x + w, y + L});
    return x + w;
  };
  const int32_t rowY = outputRect.Bottom + M;
  const int32_t labelRight = placeText(Caption(TFormCaption::ProgressLabel), M, rowY);
  const int32_t batchLabelRight = TextWidth(Caption(TFormCaption::BatchLabel)) + M;
  // Both bars start to the right of the wider label, so they line up. With labels 60 and 90 wide
  // the edges are 68 and 98, and the bars begin at 98 + 11 = 109. The batch label counts even when
  // it is hidden.
  const int32_t barLeft = std::max(labelRight, batchLabelRight) + Scale(kMargin + 3);
  // The same height as rowY, reached from P: the bar and the captions beside it form one row.
  const int32_t barTop = P + 2 * M + L;
  RunBar_->SetBoundsRect(TRect{barLeft, barTop, barLeft + Scale(kBarWidth), barTop + Scale(kBarHeight)});
  // Starts from the run bar's rectangle whether or not the bar is visible, so the times stay put
  // when ShowBars hides it.
  int32_t x = RunBar_->GetBoundsRect().Right + Scale(kMargin + 3);
  x = placeText(Caption(TFormCaption::Elapsed), x, rowY) + 2 * M;
  if (CaptionShown_[static_cast<int32_t>(TFormCaption::Remaining)])
    x = placeText(Caption(TFormCaption::Remaining), x, rowY) + 2 * M;
  placeText(Caption(TFormCaption::Fps), x, rowY);

  const int32_t barBottom = RunBar_->GetBoundsRect().Bottom;
  placeText(Caption(TFormCaption::BatchLabel), M, barBottom + Scale(kMargin + 3));
  BatchBar_->SetBoundsRect(TRect{barLeft, barBottom + M, barLeft + Scale(kBarWidth), barBottom + M + Scale(kBarHeight)});

  auto buttonWidth = [&](TFrameButton* b) { return std::max(Scale(kPauseWidth), b->GetWidth()); };
  const int32_t buttonY = H - M - buttonH;
  const int32_t cancelW = buttonWidth(cancel);
  cancel->SetBoundsRect(TRect{W - M - cancelW, buttonY, W - M, buttonY + buttonH});
  // Close takes the same corner as Cancel, so the logic is expected to show one of them at a time.
  TFrameButton* close = Button(TFormButton::Close);
  const int32_t closeW = buttonWidth(close);
  close->SetBoundsRect(TRect{W - M - closeW, buttonY, W - M, buttonY + buttonH});
  // Measured from the wider of the two, so that Pause and Play do not jump when Cancel gives way
  // to Close. With W = 600 and widths of 100 and 130 the left edges are 492 and 462, and the next
  // button ends at 454.
  const int32_t left = std::min(cancel->GetBoundsRect().Left, close->GetBoundsRect().Left) - M;
  // Pause and Play also share one place, each with its own width but the same right edge.
  for (TFormButton which : {TFormButton::Pause, TFormButton::Play}) {
    TFrameButton* b = Button(which);
    const int32_t w = buttonWidth(b);
    b->SetBoundsRect(TRect{left - w, buttonY, left, buttonY + buttonH});
  }
  TFrameButton* folder = Button(TFormButton::ShowInFolder);
  folder->SetBoundsRect(TRect{M, buttonY, M + std::max(folder->GetWidth(), Scale(kPauseWidth)), buttonY + buttonH});

  LayoutPreview(W, P);
}

// Called only from Layout, whose check guarantees that the parts used here exist.
void TFrameEncoderFormView::LayoutPreview(int32_t width, int32_t height) {
  // The picture keeps its aspect ratio, as large as the area allows and
  // centred.
  TImage* image = Preview_->Image;
  if (image && image->Width() > 0 && image->Height() > 0 && width > 0 && height > 0) {
    // The smaller ratio wins, so the whole picture fits. A 1920 by 1080 frame in 600 by 287 gives
    // min(0.3125, 0.2657): it is drawn 510 by 287 with its left edge at 45.
    const double s = std::min(static_cast<double>(width) / image->Width(), static_cast<double>(height) / image->Height());
    const bool dummy = !HasFrame_;  // the stand-in fills the whole area
    const int32_t w = dummy ? width : static_cast<int32_t>(std::lround(image->Width() * s));
    const int32_t h = dummy ? height : static_cast<int32_t>(std::lround(image->Height() * s));
    const int32_t x = (width - w) / 2, y = (height - h) / 2;
    Preview_->SetBoundsRect(TRect{x, y, x + w, y + h});
    Preview_->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0},
                           TFloatPoint{static_cast<float>(w) / image->Width(), 0},
                           TFloatPoint{0, static_cast<float>(h) / image->Height()});
  } else {
    Preview_->SetBoundsRect(TRect{0, 0, width, height});
  }
  const int32_t ready = ScaleX(kReadySize);
  // Right and bottom are the left and top plus the size, so halving an odd remainder cannot change
  // the size: at a width of 601 the image runs from 268 to 332.
  const TRect readyRect{(width - ready) / 2, (height - ScaleY(kReadySize)) / 2, (width - ready) / 2 + ready,
                        (height - ScaleY(kReadySize)) / 2 + ScaleY(kReadySize)};
  Ready_->SetBoundsRect(readyRect);
  if (Ready_->Image && Ready_->Image->Width() > 0)
    Ready_->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0},
                         TFloatPoint{static_cast<float>(ready) / Ready_->Image->Width(), 0},
                         TFloatPoint{0, static_cast<float>(readyRect.Bottom - readyRect.Top) / Ready_->Image->Height()});
  const int32_t mw = ScaleX(kMemoWidth), mh = ScaleY(kMemoHeight);
  HtmlMemo_->SetBoundsRect(TRect{(width - mw) / 2, (height - mh) / 2, (width + mw) / 2, (height + mh) / 2});
  // The note follows the picture and not the panel, so it stays off the bands beside a picture
  // with another aspect ratio. On a picture from 0 to 287 it covers 237 to 287; on one lower than
  // 50 it begins at the picture's top.
  const TRect shown = Preview_->GetBoundsRect();
  NoHardware_->SetBoundsRect(TRect{shown.Left, std::max(shown.Top, shown.Bottom - ScaleY(kNoteHeight)), shown.Right,
                                   shown.Bottom});
}

void TFrameEncoderFormView::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  // A click that arrives once the logic is gone has no one to go to.
  if (EventId != fc::fcClick || !Encoder_) return;
  // A click may end in closing the window or dropping the logic, so both objects are held until
  // the call returns.
  TRefPtr<TFrameEncoderFormView> hold = TRefPtr<TFrameEncoderFormView>::Share(this);
  TRefPtr<TKivFrameEncoder> encoder = Encoder_;
  if (Sender == Button(TFormButton::Pause))
    encoder->ClickPause();
  else if (Sender == Button(TFormButton::Cancel))
    encoder->ConfirmCancel();
  else if (Sender == Button(TFormButton::Close))
    encoder->ConfirmClose();
  else if (Sender == Button(TFormButton::Play))
    encoder->ClickPlay();
  else if (Sender == Button(TFormButton::ShowInFolder))
    encoder->ClickShowInFolder();
  else if (Sender == Caption(TFormCaption::OutputFile))
    encoder->ClickOutputCaption();
  else if (Sender == Caption(TFormCaption::ResultLink))
    encoder->ClickResultLink();
}

void TFrameEncoderFormView::Cleanup() {
  // The timer goes first, so that no tick reaches a view that is being taken apart.
  Timer_.Done();
  // The form's logic stops its job and tidies its files while the view it
  // talks to still stands.
  if (Encoder_) Encoder_.reset();
  TFormComponent::Cleanup();
  // These are plain pointers that this class does not free. Once they are null, a late call to
  // Layout, SetPreview or a memo setter returns early and does not touch a control that is gone.
  Main_ = PreviewPanel_ = Separator_ = HtmlMemo_ = NoHardware_ = nullptr;
  Preview_ = Ready_ = nullptr;
  RunBar_ = BatchBar_ = nullptr;
  for (auto& b : Buttons_) b = nullptr;
  for (auto& c : Captions_) c = nullptr;
}

// ---- the stand-alone window ----

TFrameEncoderFormView* ShowEncoderWindow(const String& parameterString, std::function<void()> onClosed,
                                         TRefPtr<TFormServices>& window,
                                         const std::function<void(TFrameEncoderFormView*)>& beforeStart) {
  window = TRefPtr<TFormServices>::Adopt(GetFormServices(0, true));
  auto* drawn = dynamic_cast<TDrawFormServices*>(window.get());
  // The view needs the root control of drawn services to live in. Without one the caller gets nil
  // and an empty window, and onClosed is not called.
  if (!drawn || !drawn->Root()) {
    window.reset();
    return nullptr;
  }
  auto* view = new TFrameEncoderFormView(drawn->Root());
  double fx = 1, fy = 1;
  view->GetScaleFactors(fx, fy);
  // The least size is scaled like the rest of the form: 400 by 300 at a factor of 1.5 is 600 by
  // 450.
  window->SetMinSize(TPoint{static_cast<int32_t>(std::lround(kMinWidth * fx)),
                            static_cast<int32_t>(std::lround(kMinHeight * fy))});
  // The view belongs to the window's tree; the handler goes with the
  // services, which the caller holds.
  window->OnCloseQuery = [view, onClosed = std::move(onClosed)]() {
    // False keeps the window open, for as long as the logic refuses. onClosed runs inside this
    // query, just before the answer that lets the close go on.
    if (!view->Encoder() || !view->Encoder()->CloseQuery()) return false;
    if (onClosed) onClosed();
    return true;
  };
  // Comes before the placement is read and the run starts, so that changed settings count for
  // both.
  if (beforeStart) beforeStart(view);
  // Done before Show, so that the window opens at its place and does not jump there.
  view->Encoder()->LoadPlacement();
  window->Show();
  view->Encoder()->Start(parameterString);
  // The ticks begin only after Start, so the timer does not drive a run that has not been set up.
  view->SetTicking(true);
  return view;
}
