/*
 * Keeps one current colour in the panel and holds the tab pages, swatches, number fields, recent
 * strip and pipette in step with it. A part reports the user's change through fcChanged;
 * HandleEvent reads that part and calls SetColorHSB or SetColorRGB, which store the colour, pass
 * it to the other parts and run the callback. While the panel itself writes to a page or the
 * number fields, that part stands in Muted, so events caused by the write are dropped.
 * ShowColorDialog builds form and panel, lays them out, sets the colour, runs the modal loop and
 * copies the result back only after OK.
 */
#include "widgets/tqFrameColorDialog.h"

#include <algorithm>

#include "controls/tqThemedTabControl.h"
#include "documents/locale/tqLocal.h"
#include "imaging/tqColorProfile.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "widgets/TColorCache.h"

namespace fc = tqFrameControls;

namespace {

constexpr uint8_t kColorDialogFormKind = 3;

// The names double as translation keys: the constructor gives them to the pages and Translate
// looks the captions up by them. Both arrays are indexed by tab.
const char16_t* const kTabNames[3] = {u"colorid_rgb", u"colorid_hsl", u"colorid_preset"};
const char16_t* const kTabCaptions[3] = {u"RGB", u"HSL", u"Presets"};

// Keeps the colour and forgets the panel when the window takes its
// controls with it.
struct TDialogWatch : TEventHandler {
  TFrameColorDlgPanel* Panel = nullptr;
  TFColorA Color = 0;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    TEventHandler::HandleEvent(Sender, EventId, Param);
    // The colour is copied while the panel can still be read; the null Panel then tells
    // ShowColorDialog that the panel is gone.
    if (EventId == fc::fcDestroying && Sender == Panel) {
      Color = Panel->Color;
      Panel = nullptr;
    }
  }
};

// Replaces only the top byte: 0x80112233 with alpha 255 becomes 0xFF112233. The cast comes before
// the shift so that the shift is not done in int, where 255 << 24 does not fit.
TFColorA WithAlpha(TFColorA C, uint8_t Alpha) { return (C & 0x00FFFFFFu) | (static_cast<TFColorA>(Alpha) << 24); }

}  // namespace

bool ColorDialogOffersColorManagement() {
  if (ColorManagementOff.load()) return false;
  // Profiles are compared by pointer, not by content. Without a display profile the answer is
  // false.
  TColorProfile* display = GetDisplayColorProfile();
  return display && display != GetSRGBColorProfile();
}

bool& RememberedDialogColorManagement() {
  static bool on = true;
  return on;
}

TColorDialogShowHook& ColorDialogShowHook() {
  static TColorDialogShowHook hook;
  return hook;
}

// ---------------------------------------------------------------------------

TFrameColorDlgPanel::TFrameColorDlgPanel(TDrawFrame* AFrame) : TFramePanel(AFrame) {
  TDrawFrame* tabFrame = CreateChildFrame();
  TabControl = CreateTabControl(tabFrame);
  if (!TabControl) TabControl = CreateThemedTabControl(tabFrame);
  TFramePage* pages[3] = {};
  for (int i = 0; i < 3; ++i) {
    pages[i] = TabControl->AddPage();
    pages[i]->SetName(kTabNames[i]);
    if (TFrameCaption* caption = pages[i]->GetCaptionControl()) caption->SetText(kTabCaptions[i]);
  }
  // Color is still 0 here, so the pages start from black; ShowColorDialog supplies the real colour
  // later through InitColor.
  const TFColor rgb = FColorAToFColor(Color);
  HuePage = new TFrameColorPage(pages[0]->CreateChildFrame(), 1, 4);
  HuePage->SetName(u"style1");
  BrightnessPage = new TFrameColorPage(pages[1]->CreateChildFrame(), 1, 6);
  BrightnessPage->SetName(u"style2");
  for (int i = 0; i < 2; ++i) {
    TFrameColorPage* page = i == 0 ? HuePage : BrightnessPage;
    // The colour is set before the handler is attached: an event fired now would lead HandleEvent
    // to Sample, which is still null.
    page->InitColor(rgb);
    page->GetEvents()->AddHandler(fc::fcChanged, this);
    pages[i]->SetActiveChild(page);
  }
  PresetGrid = new TFrameColorSamplePanel(pages[2]->CreateChildFrame());
  PresetGrid->SetName(u"style3");
  PresetGrid->GetEvents()->AddHandler(fc::fcChanged, this);
  pages[2]->SetActiveChild(PresetGrid);
  // Index 13, for example, lands in column 13 % 8 = 5 and row 13 / 8 = 1.
  for (int32_t i = 0; i < TFrameColorSamplePanel::kCells; ++i)
    PresetGrid->SetCell(i % TFrameColorSamplePanel::kColumns, i / TFrameColorSamplePanel::kColumns,
                        kPresetGridColors[i]);
  TabControl->SetActivePage(pages[0]);
  // Recorded before the handlers are attached, so the first tab switch already has a page to
  // compare with.
  ShownPage = TabControl->GetActivePage();
  // The tab control's Changed tells of a page switch too: not every tab
  // control asks its active child to change when the user picks a tab.
  TabControl->GetEvents()->AddHandlers({fc::fcResize, fc::fcActiveChildChanging, fc::fcChanged}, this);

  if (ColorDialogOffersColorManagement() && CreateCheckBoxProc) {
    ColorManagementBox = CreateCheckBoxProc(CreateChildFrame(), String());
    if (ColorManagementBox)
      ColorManagementBox->GetCaptionControl()->SetText(
          TranslateText(u"FormProgramSettings", u"ColorManEnable", u"Enable Color Management"));
  }

  Pipette = new TFramePipette(CreateChildFrame());
  for (TFrameColorPage* page : {HuePage, BrightnessPage}) {
    Pipette->Link(page->Marker);
    Pipette->Link(page->Caret);
  }
  Pipette->GetEvents()->AddHandler(fc::fcChanged, this);

  RecentStrip = new TFrameColorList(CreateChildFrame());
  RecentStrip->GetEvents()->AddHandler(fc::fcChanged, this);
  RecentStrip->SetMaxCount(TColorCache::kMaxColors);
  // Edits does not exist yet, so this fill counts alpha as hidden and takes opaque colours only;
  // SetUseAlpha fills the strip again.
  RefreshRecent();

  SampleRegistry = MakeRef<TFrameColorPanelReg>();
  SampleRegistry->SetColorManaged(false);
  Sample = new TColorSamplePanel(CreateChildFrame(), Color, SampleRegistry.get());
  Sample->SetName(u"colorsample");
  Sample->GetEvents()->AddHandler(fc::fcChanged, this);

  Edits = new TFrameColorPanel_Edits(CreateChildFrame());
  // Multiplying before dividing matters in integers: a scaled 15 gives 105 / 10 = 10, while 7 / 10
  // on its own would be 0.
  Edits->SetRowGap(ScaleTruncated(this, 10) * 7 / 10);
  Edits->GetEvents()->AddHandler(fc::fcChanged, this);
  TellEdits(nullptr, [this] {
    Edits->SetUseAlpha(true);
    Edits->SetColor(FColorAToFColor(Color));
    Edits->SetAlpha(AlphaOf(Color));
  });

  ButtonPanel = new TFramePanel(CreateChildFrame());
  ButtonPanel->MouseMode = 0;
  ModalHelper = new TColorModalHelper(this, ButtonPanel);
  AddTag(ModalHelper);

  // Comes last because ApplyColorManagement reaches into the pipette, strip, registry, pages and
  // grid, which must all exist. The state is set before the handler is attached, so the direct
  // call is what applies it.
  if (ColorManagementBox) {
    ColorManagementBox->SetChecked(RememberedDialogColorManagement());
    ColorManagementBox->GetEvents()->AddHandler(fc::fcChanged, this);
    ApplyColorManagement();
  }
}

void TFrameColorDlgPanel::Cleanup() {
  // Read before the base Cleanup, while the check box is still there. This happens after Cancel as
  // well as OK, so the next dialog opens with the last state either way.
  if (ColorManagementBox) RememberedDialogColorManagement() = ColorManagementBox->GetChecked();
  SampleRegistry.reset();
  TFramePanel::Cleanup();
}

bool TFrameColorDlgPanel::IsMuted(TRefObject* Part) const {
  return std::find(Muted.begin(), Muted.end(), Part) != Muted.end();
}

// The mute lasts only as long as Set runs, so Set must do its work synchronously. Nested calls
// unwind in reverse order, so pop_back removes the entry this call pushed.
void TFrameColorDlgPanel::TellPage(TFrameColorPage* Page, const std::function<void()>& Set) {
  Muted.push_back(Page);
  Set();
  Muted.pop_back();
}

void TFrameColorDlgPanel::TellEdits(TRefObject* Sender, const std::function<void()>& Set) {
  // Number fields that caused the change are not written back to, so an entry in progress is not
  // replaced.
  if (!Edits || Sender == Edits) return;
  Muted.push_back(Edits);
  Set();
  Muted.pop_back();
}

void TFrameColorDlgPanel::Notify() {
  // Calling an empty std::function would throw.
  if (OnChange) OnChange(this);
}

void TFrameColorDlgPanel::InitColor(TFColorA C) {
  Color = C;
  if (Sample) Sample->SetOldColor(C);
  SetColorRGB(nullptr, C, true);
}

void TFrameColorDlgPanel::SetUseAlpha(bool On) {
  // The number fields must switch first, since RefreshRecent asks them whether alpha is visible.
  TellEdits(nullptr, [this, On] { Edits->SetUseAlpha(On); });
  RefreshRecent();
}

void TFrameColorDlgPanel::RefreshRecent() {
  if (!RecentStrip) return;
  const bool alpha = Edits && Edits->IsAlphaVisible();
  RecentStrip->Clear();
  TColorCache* cache = GetColorCache();
  const int32_t n = std::min(RecentStrip->MaxCount, cache->Count());
  // Runs backwards because the strip puts each added colour in front: with three cached colours
  // the calls go 2, 1, 0 and colour 0 ends up first.
  for (int32_t i = n - 1; i >= 0; --i) {
    const TFColorA c = cache->GetColor(i);
    if (alpha || AlphaOf(c) == 255) RecentStrip->AddColor(c);
  }
}

void TFrameColorDlgPanel::Translate() {
  for (int32_t i = 0; i < TabControl->GetPageCount(); ++i) {
    TFramePage* page = TabControl->GetPage(i);
    TFrameCaption* caption = page ? page->GetCaptionControl() : nullptr;
    if (!caption) continue;
    // The present text is the fallback, so a page without a translation keeps its caption.
    caption->SetText(TranslateText(u"ColorForm", TFrameControl::GetName(page), caption->Text));
  }
  Sample->Translate();
}

void TFrameColorDlgPanel::SetColorHSB(TRefObject* Sender, double H, double S, double B, uint8_t Alpha, bool Pages) {
  TFColor rgb{};
  // The result can be ignored: for H = -1 it is false, but the grey is still written to rgb.
  HSBToRGB(H, S, B, rgb);
  Color = FColorToFColorA(rgb, Alpha);
  Sample->SetNewColor(Color);
  // Pages receive the components rather than the rounded RGB, so a hue is not lost on a grey: H
  // 200, S 0, B 0.5 gives 128, 128, 128, from which no hue could be recovered.
  if (Pages)
    for (TFrameColorPage* page : {HuePage, BrightnessPage})
      if (page != Sender) TellPage(page, [page, H, S, B] { page->SetHSB(H, S, B); });
  TellEdits(Sender, [this, H, S, B, Alpha] {
    Edits->SetHSB(H, S, B);
    Edits->SetAlpha(Alpha);
  });
  Notify();
}

void TFrameColorDlgPanel::SetColorRGB(TRefObject* Sender, TFColorA C, bool Pages) {
  // C brings its own alpha; a caller that wants to keep the current one must put it into C first,
  // as HandleEvent does for the grid and the pipette.
  Color = C;
  Sample->SetNewColor(C);
  const TFColor rgb = FColorAToFColor(C);
  if (Pages)
    for (TFrameColorPage* page : {HuePage, BrightnessPage})
      if (page != Sender) TellPage(page, [page, rgb] { page->SetColor(rgb); });
  TellEdits(Sender, [this, rgb, C] {
    Edits->SetColor(rgb);
    Edits->SetAlpha(AlphaOf(C));
  });
  Notify();
}

void TFrameColorDlgPanel::ApplyColorManagement() {
  const bool on = ColorManagementBox && ColorManagementBox->GetChecked();
  Pipette->ColorManaged = on;
  RecentStrip->SetColorManaged(on);
  // Reapplying recolours every registered swatch, so it is skipped when the switch does not
  // change.
  if (SampleRegistry && SampleRegistry->ColorManaged != on) {
    SampleRegistry->SetColorManaged(on);
    SampleRegistry->Reapply();
  }
  HuePage->SetColorManaged(on);
  BrightnessPage->SetColorManaged(on);
  PresetGrid->SetColorManaged(on);
}

// While the user works on one colour page the other is not updated; it catches up here, at the tab
// switch. The preset grid needs no branch, because its choices go to both pages at once. Alpha is
// carried over from Color, as the caret colour has none.
void TFrameColorDlgPanel::Leaving(TFramePage* Page) {
  const uint8_t alpha = AlphaOf(Color);
  if (HuePage && Page == HuePage->Parent) {
    // The brightness page takes the colour under the hue page's caret.
    SetColorRGB(HuePage, WithAlpha(HuePage->ColorAtCaretRGB(), alpha), true);
  } else if (BrightnessPage && Page == BrightnessPage->Parent) {
    // With the tab control as sender both pages, this one too, sit on
    // the same components.
    double h = 0, s = 0, b = 0;
    BrightnessPage->ColorAtCaret(h, s, b);
    SetColorHSB(TabControl, h, s, b, alpha, true);
  }
}

void TFrameColorDlgPanel::FitPages() {
  TFramePage* area = TabControl->GetCommonPage();
  if (!area) area = TabControl->GetActivePage();
  if (!area) return;
  // All three parts get their size from one area, so the hidden ones already fit when their tab is
  // picked.
  for (TFrameControl* part : {static_cast<TFrameControl*>(HuePage), static_cast<TFrameControl*>(BrightnessPage),
                              static_cast<TFrameControl*>(PresetGrid)})
    part->SetBoundsRect(TRect{0, 0, area->Width, area->Height});
}

void TFrameColorDlgPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePanel::HandleEvent(Sender, EventId, Param);
  // The null test keeps an event without a sender from matching a TabControl that is not yet set.
  if (Sender == TabControl && TabControl) {
    if (EventId == fc::fcResize) {
      FitPages();
    } else if (EventId == fc::fcActiveChildChanging || EventId == fc::fcChanged) {
      TFramePage* now = TabControl->GetActivePage();
      // Both events may arrive for one switch. If the old page is still active at the first,
      // nothing happens until the second; once ShownPage has moved on, Leaving is not repeated.
      if (ShownPage && now != ShownPage) Leaving(ShownPage);
      ShownPage = now;
    }
    return;
  }
  if (EventId != fc::fcChanged || !Sender || Sender == this || IsMuted(Sender)) return;
  const uint8_t alpha = AlphaOf(Color);
  if (ColorManagementBox && Sender == ColorManagementBox) {
    ApplyColorManagement();
  } else if (Sender == HuePage || Sender == BrightnessPage) {
    auto* page = static_cast<TFrameColorPage*>(Sender);
    double h = 0, s = 0, b = 0;
    page->ColorAtCaret(h, s, b);
    // Pages is false, so the other colour page stays behind until Leaving runs.
    SetColorHSB(page, h, s, b, alpha, false);
  } else if (Sender == PresetGrid) {
    TFColor cell{};
    if (PresetGrid->GetSelectedColor(cell)) SetColorRGB(PresetGrid, FColorToFColorA(cell, alpha), true);
  } else if (Sender == Edits) {
    // On the preset tab the numbers are read as RGB; on the other tabs as HSB, so that a hue can
    // reach the pages even when the colour is a grey.
    TFramePage* active = TabControl->GetActivePage();
    if (active && active == PresetGrid->Parent) {
      TFColor rgb{};
      Edits->GetColor(rgb);
      SetColorRGB(Edits, FColorToFColorA(rgb, alpha), true);
    } else {
      double h = 0, s = 0, b = 0;
      Edits->GetHSB(h, s, b);
      const uint8_t a = Edits->IsAlphaVisible() ? static_cast<uint8_t>(Edits->GetAlpha()) : alpha;
      SetColorHSB(Edits, h, s, b, a, true);
    }
  } else if (Sender == RecentStrip) {
    // A recent colour brings its own alpha.
    SetColorRGB(RecentStrip, RecentStrip->GetSelectedColor(), true);
  } else if (Sender == Pipette) {
    SetColorRGB(Pipette, FColorToFColorA(Pipette->PickedColor, alpha), true);
  } else if (Sender == Sample) {
    SetColorRGB(Sample, Sample->GetOldColor(), true);
  }
}

TPoint TFrameColorDlgPanel::Layout() {
  const int32_t m = ScaleTruncated(this, 10);
  const int32_t checkH = ColorManagementBox ? ColorManagementBox->Height + m : 0;
  // The number fields are measured first because their width decides the column, and the sample's
  // height in turn depends on that column.
  const TPoint edits = Edits->Layout();
  const int32_t column = std::max(ScaleTruncated(this, 28), edits.X);
  Sample->SetSize(column, Sample->GetHeight(column));
  Edits->SetSize(Edits->GetWidth(), Edits->GetHeight(column));
  const int32_t hc = edits.Y + Sample->Height;
  const int32_t ht = std::max(hc, ScaleTruncated(this, 256) + ScaleTruncated(this, 25));
  // The width follows the height: unscaled, 256 + 25 = 281 high gives 281 + 20 + 4 = 305 wide, and
  // a taller numbers column widens the tabs equally.
  const int32_t wt = ht + 2 * m + 2 * ScaleTruncated(this, 2);
  TabControl->SetBoundsRect(TRect{m, m, m + wt, m + ht});
  if (ColorManagementBox) ColorManagementBox->SetPosition(m, m + ht + m);
  const int32_t right = m + wt + m;
  Sample->SetPosition(right, m);
  Edits->SetPosition(right, m + Sample->Height);
  int32_t row = 0;
  if (ModalHelper)
    for (TFrameButton* b : {ModalHelper->OkButton, ModalHelper->CancelButton})
      if (b) row = std::max(row, b->Height);
  // The bottom row takes the taller button's height up to 40 scaled: 30 stays 30, 60 becomes 40,
  // and without buttons it is 40.
  const int32_t hb = row > 0 ? std::min(row, ScaleTruncated(this, 40)) : ScaleTruncated(this, 40);
  const int32_t wd = column + wt + 3 * m;
  // Unscaled, without the check box and with a 40 row: 281 + 30 + 40 = 351, so y = 301, one margin
  // below the tabs, which end at 291. A check box adds its height and one margin.
  const int32_t hd = ht + checkH + 3 * m + hb;
  const int32_t y = hd - hb - m;
  Pipette->SetBoundsRect(TRect{m, y, m + hb, y + hb});
  RecentStrip->SetBoundsRect(TRect{m + hb + m, y, std::max(m + hb + m, m + wt), y + hb});
  ButtonPanel->SetBoundsRect(TRect{0, y, wd, y + hb});
  LaidOutHeight = hd;
  return TPoint{wd, hd};
}

void TFrameColorDlgPanel::Resize() {
  TFramePanel::Resize();
  // Layout does not read the panel's own size and does not set it, so running it from Resize
  // cannot start a loop.
  Layout();
}

int32_t TFrameColorDlgPanel::GetWidth() {
  return ScaleTruncated(this, 25) + ScaleTruncated(this, 256) + 8 * ScaleTruncated(this, 10) +
         ScaleTruncated(this, 208);
}

int32_t TFrameColorDlgPanel::GetHeight(int32_t) {
  const int32_t m = ScaleTruncated(this, 10);
  int32_t h = 6 * m + ScaleTruncated(this, 256) + 2 * ScaleTruncated(this, 25);
  if (ColorManagementBox) h += m + ColorManagementBox->Height;
  return h;
}

void TFrameColorDlgPanel::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFramePanel::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, GetWidth());
  // The fixed height, but never less than what the laid-out parts need:
  // a numbers column taller than the pages would cut off the bottom row.
  NewHeight = std::max(GetHeight(NewWidth), LaidOutHeight);
}

// ---------------------------------------------------------------------------

TColorModalHelper::TColorModalHelper(TFrameColorDlgPanel* APanel, TFrameControl* AButtonPanel)
    : TModalFormHelper(AButtonPanel, mbOk | mbCancel), Panel(APanel) {
  OnResult = [this](TModalFormHelper*, int32_t Result) { CloseWith(Result); };
}

void TColorModalHelper::CloseWith(int32_t Result) {
  // The colour is stored before Close ends the modal run, while Panel is still there to be read.
  if (Result == mrOk && Panel) GetColorCache()->AddColor(Panel->Color);
  if (FormServices) FormServices->Close(Result);
}

// ---------------------------------------------------------------------------

bool ShowColorDialog(TFormServices* OwnerServices, TFColorA& Color, bool UseAlpha, const TColorDialogChange& OnChange) {
  if (!OwnerServices) return false;
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kColorDialogFormKind, false));
  if (!services || !services->Control) return false;
  auto* panel = new TFrameColorDlgPanel(services->Control->CreateChildFrame());
  auto watch = MakeRef<TDialogWatch>();
  watch->Panel = panel;
  panel->GetEvents()->AddHandler(fc::fcDestroying, watch.get());
  panel->ModalHelper->FormServices = services.get();

  // Layout must run before the form is centred, because it yields the client size on which the
  // centring depends.
  const TPoint size = panel->Layout();
  services->SetClientSize(size.X, size.Y);
  TRect owner;
  OwnerServices->GetBoundsRect(owner);
  services->CenterOn(owner);
  services->KeepOnMonitor(false);
  panel->SetSize(size.X, size.Y);

  panel->InitColor(Color);
  panel->SetUseAlpha(UseAlpha);
  // Attached only after the opening colour is set, so InitColor does not report it to the caller
  // as a change.
  panel->OnChange = OnChange;
  panel->Translate();
  services->SetCaption(TranslateText(u"ColorForm", u"caption", u"Color Dialog"));

  if (const TColorDialogShowHook& hook = ColorDialogShowHook()) hook(panel);
  const int32_t closed = services->ShowModal(OwnerServices);
  if (watch->Panel) {
    watch->Color = watch->Panel->Color;
    // No more calls into the caller once the dialog is over.
    watch->Panel->OnChange = nullptr;
    // This is a plain pointer to services, which is released when the function returns.
    watch->Panel->ModalHelper->FormServices = nullptr;
  }
  const bool accepted = closed == mrOk;
  // The result is taken from the watch, which holds the colour whether the panel survived the
  // modal run or went with its window.
  if (accepted) Color = watch->Color;
  TRefObject::Free(watch->Panel);
  return accepted;
}
