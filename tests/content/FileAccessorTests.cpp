/*
 * Tests the image file accessor and the path macros that turn names into real paths. The accessor
 * tests share a fixture that registers a test loader, so a picture's content is plain text
 * beginning with CNT and loads can be counted. A request goes from the accessor to its source,
 * which asks the registered providers first and then opens a file. The result, a picture or an
 * error image, stays cached for as long as an image of it is held. LoadCount, the loader registry,
 * the virtual folders and the macro list are shared by the whole process, so tests have to set
 * them up and put them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqKivFileAccessor2.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// What the counting loader read: the file's bytes.
struct TContentTag : public TRefObject {
  // Kept whole, prefix included, so a test can tell which version of a file an image was made
  // from.
  std::string Bytes;
};

// Atomic because the race test may enter the loader on several threads. The fixture sets it back
// to zero before each of its tests.
std::atomic<int32_t> LoadCount{0};

// Accepts content that starts "CNT" and counts every accepted load.
TBitmapStore* CountingLoader(TStream* stream, const String& fileName, bool ownsStream, TImageLoadCallback& callback) {
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  const int64_t start = stream->GetPosition();
  stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  // A refusal leaves the stream as it was found: the position goes back and the stream is not
  // freed, even with ownsStream set, since another loader may still have to read it. Content
  // shorter than the three letters is refused here too.
  if (bytes.rfind("CNT", 0) != 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  ++LoadCount;
  // A little time inside the load makes racing requests overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TSysBitmap* bitmap = NewSysBitmap(2, 2, pfA8R8G8B8());
  auto* store = new TWrapperBitmapStore(fileName, bitmap, true, callback);
  auto* tag = new TContentTag();
  tag->Bytes = bytes;
  // The tag hangs on the store, not on the image, so images that share a store report the same
  // bytes.
  store->AddTag(tag);
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

std::string ContentOf(const TImagePtr& image) {
  if (!image || !image->Store) return "<nil>";
  if (auto* tag = image->Store->FindTag<TContentTag>()) return tag->Bytes;
  if (auto* err = image->Store->FindTag<TErrorImageText>())
    return "ERR" + UnicodeToUtf8(err->Lines[0]) + "|" + UnicodeToUtf8(err->Lines[1]);
  return "<untagged>";
}

class AccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterImageLoader(CountingLoader, {u".png", u".cnt"});
    LoadCount = 0;
    Dir = testsupport::MakeTempDir("acc");
    ClearVirtualFolders();
  }
  void TearDown() override {
    // The loader registry outlives the fixture, so without this the counting loader would go on
    // answering for tests that do not expect it.
    UnregisterImageLoader(CountingLoader);
    ClearVirtualFolders();
  }
  // Returns the full path in the form the accessor takes. Writing to an existing name replaces its
  // content, which the test of a changed file relies on.
  String Write(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(Dir + "/" + name, bytes);
    return U(Dir + "/" + name);
  }
  std::string Dir;
};

// A source that counts its opens.
class TCountingSource : public TRealFileSource {
 public:
  std::atomic<int32_t> Opens{0};
  TStream* Open(const String& name) override {
    // Counted before the real open, so a name that cannot be opened counts as well.
    ++Opens;
    return TRealFileSource::Open(name);
  }
};

}  // namespace

TEST(PathMacros, TableOfExpansions) {
  // Without virtual folders "%store%" expands to nothing and the separator after it goes too,
  // which is why the table expects relative paths.
  ClearVirtualFolders();
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  // Macro names match in any letter case, and text in front of a macro is dropped with it:
  // "a%store%\b" becomes "b". A percent sign without a partner is ordinary text.
  const Case cases[] = {
      {u"%STORE%\\a\\b.png", u"a/b.png"},
      {u"%store%\\a\\b.png", u"a/b.png"},
      {u"%styles%\\Blue\\pic.png|2", u"Slide Styles/Blue/pic.png|2"},
      {u"%Effects%\\x.ini", u"Transitions/x.ini"},
      {u"a%store%\\b", u"b"},
      // An unknown macro stays; only the separators change at the file seam.
      {u"%foo%\\x", u"%foo%/x"},
      {u"plain\\rel\\p.png", u"plain/rel/p.png"},
      {u"50% off", u"50% off"},
      {u"%", u"%"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeToUtf8(ExpandPathMacros(c.In)), UnicodeToUtf8(c.Out)) << UnicodeToUtf8(c.In);
}

TEST(PathMacros, StorePathsResolveThroughVirtualFolders) {
  const std::string store = testsupport::MakeTempDir("store");
  mkdir((store + "/Slide Styles").c_str(), 0755);
  mkdir((store + "/Slide Styles/Blue").c_str(), 0755);
  testsupport::WriteFile(store + "/Slide Styles/Blue/pic.png", "CNT blue");
  // With a store folder set, the macro that gave a relative path in the table above gives a rooted
  // one below that folder. The "|2" passes through the expansion unchanged.
  SetVirtualFolders(U(store), 0);
  EXPECT_EQ(UnicodeToUtf8(ExpandPathMacros(u"%styles%\\Blue\\pic.png|2")), store + "/Slide Styles/Blue/pic.png|2");
  // Opening a name with a bar opens the part before it.
  TRefPtr<TRealFileSource> source = MakeRef<TRealFileSource>();
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(source->Open(u"%styles%\\Blue\\pic.png|2"));
  ASSERT_TRUE(stream);
  // Eight is the length of "CNT blue".
  EXPECT_EQ(stream->GetSize(), 8);
  ClearVirtualFolders();
}

TEST(PathMacros, KeptItemLosesToLaterExistingOne) {
  const std::string dir = testsupport::MakeTempDir("keep");
  mkdir((dir + "/second").c_str(), 0755);
  testsupport::WriteFile(dir + "/second/f.png", "x");
  TPathModifiersList list;
  // Add returns the index of the new item. It stores the name in lower case and drops the folder's
  // trailing slash, so these two calls make two entries for one macro. The last argument marks the
  // first entry as kept.
  ASSERT_EQ(TPathMacroList::Add(list, u"%M%", U(dir + "/first/"), true), 0);
  ASSERT_EQ(TPathMacroList::Add(list, u"%m%", U(dir + "/second"), false), 1);
  EXPECT_EQ(list.Items[0].Name, u"%m%");
  EXPECT_EQ(UnicodeToUtf8(list.Items[0].Folder), dir + "/first");
  // f.png exists only in the second folder, so the later entry wins over the kept one.
  EXPECT_EQ(UnicodeToUtf8(ExpandPathMacrosWith(u"%m%\\f.png", list)), dir + "/second/f.png");
  // Both missing: the kept folder stays.
  EXPECT_EQ(UnicodeToUtf8(ExpandPathMacrosWith(u"%m%\\g.png", list)), dir + "/first/g.png");
  // A bar suffix does not take part in the existence test.
  EXPECT_EQ(UnicodeToUtf8(ExpandPathMacrosWith(u"%m%\\f.png|3", list)), dir + "/second/f.png|3");
}

TEST(PathMacros, ListInsertAndGlobalReplace) {
  TPathModifiersList list;
  // An index beyond the end is refused: in an empty list 1 is already too far, while 0 works.
  EXPECT_FALSE(TPathMacroList::Insert(list, 1, u"%a%", u"/x", false));
  EXPECT_TRUE(TPathMacroList::Insert(list, 0, u"%b%", u"/b", false));
  // Inserting at 0 pushes "%b%" up to index 1.
  EXPECT_TRUE(TPathMacroList::Insert(list, 0, u"%a%", u"/a/", false));
  ASSERT_EQ(list.Count, 2);
  EXPECT_EQ(list.Items[0].Folder, u"/a");
  EXPECT_EQ(list.Items[1].Name, u"%b%");
  // Items has spare room, here at least 8 places for two entries, so code that walks the list must
  // go by Count and not by Items.size().
  EXPECT_GE(list.Items.size(), 8u);
  // A relative folder resolves against the program's folder.
  TPathModifiersList defaults = DefaultPathMacros();
  ASSERT_EQ(defaults.Count, 4);
  // "All/Themes" is ten characters long, so only the folder's last ten are compared. The part
  // before them depends on where the program lies.
  EXPECT_EQ(defaults.Items[0].Folder.substr(defaults.Items[0].Folder.size() - 10), u"All/Themes");
  EXPECT_EQ(defaults.Items[1].Folder.find(u"%"), String::npos);

  // ExpandPathMacros works on one global list. It is saved here and put back below, or later
  // expansions would miss the default names.
  const TPathModifiersList saved = GetPathMacros();
  TPathModifiersList mine;
  TPathMacroList::Add(mine, u"%own%", u"/opt/own", true);
  SetPathMacros(mine);
  EXPECT_EQ(ExpandPathMacros(u"%OWN%\\a"), u"/opt/own/a");
  SetPathMacros(saved);
  // With the saved list back, "%own%" is unknown again and stays, while its separator still
  // changes.
  EXPECT_EQ(ExpandPathMacros(u"%own%\\a"), u"%own%/a");
  TPathMacroList::Clear(mine);
  EXPECT_EQ(mine.Count, 0);
}

TEST_F(AccessorTest, OneLoadPerNameAndSource) {
  const String name = Write("one.png", "CNT one");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  TImagePtr a = accessor->GetImage(name);
  TImagePtr b = accessor->GetImage(name);
  // The second request finds the handle that a keeps alive, so both images point to one store.
  EXPECT_EQ(LoadCount, 1);
  EXPECT_EQ(a->Store, b->Store);
  EXPECT_EQ(ContentOf(a), "CNT one");
  // A clone shares the source and so the load.
  TImagePtr c = accessor->Clone()->GetImage(name);
  EXPECT_EQ(LoadCount, 1);
  // Another source loads again.
  TRefPtr<TKivFileAccessor> other = NewDefaultFileAccessor();
  TImagePtr d = other->GetImage(name);
  EXPECT_EQ(LoadCount, 2);
  EXPECT_NE(d->Store, a->Store);
  // A cloned image keeps the handle alive too.
  TImagePtr e = TImagePtr::Adopt(a->Clone());
  a.reset();
  b.reset();
  c.reset();
  accessor->GetImage(name);
  // The count stays at 2, one load for each source, because e still holds the handle after a, b
  // and c are gone. Without e the request above would have read the file again.
  EXPECT_EQ(LoadCount, 2);
}

TEST_F(AccessorTest, FreedImageReadsChangedFileAnew) {
  const String name = Write("change.png", "CNT old");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  // The count covers the whole process, so the test compares with its value at the start and not
  // with zero.
  const int32_t live = LiveImageHandleCount();
  TImagePtr first = accessor->GetImage(name);
  EXPECT_EQ(LiveImageHandleCount(), live + 1);
  EXPECT_EQ(ContentOf(first), "CNT old");
  Write("change.png", "CNT new");
  // The handle held by first answers although the file on disk has changed. A request does not
  // compare the cached picture with the file; the last image has to be released before the new
  // content is read.
  EXPECT_EQ(ContentOf(accessor->GetImage(name)), "CNT old");
  first.reset();
  EXPECT_EQ(LiveImageHandleCount(), live);
  EXPECT_EQ(ContentOf(accessor->GetImage(name)), "CNT new");
  EXPECT_EQ(LoadCount, 2);
}

TEST_F(AccessorTest, LetterCaseGivesOwnPictures) {
  const String lower = Write("a.png", "CNT lower");
  // The names differ only in case, so this needs a file system that keeps them as two files. The
  // cache compares names exactly; folding the case would give b the picture of a.
  const String upper = Write("A.png", "CNT upper");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  TImagePtr a = accessor->GetImage(lower);
  TImagePtr b = accessor->GetImage(upper);
  EXPECT_EQ(ContentOf(a), "CNT lower");
  EXPECT_EQ(ContentOf(b), "CNT upper");
  EXPECT_EQ(LoadCount, 2);
}

TEST_F(AccessorTest, ErrorImages) {
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  // A missing file and an unreadable one differ in the first line, but both give the caller a real
  // image with a size, never null. The second line names the file without its folder.
  TImagePtr missing = accessor->GetImage(U(Dir + "/pic.png"));
  EXPECT_EQ(ContentOf(missing), "ERR Image not found | pic.png ");
  ASSERT_TRUE(missing);
  EXPECT_GT(missing->Width(), 0);
  const String bad = Write("bad.png", "not an image");
  EXPECT_EQ(ContentOf(accessor->GetImage(bad)), "ERR Image load error: | bad.png ");
  // The last part of a path, either separator, a trailing one ignored.
  String l1, l2;
  // The first flag says whether the file was there and so picks between a load error and not
  // found. The second picks the wording for video.
  GetErrorImageLines(u"C:\\clips\\v.mp4", true, true, l1, l2);
  EXPECT_EQ(l1, u" Video load error: ");
  EXPECT_EQ(l2, u" v.mp4 ");
  GetErrorImageLines(u"/a/b/", false, true, l1, l2);
  EXPECT_EQ(l1, u" Video not found ");
  EXPECT_EQ(l2, u" b ");
  TImagePtr placard = MakeErrorImage(u"x.png", false, false);
  ASSERT_TRUE(placard);
  TDirectBitmap* bitmap = placard->GetDirectBitmap();
  ASSERT_TRUE(bitmap);
}

TEST_F(AccessorTest, FailedLoadIsNotRetriedWhileHandleLives) {
  const std::string path = Dir + "/late.png";
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  TImagePtr held = accessor->GetImage(U(path));
  EXPECT_EQ(ContentOf(held), "ERR Image not found | late.png ");
  testsupport::WriteFile(path, "CNT late");
  // A failure is cached like a loaded picture, so the file that has appeared meanwhile is not seen
  // while held lives.
  EXPECT_EQ(ContentOf(accessor->GetImage(U(path))), "ERR Image not found | late.png ");
  held.reset();
  EXPECT_EQ(ContentOf(accessor->GetImage(U(path))), "CNT late");
}

TEST_F(AccessorTest, ProviderAnswersBeforeAnyFileIsOpened) {
  TRefPtr<TCountingSource> source = MakeRef<TCountingSource>();
  TRefPtr<TKivFileAccessor> accessor = MakeRef<TKivFileAccessor>(source);
  int32_t asked = 0;
  // Null from a provider means that the name is not one of its own. "Text: " is six characters
  // long, so substr(6) of "Text: hello" leaves "hello". The lambda refers to asked, which
  // therefore has to outlive the registration; being declared first, it is destroyed later.
  TRefPtr<TRefObject> registration = accessor->RegisterKeyLoader([&](const String& key) -> TImagePtr {
    ++asked;
    if (key.rfind(u"Text: ", 0) != 0) return nullptr;
    return MakeErrorImage(key.substr(6), true, true);
  });
  EXPECT_EQ(source->ProviderCount(), 1);
  TImagePtr text = accessor->GetImage(u"Text: hello");
  EXPECT_EQ(ContentOf(text), "ERR Video load error: | hello ");
  EXPECT_EQ(source->Opens, 0);
  EXPECT_EQ(asked, 1);
  // A name the provider does not know goes to the files.
  const String file = Write("p.png", "CNT p");
  EXPECT_EQ(ContentOf(accessor->GetImage(file)), "CNT p");
  EXPECT_EQ(source->Opens, 1);
  // Releasing the registration unregisters the provider.
  registration.reset();
  EXPECT_EQ(source->ProviderCount(), 0);
  // The held image would answer from the cache, so it has to go before the name is asked for
  // again.
  text.reset();
  TImagePtr again = accessor->GetImage(u"Text: hello");
  // Still 2, one call for the text and one for the file, because the provider is gone. The key is
  // now taken for a file name that does not exist.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ContentOf(again), "ERR Image not found | Text: hello ");
}

TEST_F(AccessorTest, ProviderHandleOutlivesItsSource) {
  TRefPtr<TCallbackHandle> handle;
  {
    TRefPtr<TRealFileSource> source = MakeRef<TRealFileSource>();
    handle = source->AddImageProvider([](TFileSource*, const String&) { return TImagePtr(); });
    EXPECT_EQ(handle->Owner, source.get());
  }
  // A dying source clears Owner in the handle it gave out, so releasing the handle later does not
  // reach for a source that is gone.
  EXPECT_EQ(handle->Owner, nullptr);
  handle.reset();
}

TEST_F(AccessorTest, EightThreadsOneLoad) {
  const String name = Write("race.png", "CNT race");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  std::vector<TImagePtr> images(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector whose size no longer changes, so the slots need
  // no lock. The index is captured by value because the loop goes on changing i.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { images[static_cast<size_t>(i)] = accessor->GetImage(name); });
  for (auto& t : threads) t.join();
  // The requests overlap during the loader's sleep. Late ones have to use the result of the
  // running load instead of starting another.
  EXPECT_EQ(LoadCount, 1);
  for (auto& image : images) EXPECT_EQ(ContentOf(image), "CNT race");
  // Releasing on many threads at once leaves the cache consistent.
  const int32_t live = LiveImageHandleCount();
  threads.clear();
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { images[static_cast<size_t>(i)].reset(); });
  for (auto& t : threads) t.join();
  // The eight images share one handle, so the count falls by one and not by eight.
  EXPECT_EQ(LiveImageHandleCount(), live - 1);
}

TEST_F(AccessorTest, ProvidersAskingForOtherPicturesOnManyThreads) {
  // A shadow picture is made from its text picture: its provider asks the
  // accessor again while other threads ask for the text itself.
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  std::atomic<int32_t> texts{0};
  // A plain pointer, so the stored provider holds no reference to the accessor it is registered
  // with.
  TKivFileAccessor* raw = accessor.get();
  TRefPtr<TRefObject> registration = accessor->RegisterKeyLoader([&, raw](const String& key) -> TImagePtr {
    if (key.rfind(u"Text: ", 0) == 0) {
      ++texts;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return MakeErrorImage(key, true, false);
    }
    // "Shadow: " is eight characters long, so "Shadow: 2" asks for "Text: 2". This enters GetImage
    // again from inside a provider; a lock held across the provider call and needed by the inner
    // request would hang the test.
    if (key.rfind(u"Shadow: ", 0) == 0) return raw->GetImage(u"Text: " + key.substr(8));
    return nullptr;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const String n = U(std::to_string(round % 4));
        // Odd threads ask for shadows and even ones for texts, over the same numbers 0 to 3, so
        // both kinds keep meeting on the same text pictures.
        TImagePtr image = accessor->GetImage(i % 2 ? u"Shadow: " + n : u"Text: " + n);
        EXPECT_TRUE(image);
      }
    });
  for (auto& t : threads) t.join();
  // Four different texts are asked for, so at least four are made. It can be more, since a picture
  // that nobody holds is made anew in a later round.
  EXPECT_GE(texts, 4);
}

TEST_F(AccessorTest, RealSourceRefusesNamesThatNeverNamedAFile) {
  // Files of those names exist in the working folder: still nothing opens.
  Write("VectTxt2: a", "CNT x");
  Write("VectTextCache: a", "CNT x");
  Write("say \"hi\".png", "CNT x");
  // The names are relative, so the working folder decides what they could open. Without this step
  // a null result might just mean that no such file is there.
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  TRefPtr<TRealFileSource> source = MakeRef<TRealFileSource>();
  const char16_t* refused[] = {u"VectTxt2: a", u"VectTextCache: a", u"say \"hi\".png"};
  for (const char16_t* name : refused) {
    EXPECT_TRUE(IsNeverFileName(name));
    EXPECT_EQ(source->Open(name), nullptr) << UnicodeToUtf8(name);
  }
  // A double quote is refused even in a rooted path to an existing file, whereas the key prefixes
  // count only at the start of the name.
  EXPECT_EQ(source->Open(U(Dir + "/say \"hi\".png")), nullptr);
  // A rooted path whose last part happens to begin like a key is a file.
  EXPECT_FALSE(IsNeverFileName(U(Dir + "/VectTxt2: a")));
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(source->Open(U(Dir + "/VectTxt2: a")));
  EXPECT_TRUE(stream);
  EXPECT_EQ(source->Open(U(Dir + "/missing.png")), nullptr);
  // The working folder belongs to the whole process, so it is moved out of this test's own folder
  // at the end.
  ASSERT_EQ(chdir(testsupport::TempRoot().c_str()), 0);
}

TEST_F(AccessorTest, FindFileAndOpenFile) {
  const String file = Write("clip.mp4", "data");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  // FindFile takes the name by reference: on success it becomes the path that was found, on
  // failure it is left as it was.
  String name = file;
  EXPECT_TRUE(accessor->FindFile(name));
  EXPECT_EQ(name, file);
  // A Windows path finds the bare name in the fallback folder.
  name = u"C:\\Users\\x\\clip.mp4";
  EXPECT_FALSE(accessor->FindFile(name));
  EXPECT_EQ(name, u"C:\\Users\\x\\clip.mp4");
  accessor->FallbackFolder = U(Dir);
  EXPECT_TRUE(accessor->FindFile(name));
  EXPECT_EQ(name, file);
  // OpenFile searches the same way: "clip.mp4" is cut from the drive path and found in the
  // fallback folder.
  TRefPtr<TFileStream> stream = TRefPtr<TFileStream>::Adopt(accessor->OpenFile(u"D:\\clip.mp4"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), 4);
  EXPECT_EQ(accessor->OpenFile(u"nothing.mp4"), nullptr);
  // The clip view of media.
  TRefPtr<IClipFileAccessor> clip = accessor->ClipAccessor();
  // The clip view uses the accessor's fallback folder too, so a drive path that does not exist
  // here is still located.
  String located = u"E:\\clip.mp4";
  EXPECT_TRUE(clip->LocateFile(located));
  TRefPtr<TStream> disk = TRefPtr<TStream>::Adopt(clip->OpenFileFromDisk(u"E:\\clip.mp4"));
  EXPECT_TRUE(disk);
  TRefPtr<TStream> viaSource = TRefPtr<TStream>::Adopt(clip->OpenStream(file));
  ASSERT_TRUE(viaSource);
  EXPECT_EQ(viaSource->GetSize(), 4);
  // The fallback folder is copied by clones and new default accessors.
  EXPECT_EQ(accessor->Clone()->FallbackFolder, U(Dir));
}

TEST_F(AccessorTest, StreamCallbacks) {
  const String file = Write("s.bin", "abc");
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  String seen;
  // The stream arrives as a reference to a pointer, so a callback could put another one in its
  // place. This one just notes the name.
  accessor->OnStreamOpened = [&](const String& name, TStream*&) { seen = name; };
  // Asked when a name has no file; the stream it returns is read in place of that file.
  accessor->OnMissingFile = [](const String&) -> TStream* { return new TStringStream("fallback"); };
  std::string bytes;
  EXPECT_TRUE(accessor->ReadSourceFile(file, bytes));
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(seen, file);
  EXPECT_TRUE(accessor->ReadSourceFile(u"missing", bytes));
  EXPECT_EQ(bytes, "fallback");
  accessor->OnMissingFile = nullptr;
  EXPECT_FALSE(accessor->ReadSourceFile(u"missing", bytes));
  // A clone takes over the fallback folder but not this callback.
  EXPECT_FALSE(accessor->Clone()->OnStreamOpened);
}

TEST(AccessorUnit, StartAndEnd) {
  InitFileAccessorUnit();
  TKivFileAccessor* first = GetDefaultFileAccessor();
  ASSERT_TRUE(first);
  first->FallbackFolder = u"/fallback";
  // A new accessor copies the folder set on the default one but, as the next line checks, gets its
  // own source and so its own cached pictures.
  EXPECT_EQ(NewDefaultFileAccessor()->FallbackFolder, u"/fallback");
  EXPECT_NE(NewDefaultFileAccessor()->Source, first->Source);
  DoneFileAccessorUnit();
  // Asking after the end call makes a fresh default accessor, without the folder set on the old
  // one. The pointer in first is not used past this point.
  TKivFileAccessor* second = GetDefaultFileAccessor();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->FallbackFolder.empty());
}
