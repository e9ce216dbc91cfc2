#include "app/converter/VCTrimControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/tqFrameControlStyles.h"
#include "core/io/tqStream.h"
#include "core/log/tqLog.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmapTransforms.h"

namespace {

int32_t NonNegativeRotation(int32_t rotation) {
  rotation %= 360;
  return rotation < 0 ? rotation + 360 : rotation;
}

// Halves go to the even side, as everywhere else the program rounds sizes.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

TRefPtr<TFrameSource> OpenVideoFrameSource(const String& FileName, TVideoParams& Params) {
  Params = DefaultVideoParams;
  TStream* stream = nullptr;
  try {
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
  if (!Opener_) Opener_ = OpenVideoFrameSource;
  Start();
}

void TVideoFrameLoader::SetFile(const String& FileName) {
  TRefPtr<TFrameSource> old;
  {
    TMonitorLock lock(*this);
    old = std::move(Source_);  // a decode under way keeps its own reference
    FileName_ = FileName;
  }
}

String TVideoFrameLoader::Request(int64_t TimeMs) {
  TMonitorLock lock(*this);
  if (FileName_.empty()) return String();
  PendingId_ = NewGuidText();
  PendingTime_ = TimeMs;
  return PendingId_;
}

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
      time = std::exchange(PendingTime_, -1);
      id = std::exchange(PendingId_, String());
    }
    Leave();
    if (!Terminated() && time >= 0) Extract(time, id);
  }
}

void TVideoFrameLoader::Extract(int64_t TimeMs, const String& Id) {
  TRefPtr<TFrameSource> source;
  String fileName;
  TVideoParams params;
  {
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
    params.Rotation = NonNegativeRotation(params.Rotation);
    TMonitorLock lock(*this);
    if (FileName_ != fileName) return;  // another file was set meanwhile
    Source_ = source;
    Params_ = params;
  }
  if (Terminated()) return;
  const int64_t index = source->TimeToFrame(static_cast<double>(TimeMs));
  TFrameInfo info;
  if (index < 0 || index > INT32_MAX || !source->ReadFrame(static_cast<int32_t>(index), info)) return;
  if (Terminated()) return;
  const int32_t w = source->Params.Width > 0 ? source->Params.Width : params.Width;
  const int32_t h = source->Params.Height > 0 ? source->Params.Height : params.Height;
  if (w <= 0 || h <= 0) return;
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()));
  if (!bitmap || !source->GetBitmap(bitmap.get())) return;
  if (Terminated()) return;
  // Upright: a half turn for 180 and 270, then a quarter turn for 90 and 270.
  if ((params.Rotation / 180) % 2 == 1) Rotate180x32(bitmap.get());
  if (params.Rotation % 180 == 90) {
    TRefPtr<TSysBitmap> turned = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(h, w, pfA8R8G8B8()));
    RotateCW32(bitmap.get(), turned.get());
    bitmap = std::move(turned);
  }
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

TSize TrimPreviewSize(int32_t Width, int32_t Height, int32_t Rotation, double Scale) {
  double w = Width, h = Height;
  if (NonNegativeRotation(Rotation) % 180 == 90) std::swap(w, h);
  const double boxW = 250 * Scale, boxH = 200 * Scale;
  if (w <= 0 || h <= 0) return TSize{RoundEven(boxW), RoundEven(boxH)};
  if (1.25 * h >= w) return TSize{RoundEven(boxH * w / h), RoundEven(boxH)};
  return TSize{RoundEven(boxW), RoundEven(boxW * h / w)};
}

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

void TTrimVideoFrame::SetImage(TImage* Image) {
  Source = TRefPtr<TImage>::Share(Image);
  MakeScaled();
  Frame->Invalidate();
}

void TTrimVideoFrame::SetTime(int64_t Ms) {
  TimeMs = Ms;
  TimeText = TrimTimeText(Ms);
  TRefObject::Free(std::exchange(TimeElement, nullptr));
  if (TControlStyles* styles = GetStyles())
    TimeElement = Frame->CreateTextElement(TimeText, 1, static_cast<int32_t>(TimeText.size()), styles->TxtFont, tdNone);
  Frame->Invalidate();
}

void TTrimVideoFrame::MakeScaled() {
  Scaled.reset();
  const int32_t w = Width - 2 * ScaleX(1), h = Height - 2 * ScaleY(1);
  if (!Source || w <= 0 || h <= 0) return;
  TBitmap* from = Source->Store ? Source->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()) : nullptr;
  if (!from) return;
  TSysBitmap* to = NewSysBitmap(w, h, pfA8R8G8B8());
  if (!to) return;
  if (!ResizeBitmapBilinear(to, from)) {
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
  Surface->FillRect(TRect{0, 0, Width, Height}, styles ? styles->HiLight3D : 0xFFFFFFFFu);
  const int32_t x = ScaleX(1), y = ScaleY(1);
  if (Scaled) Surface->DrawImage(Scaled.get(), TRect{x, y, x + Scaled->Width(), y + Scaled->Height()}, x, y);
  if (TimeElement) {
    const int32_t tw = TimeElement->GetTextWidth(), th = TimeElement->GetFontMetrics().Height;
    Surface->DrawText(TimeElement, TPoint{(Width - tw) / 2, Height - ScaleY(10) - th}, TRect{0, 0, Width, Height});
  }
}
