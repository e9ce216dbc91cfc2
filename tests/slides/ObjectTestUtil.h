// Fixtures of the slide-object tests: a file accessor and show-engine
// services that answer from tables and record what they were asked, a small
// root slide, object trees from INI text, and an off-screen drawer.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "render3d/draw/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "slides/objects/tqKivObjectBase.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/objects/tqKivTextParams.h"

namespace objtest {

TImagePtr SolidPicture(int32_t w, int32_t h, TFColorA color, const String& name);
// A picture whose pixel (x, y) is f(x, y).
// The white picture of a "Text: " key as the test producer makes it.
TImagePtr TextPicture(const String& key);
TImagePtr PatternPicture(int32_t w, int32_t h, uint32_t (*f)(int32_t, int32_t), const String& name);

class TTableAccessor : public TFileAccessor {
 public:
  std::map<String, TImagePtr> Pictures;
  std::map<String, std::string> Files;
  std::vector<String> Asked, Read;
  TKeyLoaderFunc Loader;
  // Asked for names the table lacks ("Text: " keys, say).
  std::function<TImagePtr(const String&)> Fallback;
  TImagePtr GetImage(const String& name) override;
  bool ReadSourceFile(const String& name, std::string& bytes) override;
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc loader) override;
};

// A shadow that counts how it is drawn.
class TCountingShadow : public TShadow {
 public:
  static std::atomic<int32_t> Alive;
  std::atomic<int32_t> Draws{0};
  float LastOpacity = 0;
  TCountingShadow() { ++Alive; }
  void Draw(T3DDrawer*, const TShadowDrawArgs& a) override {
    ++Draws;
    LastOpacity = a.Opacity;
  }

 protected:
  void Cleanup() override {
    --Alive;
    TShadow::Cleanup();
  }
};

// A queue that keeps its tasks for the test to finish.
class TManualQueue : public TImageTaskQueue {
 public:
  struct Task {
    TShadowTaskDone Done;
    String Key, Picture;
    TShadowParams Params;
  };
  struct PictureTask {
    TPictureTaskDone Done;
    String Key, PictureKey;
  };
  std::mutex Lock;
  std::vector<Task> Tasks;
  std::vector<PictureTask> PictureTasks;
  std::vector<String> Cancelled;
  bool MakesPictures = false;
  void Stop() override {}
  bool AddPictureTask(TPictureTaskDone done, const String& key, const String& pictureKey) override;
  // Finishes every queued picture task with a picture of the accessor.
  int32_t FinishPictures(TFileAccessor* accessor);
  void AddImageTask(TShadowTaskDone done, const String& key, const String& picture, const TShadowParams& p,
                    bool) override;
  void CancelImageTasks(const String& key) override;
  // Finishes every queued task with a new shadow; the number finished.
  int32_t FinishAll();
};

// Button producers and the shadow producer.
class TTestServices : public TSlideHostServices {
 public:
  struct TProducer : TButtonProducer {
    TButtonTheme Theme;
    std::vector<std::string> Loaded;
    bool IsReady() override { return true; }
    TImagePtr RenderState(int32_t, bool, int32_t, const TSize&) override { return nullptr; }
    bool LoadSettings(const std::string& bytes) override {
      Loaded.push_back(bytes);
      return true;
    }
    TButtonTheme GetTheme() override { return Theme; }
  };
  struct TProducers : TButtonProducerHost {
    std::map<String, TRefPtr<TProducer>> ByName;
    TRefPtr<TButtonProducer> GetProducer(const String& name) override;
  };
  // Texts measure 10 pixels per character of the longest line by 20 per
  // line.
  struct TText : TTextProducer {
    TImagePtr MakeTextKey(const String&) override { return nullptr; }
    bool MeasureSimpleText(const String&, int32_t&, int32_t&) override { return false; }
    TSysBitmap* RenderSimpleText(const String&, double, TFColorA, TFColorA) override { return nullptr; }
    bool MeasureTextKey(const String& key, TFloatRect& bounds, float& lineHeight) override;
  };
  TRefPtr<TProducers> Producers = MakeRef<TProducers>();
  TRefPtr<TText> Text = MakeRef<TText>();
  std::atomic<int32_t> ShadowsMade{0};

  TRefPtr<TButtonProducerHost> CreateButtonProducers(TOpenPictureFunc, TProgressFunc) override { return Producers; }
  TRefPtr<TButtonGenerator> CreateButtonGenerator() override { return nullptr; }
  TRefPtr<TTextProducer> CreateTextProducer(TProgressFunc) override { return Text; }
  TRefPtr<TMaskGenerator> CreateMaskGenerator(TProgressFunc) override { return nullptr; }
  TRefPtr<TShadowGenerator> CreateShadowGenerator(TProgressFunc) override { return nullptr; }
  bool ParseButtonKey(const String&, TButtonKeyParts&) override { return false; }
  void SetGlyphCacheIdentity(const String&) override {}
  TRefPtr<TShadow> MakeShadow(TImage*, const String&, const TShadowParams& p, double, TFileAccessor*) override;
};

// The root slide: the host, a start time and duration, the slide's size
// and its pivot at the centre, the viewer at (w / 2, h / 2, -h).
class TTestRoot : public TKivSlideBase {
 public:
  TTestRoot(TKivSlideHost* host, TKivObjectProps* props) : TKivSlideBase(host, props) {}
  double Start = 0, Duration = 3000;
  int32_t SlideIndex = 0;
  int32_t GetSlideIndex() override { return SlideIndex; }
  uint32_t ClearColour = 0xFF000000u;
  void Init() { AfterConstruction(); }
  double GetSlideStart() override { return Start; }
  double GetOriginTime(uint8_t origin) override;
  T3DPoint GetViewPoint() override { return T3DPoint{Size.X / 2, Size.Y / 2, -Size.Y}; }
  void UpdateTransform(bool withChildren) override;
  void DrawSelf(T3DDrawer* drawer) override;
};

// A show of one slide: the services, accessor and host, the document and
// the root made from "[S]" text whose first object is the slide's.
struct TShow {
  TRefPtr<TTestServices> Services = MakeRef<TTestServices>();
  TRefPtr<TTableAccessor> Accessor = MakeRef<TTableAccessor>();
  TRefPtr<TKivSlideHost> Host;
  TRefPtr<TIniFile> Doc;
  TRefPtr<TKivObjectProps> Props = MakeRef<TKivObjectProps>();
  TRefPtr<TTestRoot> Root;

  TShow(int32_t width, int32_t height, const String& buttonPath = u"Buttons/");
  ~TShow();
  // Loads the slide from an object block (the slide's own "object" line
  // and its children) and builds the tree.
  void Load(const std::string& objectBlock);
  // Update at t and commit.
  void Frame(double t);
  TKivObject* Child(int32_t i) const { return Root->GetChild(i); }
};

// "[S]\nobject Slide:Frame\n" + children + "end\n".
std::string Slide(const std::string& children);
// An object block with items and an optional key point of key items.
std::string Object(const std::string& nameClass, const std::string& items, const std::string& keyItems = "",
                   const std::string& inner = "");

// An off-screen device and drawer of w x h pixels with a texture source.
struct TOffscreen {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<T3DDrawer> Drawer;
  int32_t W = 0, H = 0;
  TOffscreen(int32_t w, int32_t h);
  ~TOffscreen();
  // Draws the item with the screen's view and reads the frame back.
  TRefPtr<TSysBitmap> Render(TDrawItem* item);
};

}  // namespace objtest
