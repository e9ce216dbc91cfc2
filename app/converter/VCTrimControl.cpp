/*
 * Lets the user trim a video by dragging a segment on a bar, with a small picture of the frame at
 * the dragged position. The bar reports each drag step to TTrimHelper, which copies the segment
 * into the start, length and end edits, places the preview above the bar and asks the loader for a
 * frame. The loader decodes on its own thread, keeps one pending request and one result under its
 * monitor, and posts a message when a picture is ready. The helper then takes the result and hands
 * it to the preview, which lives until the drag ends.
 */
#include "app/converter/VCTrimControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/converter/tqVCPropHelper.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/tqStream.h"
#include "core/log/tqLog.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmapTransforms.h"
#include "widgets/tqFrameOptionsProps.h"

namespace {

// The remainder keeps the sign of the left side in C++: -90 stays -90 and becomes 270 here, while
// 450 gives 90.
int32_t NonNegativeRotation(int32_t rotation) {
  rotation %= 360;
  return rotation < 0 ? rotation + 360 : rotation;
}

// Halves go to the even side, as everywhere else the program rounds sizes.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

TRefPtr<TFrameSource> OpenVideoFrameSource(const String& FileName, TVideoParams& Params) {
  // Set first, so a caller sees the defaults and no older values when the opening fails.
  Params = DefaultVideoParams;
  TStream* stream = nullptr;
  try {
    // The wide sharing lets other programs write, rename or delete the video while the preview
    // holds it open.
    stream = new TFileStream(FileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING);
  } catch (...) {
    LogSwallowedException(u"Opening a video for its frames", u"the preview stays empty");
    return nullptr;
  }
  TRefPtr<TFrameSource> source = TRefPtr<TFrameSource>::Adopt(CreateVideoSource(stream, true, FileName));
  if (!source) return nullptr;
  GetVideoFileParams(Params, FileName);
  return source;
}

TVideoFrameLoader::TVideoFrameLoader(uint32_t Message, TCallback Callback, TSourceOpener Opener)
    : Message_(Message), Callback_(std::move(Callback)), Opener_(std::move(Opener)) {
  // Opener_ is called on the worker thread, so it is set before Start.
  if (!Opener_) Opener_ = OpenVideoFrameSource;
  Start();
}

void TVideoFrameLoader::SetFile(const String& FileName) {
  // Declared outside the locked block: if this is the last reference, the source is closed after
  // the monitor is free again.
  TRefPtr<TFrameSource> old;
  {
    TMonitorLock lock(*this);
    old = std::move(Source_);  // a decode under way keeps its own reference
    FileName_ = FileName;
  }
}

// Keeps the newest request alone. When 100, 200 and 300 ms are asked for during one decode, 300 is
// the next one decoded. Without a file nothing is queued and the id is empty.
String TVideoFrameLoader::Request(int64_t TimeMs) {
  TMonitorLock lock(*this);
  if (FileName_.empty()) return String();
  PendingId_ = NewGuidText();
  PendingTime_ = TimeMs;
  return PendingId_;
}

// Empties the slot. Two messages can stand for one result, because an untaken result is
// overwritten, so a caller must expect null.
TRefPtr<TVideoFrameData> TVideoFrameLoader::TakeResult() {
  TMonitorLock lock(*this);
  return std::move(Result_);
}

void TVideoFrameLoader::Terminate() {
  // Taking the monitor wakes the worker, which then sees the flag.
  TAppPostMonitor::Terminate();
}

void TVideoFrameLoader::Execute() {
  while (!Terminated()) {
    int64_t time = -1;
    String id;
    Lock();
    while (!Terminated() && PendingTime_ < 0) Wait();
    if (!Terminated()) {
      // A negative time marks the slot as empty. It is cleared before the decode, so a request
      // made during the decode is kept for the next round.
      time = std::exchange(PendingTime_, -1);
      id = std::exchange(PendingId_, String());
    }
    Leave();
    if (!Terminated() && time >= 0) Extract(time, id);
  }
}

// Turns one request into an upright picture. Each failure returns without a result or a message,
// so the preview keeps what it shows. The checks for Terminated between the slow steps let the
// worker stop early.
void TVideoFrameLoader::Extract(int64_t TimeMs, const String& Id) {
  TRefPtr<TFrameSource> source;
  String fileName;
  TVideoParams params;
  {
    // Copies under the lock; the reference in source keeps the decoder alive even if SetFile drops
    // it meanwhile.
    TMonitorLock lock(*this);
    source = Source_;
    fileName = FileName_;
    params = Params_;
  }
  if (!source) {
    if (fileName.empty()) return;
    // Opened outside the lock: a slow disk never holds the user-interface
    // thread's requests.
    source = Opener_(fileName, params);
    if (!source) return;
    // The turning below relies on a rotation from 0 to 359.
    params.Rotation = NonNegativeRotation(params.Rotation);
    TMonitorLock lock(*this);
    // Storing the source now would pair the new file name with the old file's frames.
    if (FileName_ != fileName) return;  // another file was set meanwhile
    Source_ = source;
    Params_ = params;
  }
  if (Terminated()) return;
  const int64_t index = source->TimeToFrame(static_cast<double>(TimeMs));
  TFrameInfo info;
  // ReadFrame takes a 32-bit index, so the range is checked before the cast.
  if (index < 0 || index > INT32_MAX || !source->ReadFrame(static_cast<int32_t>(index), info)) return;
  if (Terminated()) return;
  // The open source's own size goes first; the probed size fills in where it has none.
  const int32_t w = source->Params.Width > 0 ? source->Params.Width : params.Width;
  const int32_t h = source->Params.Height > 0 ? source->Params.Height : params.Height;
  if (w <= 0 || h <= 0) return;
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()));
  if (!bitmap || !source->GetBitmap(bitmap.get())) return;
  if (Terminated()) return;
  // Upright: a half turn for 180 and 270, then a quarter turn for 90 and 270.
  if ((params.Rotation / 180) % 2 == 1) Rotate180x32(bitmap.get());
  // A rotation of 270 has had its half turn above and gets the remaining 90 here; 90 gets this
  // turn alone. A quarter turn swaps the sides, so 1920 x 1080 needs a target of 1080 x 1920.
  if (params.Rotation % 180 == 90) {
    TRefPtr<TSysBitmap> turned = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(h, w, pfA8R8G8B8()));
    RotateCW32(bitmap.get(), turned.get());
    bitmap = std::move(turned);
  }
  // release gives up the reference, so bitmap is empty from here on.
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(ImageFromBitmap(bitmap.release(), true, nullptr));
  if (!image) return;
  {
    TMonitorLock lock(*this);
    if (!Result_) Result_ = MakeRef<TVideoFrameData>();
    Result_->Image = std::move(image);
    Result_->FrameIndex = static_cast<int32_t>(index);
    Result_->RequestId = Id;
    Result_->TimeMs = TimeMs;
  }
  Extracted_.fetch_add(1);
  // The message carries no data; the picture waits in Result_ until TakeResult.
  if (PostBox()) PostBox()->Post(Message_, nullptr);
}

void TVideoFrameLoader::HandleMessage(uint32_t, TRefObject*) {
  if (Callback_) Callback_(this);
}

void TVideoFrameLoader::Cleanup() {
  DetachMessages();
  Callback_ = nullptr;
  Source_.reset();
  Result_.reset();
  TAppPostMonitor::Cleanup();
}

// The default for the helper's ReadFileParams. False means that no frame size was found.
bool ReadVideoFileParams(TVideoParams& Params, const String& FileName) {
  Params = DefaultVideoParams;
  GetVideoFileParams(Params, FileName);
  return Params.Width > 0 && Params.Height > 0;
}

// Fits the upright picture into a box of 250 x 200, scaled, and keeps its proportions. At scale 1,
// 1920 x 1080 is limited by the width: 250 x 140.625, rounded to 250 x 141. Turned by 90 it is
// limited by the height: 112.5 x 200, rounded to 112 x 200. An unknown size takes the whole box.
TSize TrimPreviewSize(int32_t Width, int32_t Height, int32_t Rotation, double Scale) {
  double w = Width, h = Height;
  if (NonNegativeRotation(Rotation) % 180 == 90) std::swap(w, h);
  const double boxW = 250 * Scale, boxH = 200 * Scale;
  if (w <= 0 || h <= 0) return TSize{RoundEven(boxW), RoundEven(boxH)};
  // 1.25 is the box's own ratio, 250 / 200.
  if (1.25 * h >= w) return TSize{RoundEven(boxH * w / h), RoundEven(boxH)};
  return TSize{RoundEven(boxW), RoundEven(boxW * h / w)};
}

// Leading parts that are zero are left out, and minutes and seconds get two digits only behind a
// larger part: 5,250 gives 5:250, 65,250 gives 1:05:250 and 3,723,450 gives 1:02:03:450. Negative
// times read as 0.
String TrimTimeText(int64_t TimeMs) {
  if (TimeMs < 0) TimeMs = 0;
  const int64_t ms = TimeMs % 1000, totalSeconds = TimeMs / 1000;
  const int64_t seconds = totalSeconds % 60, totalMinutes = totalSeconds / 60;
  const int64_t minutes = totalMinutes % 60, hours = totalMinutes / 60;
  auto num = [](int64_t v) { return IntToStr(static_cast<int32_t>(v)); };
  auto two = [&](int64_t v) { return (v < 10 ? String(u"0") : String()) + num(v); };
  String text = (totalMinutes > 0 ? two(seconds) : num(seconds)) + u":" + num(ms);
  if (totalMinutes > 0) text = (hours > 0 ? two(minutes) : num(minutes)) + u":" + text;
  if (hours > 0) text = num(hours) + u":" + text;
  return text;
}

TTrimVideoFrame::TTrimVideoFrame(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TTrimVideoFrame::Cleanup() {
  TRefObject::Free(std::exchange(TimeElement, nullptr));
  Scaled.reset();
  Source.reset();
  TFrameControl::Cleanup();
}

// The full picture is kept beside the scaled one, so a later resize scales from the original and
// not from a copy already reduced.
void TTrimVideoFrame::SetImage(TImage* Image) {
  Source = TRefPtr<TImage>::Share(Image);
  MakeScaled();
  Frame->Invalidate();
}

void TTrimVideoFrame::SetTime(int64_t Ms) {
  TimeMs = Ms;
  TimeText = TrimTimeText(Ms);
  // The element is laid out for one text, so it is made anew for each time. Without styles there
  // is no font and Paint draws no time.
  TRefObject::Free(std::exchange(TimeElement, nullptr));
  if (TControlStyles* styles = GetStyles())
    TimeElement = Frame->CreateTextElement(TimeText, 1, static_cast<int32_t>(TimeText.size()), styles->TxtFont, tdNone);
  Frame->Invalidate();
}

// Leaves one scaled unit free on each side, so at scale 1 a control of 250 x 141 holds a picture
// of 248 x 139. On any failure Scaled stays empty and Paint shows the plain fill.
void TTrimVideoFrame::MakeScaled() {
  Scaled.reset();
  const int32_t w = Width - 2 * ScaleX(1), h = Height - 2 * ScaleY(1);
  if (!Source || w <= 0 || h <= 0) return;
  TBitmap* from = Source->Store ? Source->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()) : nullptr;
  if (!from) return;
  TSysBitmap* to = NewSysBitmap(w, h, pfA8R8G8B8());
  if (!to) return;
  if (!ResizeBitmapBilinear(to, from)) {
    // No image has taken the bitmap over at this point, so it is freed by hand.
    TRefObject::Free(to);
    return;
  }
  Scaled = TRefPtr<TImage>::Adopt(ImageFromBitmap(to, true, nullptr));
}

void TTrimVideoFrame::Resize() {
  MakeScaled();
  TFrameControl::Resize();
}

void TTrimVideoFrame::Paint(TDrawSurfaceEx* Surface) {
  TControlStyles* styles = GetStyles();
  // The fill stays visible around the picture as its frame.
  Surface->FillRect(TRect{0, 0, Width, Height}, styles ? styles->HiLight3D : 0xFFFFFFFFu);
  const int32_t x = ScaleX(1), y = ScaleY(1);
  if (Scaled) Surface->DrawImage(Scaled.get(), TRect{x, y, x + Scaled->Width(), y + Scaled->Height()}, x, y);
  if (TimeElement) {
    const int32_t tw = TimeElement->GetTextWidth(), th = TimeElement->GetFontMetrics().Height;
    Surface->DrawText(TimeElement, TPoint{(Width - tw) / 2, Height - ScaleY(10) - th}, TRect{0, 0, Width, Height});
  }
}

// ---------------------------------------------------------------------------
// The bar

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

TFrameTrimControl::TFrameTrimControl(TDrawFrame* AFrame, TFrameControl* APanel)
    : TFrameControl(AFrame), Panel(APanel), LastMouse(MakeRef<fu::TMouseData>()) {
  if (Panel) {
    SetSize(Panel->Width, Panel->Height);
    Panel->GetEvents()->AddHandler(fc::fcResize, this);
  }
  Editor = new TFrameSegmentEditor(CreateChildFrame(), TPoint{Width, ScaleY(25)});
  Editor->AcceptsWheel = false;
  Editor->OnPress = [this](TFrameSegmentEditor* E, fu::TMouseData& Mouse) { Report(E, &Mouse); };
  Editor->OnDragStep = [this](TFrameSegmentEditor* E) { Report(E, nullptr); };
  Editor->OnDragEnd = [this](TFrameSegmentEditor*) { FireEvent(evDragEnded); };
  // A drag step brings no mouse data of its own, so the bar listens to the editor's mouse events
  // to know the latest pointer position.
  Editor->GetEvents()->AddHandler(fc::fcMouse, this);
  Resize();
}

TFrameTrimControl* TFrameTrimControl::Create(TFrameControl* Panel) {
  return Panel ? new TFrameTrimControl(Panel->CreateChildFrame(), Panel) : nullptr;
}

void TFrameTrimControl::Cleanup() {
  // The callbacks hold a plain pointer to this bar, so they are cleared before the editor could
  // call them again.
  if (Editor) {
    Editor->OnPress = nullptr;
    Editor->OnDragStep = nullptr;
    Editor->OnDragEnd = nullptr;
  }
  Editor = nullptr;
  Panel = nullptr;
  TFrameControl::Cleanup();
}

void TFrameTrimControl::Report(TFrameSegmentEditor* E, const fu::TMouseData* Mouse) {
  // Nothing is reported when no drag is on or the drag state is sdSegment.
  if (!E || E->DragState == TFrameSegmentEditor::sdNone || E->DragState == TFrameSegmentEditor::sdSegment) return;
  if (Mouse) LastMouse->Assign(*Mouse);
  // The event passes the address of the bar's own record. It is overwritten by the next mouse
  // event, so a listener reads it during the call and does not keep it.
  FireEvent(evDragging, reinterpret_cast<int64_t>(LastMouse.get()));
}

void TFrameTrimControl::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Sender == Panel && EventId == fc::fcResize && Panel) {
    SetSize(Panel->Width, Panel->Height);
  } else if (Sender == Editor && EventId == fc::fcMouse && Param) {
    const auto* mouse = reinterpret_cast<const fu::TMouseData*>(Param);
    if (mouse->Captured && mouse->CaptureButton == 1) LastMouse->Assign(*mouse);
  }
}

void TFrameTrimControl::Resize() {
  if (Editor) Editor->SetSize(Width, ScaleY(25));
  TFrameControl::Resize();
}

void TFrameTrimControl::SetMax(int64_t M) {
  if (!Editor || Editor->Max == M) return;
  Editor->SetMax(M);
  // The editor alone leaves the segment where it was; the bar keeps it
  // inside the new range.
  if (Editor->StartPos > M) Editor->SetStartPos(M);
  if (Editor->EndPos > M) Editor->SetEndPos(M);
}

// A start beyond the range is pulled back to Max, and so is the end if it lies outside afterwards.
void TFrameTrimControl::SetStart(int64_t S) {
  if (!Editor) return;
  S = std::min(S, Editor->Max);
  if (S != Editor->StartPos) Editor->SetStartPos(S);
  if (Editor->EndPos > Editor->Max) Editor->SetEndPos(Editor->Max);
}

// Counts from the current start, so the start has to be set first. With Max 10,000 and a start of
// 8,000, a length of 5,000 is cut to 2,000.
void TFrameTrimControl::SetLength(int64_t L) {
  if (!Editor) return;
  if (Editor->StartPos + L > Editor->Max) L = Editor->Max - Editor->StartPos;
  if (L != GetLength()) Editor->SetEndPos(Editor->StartPos + L);
}

// ---------------------------------------------------------------------------
// The helper

TTrimHelper::TTrimHelper(TVCPropHelper* AOwner, TFrameControl* APanel, TVCPropItem* AItem, TFrameTimeEdit* AStart,
                         TFrameTimeEdit* ALength, TFrameTimeEdit* AEnd, int64_t Start, int64_t Length, int64_t Duration,
                         TVideoFrameLoader::TSourceOpener Opener)
    : Panel(APanel), Owner(AOwner) {
  // Set to the default here; ShowPreview tests it before calling it.
  ReadFileParams = ReadVideoFileParams;
  Bar = TFrameTrimControl::Create(Panel);
  if (Bar) {
    Bar->GetEvents()->AddHandlers({TFrameTrimControl::evDragging, TFrameTrimControl::evDragEnded}, this);
    Bar->AcceptsWheel = false;
    const int32_t h = Bar->GetHeight(Panel->Width);
    // The panel grows to the height the bar needs but is not shrunk; the bar follows through the
    // panel's resize event.
    if (h > Panel->Height) Panel->SetSize(Panel->Width, h);
  }
  Item = TRefPtr<TVCPropItem>::Share(AItem);
  if (AItem) {
    TVCPropItem* s = AItem->FindChildByGuid(u"StartTime");
    TVCPropItem* d = AItem->FindChildByGuid(u"Duration");
    int64_t sv = 0, dv = 0;
    // The item's stored values replace the arguments only when both parse, so a start from one
    // source is not mixed with a length from the other.
    if (s && d && ParseDecimalInt64(s->GetValueText(), sv) && ParseDecimalInt64(d->GetValueText(), dv)) {
      Start = sv;
      Length = dv;
    }
  }
  StartEdit = AStart;
  LengthEdit = ALength;
  EndEdit = AEnd;
  // The edits can go before the helper does; HandleEvent then clears the matching pointer.
  for (TFrameTimeEdit* e : {AStart, ALength, AEnd})
    if (e) e->GetEvents()->AddHandler(fc::fcDestroying, this);
  Update(Start, Length, Duration);
  Loader = TRefPtr<TVideoFrameLoader>::Adopt(new TVideoFrameLoader(
      0, [this](TVideoFrameLoader*) { OnFrameLoaded(); }, std::move(Opener)));
}

void TTrimHelper::Cleanup() {
  // Runs while the members are still in place, and the exchange makes sure that it runs once.
  if (OnDestroy) std::exchange(OnDestroy, nullptr)(this);
  HidePreview();
  Item.reset();
  if (Loader) {
    // The worker holds what it decodes with; it ends on its own when a
    // decode still runs, and nothing is freed under it.
    Loader->Terminate();
    Loader.reset();
  }
  StartEdit = LengthEdit = EndEdit = nullptr;
  Bar = nullptr;
  TEventHandler::Cleanup();
}

// Sets the whole segment anew. For a start of 2,000 and a length of 3,000 the segment first spans
// 0 to 5,000, then the start moves to 2,000 and the length is set to 3,000. Going through 0 puts
// the end at 5,000 before the start moves, so the start does not pass an end left from earlier
// values. The range comes first because the other setters clamp to it.
void TTrimHelper::Update(int64_t Start, int64_t Length, int64_t Duration) {
  if (!Bar) return;
  Bar->SetMax(Duration);
  Bar->SetStart(0);
  Bar->SetLength(Start + Length);
  Bar->SetStart(Start);
  Bar->SetLength(Length);
}

void TTrimHelper::SetFileName(const String& Name) {
  FileName = Name;
  if (Loader) Loader->SetFile(Name);
}

void TTrimHelper::SetEnabled(bool Flag) {
  // Climbs to the options line around a control, so the whole row changes state, captions
  // included; null when there is none.
  auto lineOf = [](TFrameControl* c) -> TFrameControl* {
    for (; c; c = c->Parent)
      if (dynamic_cast<TOptionsLine*>(c)) return c;
    return nullptr;
  };
  for (TFrameControl* c : {static_cast<TFrameControl*>(StartEdit), static_cast<TFrameControl*>(LengthEdit),
                           static_cast<TFrameControl*>(EndEdit), static_cast<TFrameControl*>(Bar)})
    if (TFrameControl* line = lineOf(c)) line->SetEnabled(Flag);
  if (Bar) Bar->SetEnabled(Flag);
}

// Reads the state of the line that holds the bar; a bar outside any options line answers false.
bool TTrimHelper::IsEnabled() {
  for (TFrameControl* c = Bar; c; c = c->Parent)
    if (dynamic_cast<TOptionsLine*>(c)) return c->GetEnabled();
  return false;
}

void TTrimHelper::HidePreview() {
  if (Preview) TRefObject::Free(std::exchange(Preview, nullptr));
  // Without this reset a new drag that begins on the frame shown last would be skipped in
  // OnFrameLoaded, and the new preview would stay without a picture.
  LastFrameIndex = -1;
}

void TTrimHelper::ShowPreview(int64_t TimeMs, const fu::TMouseData& Mouse) {
  if (!Bar) return;
  TFrameControl* root = Bar->GetRoot();
  if (!root) return;
  double sx = 1, sy = 1;
  Bar->GetScaleFactors(sx, sy);
  // Created at the first step of a drag and reused until HidePreview, so the file's parameters are
  // read once per drag.
  if (!Preview) {
    TVideoParams params;
    if (!(ReadFileParams && !FileName.empty() && ReadFileParams(params, FileName))) params = TVideoParams{};
    const TSize size = TrimPreviewSize(params.Width, params.Height, params.Rotation, sx);
    Preview = new TTrimVideoFrame(root->CreateChildFrame());
    Preview->SetSize(size.Width, size.Height);
  }
  const TPoint pointer = root->ScreenToClientPt(Mouse.ScreenPos);
  const int32_t minX = static_cast<int32_t>(std::nearbyint(sx));
  const TPoint barRight = root->ScreenToClientPt(Bar->ClientToScreen(Bar->Width, 0));
  // Centred on the pointer, then kept inside the window's left edge and the bar's right edge. With
  // a preview 250 wide and the bar ending at 800, a pointer at 100 gives -25, moved to 1, and one
  // at 780 gives 655, moved to 550.
  int32_t x = pointer.X - Preview->Width / 2;
  if (x < minX)
    x = minX;
  else if (x > barRight.X - Preview->Width)
    x = barRight.X - Preview->Width;
  TFrameControl* panel = Bar->Parent ? Bar->Parent : Bar;
  const TPoint panelTop = root->ScreenToClientPt(panel->ClientToScreen(0, 0));
  // Works in the root's coordinates, because the preview is a child of the root and stands above
  // the panel, outside the bar's own area.
  Preview->SetPosition(x, panelTop.Y - Preview->Height);
  if (Loader) Loader->Request(TimeMs);
}

void TTrimHelper::OnFrameLoaded() {
  TRefPtr<TVideoFrameData> result = Loader ? Loader->TakeResult() : nullptr;
  // A result that arrives after the drag has ended finds no preview and is dropped, as is one for
  // the frame already shown.
  if (!result || !result->Image || result->FrameIndex == LastFrameIndex || !Preview) return;
  Preview->SetImage(result->Image.get());
  Preview->SetTime(result->TimeMs);
  LastFrameIndex = result->FrameIndex;
}

void TTrimHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcDestroying) {
    if (Sender == StartEdit) StartEdit = nullptr;
    if (Sender == LengthEdit) LengthEdit = nullptr;
    if (Sender == EndEdit) EndEdit = nullptr;
    return;
  }
  if (Sender != Bar || !Bar) return;
  if (EventId == TFrameTrimControl::evDragEnded) {
    HidePreview();
    return;
  }
  if (EventId != TFrameTrimControl::evDragging) return;
  const int64_t start = Bar->GetStart(), length = Bar->GetLength();
  // Compared before the edits are written, since afterwards they would match the bar.
  const bool differs = (StartEdit && StartEdit->GetTime() != start) ||
                       (LengthEdit && LengthEdit->GetTime() != length) ||
                       (EndEdit && EndEdit->GetTime() != start + length);
  // The three edits are set inside one update of the owner, so it need not deal with a
  // half-changed set of values.
  TVCPropHelper::BeginUpdate(Owner);
  if (StartEdit) StartEdit->SetTime(start);
  if (LengthEdit) LengthEdit->SetTime(length);
  if (EndEdit) EndEdit->SetTime(start + length);
  if (Param) ShowPreview(Bar->GetHotPos(), *reinterpret_cast<const fu::TMouseData*>(Param));
  TVCPropHelper::EndUpdate(Owner);
  // The preview has followed the pointer by now, but an unchanged segment fires no change events.
  // Otherwise they come after all edits are set, so a listener reads a start, length and end that
  // agree.
  if (!differs) return;
  for (TFrameTimeEdit* e : {StartEdit, LengthEdit, EndEdit})
    if (e) e->FireEvent(fc::fcChanged);
}
