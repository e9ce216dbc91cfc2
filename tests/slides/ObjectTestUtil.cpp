/*
 * Gives slide tests a one-slide show that needs no real files, button art or text rendering. TShow
 * hands its services and accessor to a host; Load turns INI text into properties and then into the
 * object tree under the root, and Frame updates and commits that tree. Picture requests are
 * answered from tables or with plain white text pictures, and a manual queue can hold tasks until
 * a test finishes them. TOffscreen draws the tree and returns its pixels; Render runs no update,
 * so Frame or Update comes first.
 */
#include "ObjectTestUtil.h"

#include <gtest/gtest.h>

#include "SlideTestUtil.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "tests/render3d/DrawFxFixture.h"

#include <algorithm>
#include <cmath>

namespace objtest {

TImagePtr SolidPicture(int32_t w, int32_t h, TFColorA color, const String& name) {
  TSysBitmap* b = NewSysBitmap(w, h, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, w, h}, color);
  return TImagePtr::Adopt(CreateImageFromBitmap(b, true, name));
}

TImagePtr PatternPicture(int32_t w, int32_t h, uint32_t (*f)(int32_t, int32_t), const String& name) {
  TSysBitmap* b = NewSysBitmap(w, h, pfA8R8G8B8());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  return TImagePtr::Adopt(CreateImageFromBitmap(b, true, name));
}

// The accessor --------------------------------------------------------------------------------------------

TImagePtr TTableAccessor::GetImage(const String& name) {
  // Recorded before any lookup, so Asked also lists names that yield nothing. A null from Loader
  // falls through to the table, but a null stored in the table is returned as it is and does not
  // reach Fallback.
  Asked.push_back(name);
  if (Loader)
    if (TImagePtr p = Loader(name)) return p;
  auto it = Pictures.find(name);
  if (it != Pictures.end()) return it->second;
  return Fallback ? Fallback(name) : nullptr;
}

bool TTableAccessor::ReadSourceFile(const String& name, std::string& bytes) {
  Read.push_back(name);
  auto it = Files.find(name);
  // On a miss, bytes keeps its old content.
  if (it == Files.end()) return false;
  bytes = it->second;
  return true;
}

TRefPtr<TRefObject> TTableAccessor::RegisterKeyLoader(TKeyLoaderFunc loader) {
  // The host's resolver is left out: the tests answer keys from the table.
  (void)loader;
  return nullptr;
}

// Shadows and tasks ---------------------------------------------------------------------------------------

std::atomic<int32_t> TCountingShadow::Alive{0};

void TManualQueue::AddImageTask(TShadowTaskDone done, const String& key, const String& picture,
                                const TShadowParams& p, bool) {
  std::lock_guard<std::mutex> g(Lock);
  Tasks.push_back(Task{std::move(done), key, picture, p});
}

// The key is noted even if no task matches. Matching shadow tasks are dropped without calling
// Done; picture tasks stay, as do tasks that FinishAll has already taken out.
void TManualQueue::CancelImageTasks(const String& key) {
  std::lock_guard<std::mutex> g(Lock);
  Cancelled.push_back(key);
  std::erase_if(Tasks, [&](const Task& t) { return t.Key == key; });
}

bool TManualQueue::AddPictureTask(TPictureTaskDone done, const String& key, const String& pictureKey) {
  if (!MakesPictures) return false;
  std::lock_guard<std::mutex> g(Lock);
  PictureTasks.push_back(PictureTask{std::move(done), key, pictureKey});
  return true;
}

int32_t TManualQueue::FinishPictures(TFileAccessor* accessor) {
  // The tasks are moved out under the lock and finished after its release, as in FinishAll:
  // std::mutex is not recursive, so a Done that queues a new task would block on it. Such new
  // tasks wait for the next call and are not in the count.
  std::vector<PictureTask> tasks;
  {
    std::lock_guard<std::mutex> g(Lock);
    tasks.swap(PictureTasks);
  }
  for (auto& t : tasks) t.Done(accessor->GetImage(t.PictureKey), t.PictureKey);
  return static_cast<int32_t>(tasks.size());
}

int32_t TManualQueue::FinishAll() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> g(Lock);
    tasks.swap(Tasks);
  }
  for (auto& t : tasks) {
    auto s = MakeRef<TCountingShadow>();
    s->Params = t.Params;
    t.Done(s);
  }
  return static_cast<int32_t>(tasks.size());
}

TRefPtr<TButtonProducer> TTestServices::TProducers::GetProducer(const String& name) {
  auto it = ByName.find(name);
  return it == ByName.end() ? nullptr : TRefPtr<TButtonProducer>(it->second);
}

namespace {

// The lines of a text key: everything after its ninth field.
std::vector<String> KeyLines(const String& key) {
  TTextParams p;
  bool transform;
  String rest;
  std::vector<String> lines;
  if (!ParseTextBitmapKey(key, p, transform, &rest)) return lines;
  // Splits at each colon and keeps empty pieces: "a::b" gives "a", "" and "b", and an empty rest
  // gives one empty line. An empty result therefore means that the key did not parse.
  size_t start = 0;
  while (true) {
    const size_t c = rest.find(u':', start);
    lines.push_back(rest.substr(start, c == String::npos ? String::npos : c - start));
    if (c == String::npos) break;
    start = c + 1;
  }
  return lines;
}

}  // namespace

bool TTestServices::TText::MeasureTextKey(const String& key, TFloatRect& bounds, float& lineHeight) {
  const std::vector<String> lines = KeyLines(key);
  if (lines.empty()) return false;
  size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.size());
  // Lines "abc" and "de" measure 3 * 10 = 30 by 2 * 20 = 40.
  bounds = TFloatRect{0, 0, static_cast<float>(10 * longest), static_cast<float>(20 * lines.size())};
  lineHeight = 20;
  return true;
}

TImagePtr TextPicture(const String& key) {
  TTextParams p;
  bool transform;
  if (!ParseTextBitmapKey(key, p, transform, nullptr)) return nullptr;
  TFloatRect b;
  float lh;
  TTestServices::TText t;
  if (!t.MeasureTextKey(key, b, lh)) return nullptr;
  // At a RenderScale of 0.5 a single line of three characters becomes 15 x 10 pixels. An empty
  // line measures 0 wide, so the lower bound of 1 keeps the bitmap from having no columns.
  const auto w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(b.Right * p.RenderScale)));
  const auto h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(b.Bottom * p.RenderScale)));
  return SolidPicture(w, h, 0xFFFFFFFFu, key);
}

TRefPtr<TShadow> TTestServices::MakeShadow(TImage*, const String&, const TShadowParams& p, double, TFileAccessor*) {
  ++ShadowsMade;
  auto s = MakeRef<TCountingShadow>();
  s->Params = p;
  return s;
}

// The root ------------------------------------------------------------------------------------------------

double TTestRoot::GetOriginTime(uint8_t origin) { return origin == koSlideEnd ? Start + Duration : Start; }

// The root takes its place from the base frame and not from an owner, so its matrix is the
// identity and its frame counts as valid without a check. Its own state is set before the children
// are updated.
void TTestRoot::UpdateTransform(bool withChildren) {
  Frame = GetBaseFrame();
  FrameValid = true;
  Origin = TFloatPoint{-Size.X / 2, -Size.Y / 2};
  for (auto& row : Matrix) row[0] = row[1] = row[2] = 0;
  Matrix[0][0] = Matrix[1][1] = Matrix[2][2] = 1;
  if (withChildren)
    for (const auto& c : Children)
      if (c) c->UpdateTransform(true);
}

void TTestRoot::DrawSelf(T3DDrawer* drawer) {
  // Pixels that no object covers keep this colour, opaque black by default, which the pixel tests
  // expect around a picture.
  if (drawer && drawer->Screen) drawer->Screen->Clear(ClearColour, true);
}

// The show ------------------------------------------------------------------------------------------------

TShow::TShow(int32_t width, int32_t height, const String& buttonPath) {
  InitSysPixelFormat();
  // The services are installed globally just while the host is constructed, then withdrawn, so
  // they do not stay behind for hosts made later.
  SetSlideHostServices(Services);
  Host = MakeRef<TKivSlideHost>(
      Accessor, true, buttonPath, [] { return TSize{640, 360}; }, nullptr, nullptr, nullptr);
  SetSlideHostServices(nullptr);
  Host->ProjectSize = TSize{width, height};
  // TextPicture returns null for names that do not parse as text keys, so a missing file name
  // still gives no picture.
  Accessor->Fallback = [](const String& key) { return TextPicture(key); };
  Root = MakeRef<TTestRoot>(Host.get(), Props.get());
  Root->Init();
  Root->Size = TFloatPoint{static_cast<float>(width), static_cast<float>(height)};
}

TShow::~TShow() {
  // The root was built with plain pointers to the host and the properties, so it is let go before
  // them.
  Root.reset();
  Props.reset();
  Host.reset();
}

void TShow::Load(const std::string& block) {
  Doc = slidetest::ParseIni(block);
  TIniList* node = TIniList::FirstObject(TIniFile::FindSection(Doc.get(), u"S"));
  EXPECT_NE(nullptr, node);
  Props->Load(node, TKivObjectTiming{static_cast<int32_t>(Root->Duration), 0, 0});
  Root->Load(Props.get(), false);
}

void TShow::Frame(double t) {
  Root->Update(t, false, true);
  // The commit clears the change flags; a test that wants to see them after an update calls Update
  // alone.
  Root->CommitState(true);
}

std::string Slide(const std::string& children) { return "[S]\nobject Slide:Frame\n" + children + "end\n"; }

std::string Object(const std::string& nameClass, const std::string& items, const std::string& keyItems,
                   const std::string& inner) {
  // Blank lines are dropped, and a last line without a newline gets one.
  auto indent = [](const std::string& text, const std::string& pad) {
    std::string s;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) s += pad + text.substr(start, end - start) + "\n";
      start = end + 1;
    }
    return s;
  };
  std::string s = "  object " + nameClass + "\n" + indent(items, "    ");
  if (!keyItems.empty()) s += "    object K:KeyPoint\n" + indent(keyItems, "      ") + "    end\n";
  // inner goes in as it stands, so its text must bring its own indentation and "end" lines.
  s += inner;
  return s + "  end\n";
}

// The drawer ----------------------------------------------------------------------------------------------

// The texture source of the render tests: one tiled texture per image and key.
using TTestTextureSource = drawfx::TFxTextureSource;

TOffscreen::TOffscreen(int32_t w, int32_t h) : W(w), H(h) {
  InitSysPixelFormat();
  InitDX11Wrapper();
  Device = Get3DEngine()->CreateOffscreenDevice(w, h);
  Screen = MakeRef<T3DScreen>();
  Screen->SetDevice(Device.get());
  EXPECT_TRUE(Screen->IsReady());
  // The factory is a global hook, so it is set just for the drawer's constructor and cleared
  // again.
  TextureSourceFactory = [](T3DScreen* s) -> TRefPtr<ITextureSource> { return MakeRef<TTestTextureSource>(s); };
  Drawer = MakeRef<T3DDrawer>(Screen.get());
  TextureSourceFactory = nullptr;
  Drawer->PrepareResources();
  Drawer->Offscreen = true;
}

TOffscreen::~TOffscreen() {
  Drawer.reset();
  Screen.reset();
  Device.reset();
}

TRefPtr<TSysBitmap> TOffscreen::Render(TDrawItem* item) {
  T3DViewParams v;
  Screen->GetView(v);
  EXPECT_TRUE(Drawer->Draw(item, v));
  auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, PixelFormatByName(u"A8R8G8B8")));
  EXPECT_TRUE(Drawer->ReadPixels(out.get()));
  return out;
}

}  // namespace objtest
