/*
 * Lays out a caption above a progress bar, sizes the panel around them and keeps it centred over
 * its parent. The panel listens to the parent's resize and destroy events; the pointer to the
 * parent is shared by centring, event handling and cleanup, and is dropped as soon as the parent
 * goes.
 */
#include "app/converter/VCProgressPanel.h"

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;

namespace {

// Unscaled lengths of the panel's layout.
constexpr int32_t kInset = 12, kWidth = 254, kBarWidth = 230, kBarHeight = 15, kBottom = 19;
// The panel's fill: a level a little towards the text colour.
constexpr double kFillLevel = 0.3;

}  // namespace

TProgressPanel::TProgressPanel(TDrawFrame* AFrame, TFrameControl* AParent) : TFramePanel(AFrame) {
  FormServices = GetControlFormServices(this);
  if (TControlStyles* styles = GetStyles()) SetColor(styles->Store->LevelColor(kFillLevel));
  Caption = CreateFrameCaption(CreateChildFrame(), u"Caption");
  Progress = CreateSmallProgress(CreateChildFrame());
  Progress->WholePercent = true;
  const int32_t inset = ScaleX(kInset), width = ScaleX(kWidth);
  // The height depends on the caption's width, so it is measured first and the bar and panel
  // follow from it. Unscaled, a caption 20 high puts the bar at 44 and makes the panel 78 high.
  const int32_t captionHeight = Caption->GetHeight(width - 2 * inset);
  Caption->SetBoundsRect(TRect{inset, ScaleY(kInset), width - inset, ScaleY(kInset) + captionHeight});
  const int32_t barTop = Caption->GetBoundsRect().Bottom + ScaleY(kInset);
  Progress->SetBoundsRect(TRect{inset, barTop, inset + ScaleX(kBarWidth), barTop + ScaleY(kBarHeight)});
  SetSize(width, Progress->GetBoundsRect().Bottom + ScaleY(kBottom));
  if (AParent) {
    Watched_ = AParent;
    AParent->GetEvents()->AddHandler(fc::fcResize, this);
    AParent->GetEvents()->AddHandler(fc::fcDestroying, this);
  }
  Centre();
}

// A parent 800 wide puts a panel 254 wide at 273.
void TProgressPanel::Centre() {
  TFrameControl* parent = Watched_ ? Watched_ : Parent;
  if (!parent) return;
  SetPosition((parent->Width - Width) / 2, (parent->Height - Height) / 2);
}

void TProgressPanel::SetProgress(const String& Text, double Percent) {
  Caption->SetText(Text);
  Progress->SetPercent(static_cast<float>(Percent));
  ++UpdateCount;
}

void TProgressPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePanel::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcResize && Sender == Watched_) Centre();
  if (EventId == fc::fcDestroying && Sender == Watched_) Watched_ = nullptr;
}

// The handlers are taken off because the parent can outlive the panel and would go on sending it
// events.
void TProgressPanel::Cleanup() {
  if (Watched_ && Watched_->Events) {
    Watched_->Events->RemoveHandler(fc::fcResize, this);
    Watched_->Events->RemoveHandler(fc::fcDestroying, this);
  }
  Watched_ = nullptr;
  TFramePanel::Cleanup();
}

TProgressPanel* CreateProgressPanel(TFrameControl* Parent) {
  if (!Parent) return nullptr;
  return new TProgressPanel(Parent->CreateChildFrame(), Parent);
}
