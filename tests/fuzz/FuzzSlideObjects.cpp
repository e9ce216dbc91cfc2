// libFuzzer target: a slide's object block as the slide objects read it
// (common keys, image, box, button and text keys, children and key points),
// built into an object tree, loaded twice (the reload path) and driven
// through updates, hit tests and measuring at several times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/objects/tqKivTextParams.h"

namespace {

// Every name is a small picture, so that framing and sprite sheets run.
class TAnyAccessor : public TFileAccessor {
 public:
  TImagePtr Picture;
  TImagePtr GetImage(const String&) override { return Picture; }
  bool ReadSourceFile(const String&, std::string& bytes) override {
    bytes = "[Button]\n";
    return true;
  }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

class TRoot : public TKivSlideBase {
 public:
  using TKivSlideBase::TKivSlideBase;
  void Init() { AfterConstruction(); }
  double GetSlideStart() override { return 0; }
  double GetOriginTime(uint8_t origin) override { return origin == koSlideEnd ? 3000 : 0; }
  T3DPoint GetViewPoint() override { return T3DPoint{Size.X / 2, Size.Y / 2, -Size.Y}; }
  void UpdateTransform(bool withChildren) override {
    Frame = GetBaseFrame();
    FrameValid = true;
    if (withChildren)
      for (const auto& c : Children)
        if (c) c->UpdateTransform(true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  RegisterSlideObjectKinds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  {
    // The input as a text picture key too.
    String key(bytes.begin(), bytes.end());
    TTextParams params;
    bool transform = false;
    String lines;
    ParseTextBitmapKey(u"Text: " + key, params, transform, &lines);
  }
  auto stream = MakeRef<TStringStream>(bytes);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  TIniList* list = document.get();
  if (TSectionList* sections = document->Sections())
    if (TSectionList::GetSection(sections, 0)) list = TSectionList::GetSection(sections, 0);
  TIniObject* node = TIniList::FirstObject(list);
  if (!node) return 0;
  auto accessor = MakeRef<TAnyAccessor>();
  TSysBitmap* b = NewSysBitmap(8, 4, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 8, 4}, 0xFF336699u);
  accessor->Picture = TImagePtr::Adopt(CreateImageFromBitmap(b, true, u"p.png"));
  auto host = MakeRef<TKivSlideHost>(accessor, true, u"/buttons/", nullptr, nullptr, nullptr, nullptr);
  host->ProjectSize = TSize{400, 200};
  auto props = MakeRef<TKivObjectProps>();
  const TKivObjectTiming timing{3000, 100, 200};
  props->Load(node, timing);
  {
    auto root = MakeRef<TRoot>(host.get(), props.get());
    root->Init();
    root->Size = TFloatPoint{400, 200};
    root->Load(props.get(), false);
    for (double t : {-5.0, 250.0, 1e9}) {
      root->Update(t, false, true);
      root->CommitState(true);
    }
    TFloatPoint local;
    root->FindObjectAt(200, 100, local, nullptr);
    root->ResetMeasure();
    root->Measure();
    root->FinishMeasure(true, false);
    props->Load(node, timing);
    root->Load(props.get(), true);
    root->Update(400, false, true);
    root->IsChanged();
  }
  return 0;
}
