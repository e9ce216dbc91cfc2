// libFuzzer target: a project document as the slide producer, cache, slides
// and root item read it ("Main" layout keys, "Times" positions and count,
// slide sections with their background keys, "ScaleMode"/"ScaleTimes" and
// object blocks), laid out for two outputs, prepared and selected at times
// taken from the input, forwards and backwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysPixelFormat.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/show/KivRootItem.h"
#include "slides/show/tqKivSlideUtils3.h"

namespace {

// The slides are "Slide1", "Slide2", ...; records as a project's time line
// gives them, transitions from each section's "trans".
class TFuzzSource : public TSlideShowSource {
 public:
  TRefPtr<TIniFile> Doc;
  TIniFile* GetProject() override { return Doc.get(); }
  TFileAccessor* GetAccessor() override { return nullptr; }
  int32_t GetSlideCount() override {
    // A count far beyond the sections only costs time; the source layer
    // bounds it the same way.
    const int32_t n = TIniFile::ReadInteger(Doc.get(), u"Times", u"opt_slidescount", 0);
    return n < 0 ? 0 : (n > 8 ? 8 : n);
  }
  double GetShowLength() override {
    const int32_t n = GetSlideCount();
    return n > 0 ? TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(n), 0) : 0;
  }
  TDoubleRect GetSlideRecord(int32_t i) override {
    TDoubleRect r;
    r.Left = i == 0 ? 0 : TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(i), 0);
    r.Top = TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(i + 1), r.Left);
    r.Width = Trans(i);
    r.Height = i + 1 < GetSlideCount() ? Trans(i + 1) : 0;
    return r;
  }
  TIniList* GetSlideSection(int32_t i) override {
    return TIniFile::FindSection(Doc.get(), u"Slide" + IntToStr(i + 1));
  }
  TRefPtr<TKivEffect> GetTransition(int32_t i, double& duration, float& smooth) override {
    duration = Trans(i);
    smooth = 0;
    if (!(duration > 0)) return nullptr;
    auto e = MakeRef<TKivEffect>(1);
    e->Flags = {true};
    return e;
  }

 private:
  double Trans(int32_t i) {
    TIniList* s = GetSlideSection(i);
    return s ? TIniItem::GetFloat(TIniList::FindValue(s, u"trans"), 0) : 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  InitSysPixelFormat();
  RegisterSlideObjectKinds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The first 16 bytes pick the times, the rest is the document.
  double times[2] = {0, 0};
  if (Size >= 16) {
    std::memcpy(times, Data, 16);
    Data += 16;
    Size -= 16;
  }
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  {
    TKivObjectTiming design;
    TKivSlide::ScaleFactor(2, String(text.begin(), text.begin() + std::min<size_t>(text.size(), 64)),
                           TKivObjectTiming{7000, 500, 1000}, design);
  }
  auto source = MakeRef<TFuzzSource>();
  source->Doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  if (!source->Doc->LoadFromStream(stream.get())) return 0;

  auto producer = MakeRef<TKivSlideProducer>(source.get(), true, nullptr, nullptr, nullptr);
  producer->Timing = MakeRef<TTiming>();
  auto cache = MakeRef<TKivSlideCache>(producer.get(), 2);
  auto root = MakeRef<TKivRootItem>(true);
  TRect rect;
  for (const TSize& size : {TSize{64, 36}, TSize{7, 300}}) {
    producer->SetScreenSize(size, 100.0f, 100.0f, size.Width < 10);
    producer->GetSlideRect(rect);
    producer->GetViewParams(rect, TSize{1920, 1080});
    for (double t : {times[0], times[1], 0.0, times[0] * 0.5, -1.0, 2500.0}) {
      producer->Timing->CurrentTime = t;
      cache->PrepareFrame(t);
      std::vector<TRefObject*> raw;
      for (int32_t i = 0; i < cache->Count(); ++i) raw.push_back(cache->Item(i));
      root->SelectSlidesAtTime(raw.data(), static_cast<int32_t>(raw.size()), nullptr, false);
    }
  }
  return 0;
}
