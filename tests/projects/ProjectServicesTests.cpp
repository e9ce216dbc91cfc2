/*
 * Checks the services around a project: slide order, GUID lookup, resource lists, file type
 * filters, version texts, style import and working folders. Slide orders and folder settings are
 * shared by the whole process, so the tests that use them reset them first and again at the end.
 * The lookup and parsing tests run in memory, while the import test builds real folders and
 * inspects the copies.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "media/tqFileExtUtils.h"
#include "projects/kivEffResourceUtils.h"
#include "projects/tqFileTypeGroups.h"
#include "projects/tqGUIDStore.h"
#include "projects/tqKivSlideRandom.h"
#include "projects/tqKivVersionUtils.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

TRefPtr<TIniFile> Project(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

}  // namespace

TEST(SlideOrder, PositionsMapToSections) {
  // Orders stay in memory between calls, so one left by another test could change the counts
  // below.
  ClearSlideOrders();
  TRefPtr<TIniFile> plain = Project("[Main]\n[Slide5]\nSlideID=five\n[Times]\nopt_slidescount=5\n");
  // A project without ProjectFilePath has no order. Its positions map straight to the section one
  // higher, so position 4 finds Slide5.
  EXPECT_EQ(GetRandomList(plain.get()), nullptr);
  TIniList* s = GetSlideSection(plain.get(), 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(UnicodeToUtf8(TIniList::ReadString(s, u"SlideID", u"")), "five");
  // Position 0 means Slide1, which this project lacks. A negative position also gives null.
  EXPECT_EQ(GetSlideSection(plain.get(), 0), nullptr);
  EXPECT_EQ(GetSlideSection(plain.get(), -1), nullptr);

  const std::string text = "[Main]\nProjectFilePath=/shows/a.kiv\n[Slide11]\n[Times]\nopt_slidescount=3\n";
  TRefPtr<TIniFile> a = Project(text);
  // The first request creates the order with opt_slidescount entries, here 3.
  TSlideRandomList* list = GetRandomList(a.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Order.size(), 3u);
  // Asking for position 10 extends the order to 11 entries, and the new last entry maps to itself.
  EXPECT_TRUE(GetSlideSection(a.get(), 10));
  EXPECT_EQ(list->Order.size(), 11u);
  EXPECT_EQ(list->Order[10].SlideIndex, 10);
  EXPECT_EQ(GetSlideSectionName(a.get(), 10), u"Slide11");
  // The same path shares one order.
  TRefPtr<TIniFile> b = Project(text);
  EXPECT_EQ(GetRandomList(b.get()), list);
  TRefPtr<TIniFile> c = Project("[Main]\nProjectFilePath=/shows/other.kiv\n");
  EXPECT_NE(GetRandomList(c.get()), list);
  // A far position maps without growing the order.
  EXPECT_EQ(GetSlideSectionName(a.get(), 2147483647), u"Slide2147483648");
  EXPECT_EQ(list->Order.size(), 11u);
  ClearSlideOrders();
}

TEST(GUIDStore, Cases) {
  TGUIDStore store;
  // The result is 0 when the whole text was used, otherwise the 1-based position where reading
  // stopped. In "{C} {D}" that is the blank at 4, so {D} is not stored, and in "x{F}" it is 1.
  EXPECT_EQ(store.AddList(2, u"{A}{B}"), 0);
  // The second argument is the value returned when the text is not in the store.
  EXPECT_EQ(store.IndexOf(u"{A}", -1), 2);
  EXPECT_EQ(store.IndexOf(u"{B}", -1), 2);
  EXPECT_EQ(store.AddList(3, u"{C} {D}"), 4);
  EXPECT_EQ(store.IndexOf(u"{C}", -1), 3);
  EXPECT_EQ(store.IndexOf(u"{D}", -1), -1);
  EXPECT_EQ(store.AddList(4, u""), 0);
  // An entry without a closing brace runs to the end of the text and is stored as "{E".
  EXPECT_EQ(store.AddList(5, u"{E"), 0);
  EXPECT_EQ(store.IndexOf(u"{E", -1), 5);
  EXPECT_EQ(store.AddList(6, u"x{F}"), 1);
  // {A} is stored at this point, so the miss shows that the lookup respects case.
  EXPECT_EQ(store.IndexOf(u"{a}", -1), -1);
  EXPECT_FALSE(store.Remove(u"{Z}"));
  // Setting a GUID that is already present replaces its index, here 2 by 9.
  store.SetIndex(9, u"{A}");
  EXPECT_EQ(store.IndexOf(u"{A}", -1), 9);
  EXPECT_TRUE(store.Remove(u"{A}"));
  EXPECT_EQ(store.IndexOf(u"{A}", -1), -1);
  // Start is 1-based: three characters from position 3 of "xx{G}yy" are "{G}". A length beyond the
  // end is cut, so "ab" from 2 gives "b". A start beyond the end stores nothing, not even an empty
  // key.
  store.SetIndexRange(7, u"xx{G}yy", 3, 3);
  EXPECT_EQ(store.IndexOf(u"{G}", -1), 7);
  store.SetIndexRange(7, u"ab", 2, 100);
  EXPECT_EQ(store.IndexOf(u"b", -1), 7);
  store.SetIndexRange(7, u"ab", 5, 1);
  EXPECT_EQ(store.IndexOf(u"", -1), -1);
}

TEST(ResourceManager, FileListAndFolder) {
  TRefPtr<THashFileList> list = MakeRef<THashFileList>();
  // The key ignores case, which lets both spellings of a file name reach the same item.
  EXPECT_EQ(list->HashKey(u"/show/Img.PNG"), list->HashKey(u"/show/img.png"));
  EXPECT_LT(list->HashKey(u"/a/very/long/file/name/to/fold/over/twenty-eight/bits.png"), 1u << 28);
  // Get adds the item when the name is new, so the second call with another spelling must return
  // this same pointer.
  TKeyItem* first = list->Get(u"/show/Img.PNG");
  EXPECT_EQ(list->Get(u"/show/img.png"), first);
  EXPECT_TRUE(list->Contains(u"/SHOW/IMG.png"));
  EXPECT_FALSE(list->Contains(u"/show/img2.png"));

  TRefPtr<TKIVResourceManager> own = MakeRef<TKIVResourceManager>();
  own->Folder = u"/res/";
  EXPECT_EQ(own->GetResourceFolder(), u"/res/");
  // The resource folder can come from the Folder field or from a callback given at construction.
  TRefPtr<TKIVResourceManager> called = MakeRef<TKIVResourceManager>([] { return String(u"/cb/"); });
  EXPECT_EQ(called->GetResourceFolder(), u"/cb/");
  // Owned values are freed with the manager.
  own->OwnedFiles->Get(u"x.png")->Add(MakeRef<TRefObject>().release());
}

TEST(FileTypes, ListsAndFilters) {
  // The results are positions in the extension lists, so reordering a list changes what its
  // callers get.
  EXPECT_EQ(IndexOfFileExt(u"clip.MP4", VideoFileExts()), 6);
  EXPECT_EQ(IndexOfFileExt(u"noext", VideoFileExts()), -1);
  EXPECT_EQ(IndexOfFileExt(u"a.jpeg", ImageFileExts()), 3);
  const String all = u"All Files|*.*";
  // Type numbers without a filter, such as 0 and 14, fall back to all files.
  EXPECT_EQ(GetFileTypeFilter(0), all);
  EXPECT_EQ(GetFileTypeFilter(14), all);
  EXPECT_EQ(BuildFileTypeFilter({}), all);
  EXPECT_EQ(GetFileTypeFilter(2), u"Audio Files|*.mp3;*.wma;*.ogg;*.wav;*.m4a;*.flac");
  EXPECT_EQ(GetFileTypeFilter(6), u"Zip archives|*.zip");
  EXPECT_EQ(GetFileTypeFilter(8), u"All Supported|*.zip;*.kivf;*.kiveff");
  EXPECT_EQ(GetFileTypeFilter(10), u"Vistrelle Projects|*.kiv");
  // Several types become description and mask pairs joined by "|", in the order given.
  EXPECT_EQ(BuildFileTypeFilter({5, 11}), u"Effect Files|*.kivf|ScreenSavers|*.scr");
  const String four = GetFileTypeFilter(4);
  EXPECT_EQ(four.find(u"All Supported|*.bmp;"), 0u);
  // The combined mask runs from the image extensions straight on to the video ones, with *.avi
  // right after *.psd.
  EXPECT_NE(four.find(u"*.psd;*.avi;"), String::npos);
  EXPECT_EQ(MakeExtMask(u"  a\tb  "), u"*.a;*.b");
  EXPECT_EQ(MakeExtMask(u""), u"");
}

TEST(VersionTexts, Numbers) {
  struct Case {
    const char16_t* Text;
    int32_t High;
    int32_t Count;
    std::vector<int32_t> Numbers;
  };
  // High is the last index that may be written, so 1 leaves room for two numbers and the 4 of
  // "12.3.4" is dropped. An empty part counts as 0, a slash or an inner blank ends the reading,
  // and a number too large for 32 bits becomes 2147483647.
  const Case cases[] = {
      {u" 12.3.4", 1, 2, {12, 3}},
      {u".5", 1, 2, {0, 5}},
      {u"7/2", 1, 1, {7}},
      {u"", 1, 0, {}},
      {u"1.2 3", 3, 2, {1, 2}},
      {u"99999999999.1", 1, 2, {2147483647, 1}},
      {u"1..2", 3, 3, {1, 0, 2}},
      {u"4", 0, 1, {4}},
      {u"4.1", 0, 1, {4}},
  };
  for (const Case& c : cases) {
    int32_t numbers[4] = {-1, -1, -1, -1};
    EXPECT_EQ(ParseVersionNumbers(c.Text, numbers, c.High), c.Count) << UnicodeToUtf8(c.Text);
    for (size_t i = 0; i < c.Numbers.size(); ++i) EXPECT_EQ(numbers[i], c.Numbers[i]) << UnicodeToUtf8(c.Text);
  }
  // The major part counts a hundredfold and the minor part is added as a number of at most two
  // digits. 11.012 gives 1100 + 12 = 1112, and 10.125 gives 1000 + 12 = 1012.
  const std::pair<const char16_t*, int32_t> versions[] = {
      {u"11.012", 1112}, {u"4.48", 448}, {u"5.00", 500}, {u"10.125", 1012}, {u"9", 900}, {u"", 0}, {u"x", 0}};
  for (const auto& [text, number] : versions) EXPECT_EQ(VersionToNumber(text), number) << UnicodeToUtf8(text);
  EXPECT_EQ(VersionToNumber(u"99999999999"), 2147483647);
}

TEST(VersionTexts, ImportCopy) {
  const std::string root = testsupport::MakeTempDir("import");
  const std::string styles = root + "/styles";
  const std::string effects = root + "/effects";
  mkdir(styles.c_str(), 0755);
  mkdir(effects.c_str(), 0755);
  testsupport::WriteFile(styles + "/userstyles_v9.ini", "[s]");
  testsupport::WriteFile(styles + "/blue.png", "p");
  // An unusual mode and a time far in the past make it visible whether the copy keeps both, since
  // a newly written file would carry the current time.
  chmod((styles + "/blue.png").c_str(), 0640);
  struct utimbuf old = {1000000000, 1000000000};
  utime((styles + "/blue.png").c_str(), &old);
  testsupport::WriteFile(effects + "/effectuser.ini", "[e]");

  const std::string dest = root + "/dest";
  // The call succeeds when at least one of its two parts does. The styles part also renames
  // userstyles_v9.ini to styles.ini in the target.
  EXPECT_TRUE(CopyImportedStylesAndEffects(U(styles), U(effects), U(dest)));
  EXPECT_TRUE(testsupport::FileExists(dest + "/Slide Styles/styles.ini"));
  EXPECT_FALSE(testsupport::FileExists(dest + "/Slide Styles/userstyles_v9.ini"));
  EXPECT_TRUE(testsupport::FileExists(dest + "/Transitions/effectuser.ini"));
  struct stat st {};
  ASSERT_EQ(stat((dest + "/Slide Styles/blue.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000000);

  // A second import finds styles.ini there: the rename never overwrites it,
  // so the styles part fails; the effects part still succeeds.
  testsupport::WriteFile(dest + "/Slide Styles/styles.ini", "mine");
  EXPECT_TRUE(CopyImportedStylesAndEffects(U(styles), U(effects), U(dest)));
  EXPECT_EQ(testsupport::ReadFile(dest + "/Slide Styles/styles.ini"), "mine");
  // The styles part fails on the existing styles.ini and the effects folder is missing, so nothing
  // is left to succeed.
  EXPECT_FALSE(CopyImportedStylesAndEffects(U(styles), U(root + "/none"), U(dest)));

  // Without userstyles_v9.ini the styles folder is not copied.
  const std::string styles2 = root + "/styles2";
  mkdir(styles2.c_str(), 0755);
  testsupport::WriteFile(styles2 + "/other.ini", "o");
  const std::string dest2 = root + "/dest2";
  EXPECT_TRUE(CopyImportedStylesAndEffects(U(styles2), U(effects), U(dest2)));
  EXPECT_FALSE(testsupport::FileExists(dest2 + "/Slide Styles/other.ini"));
  EXPECT_TRUE(testsupport::FileExists(dest2 + "/Transitions/effectuser.ini"));
  EXPECT_FALSE(CopyImportedStylesAndEffects(U(styles2), U(root + "/none"), U(root + "/dest3")));
}

TEST(VersionTexts, ProcessPaths) {
  // Drops folders set by other tests, so that the defaults below the temporary folder are seen.
  DoneVersionUtilsUnit();
  const String shadow = GetShadowSettingsFile();
  EXPECT_EQ(shadow.substr(shadow.size() - 15), u"ozr_shadows.ini");
  EXPECT_EQ(shadow.find(U(testsupport::TempRoot())), 0u);
  const String wave = GetWaveCacheFolder();
  EXPECT_EQ(wave.substr(wave.size() - 17), u"Tesmar-WaveCache/");
  EXPECT_EQ(wave.find(U(testsupport::TempRoot())), 0u);
  SetShadowSettingsFolder(u"/data/user");
  EXPECT_EQ(GetShadowSettingsFile(), u"/data/user/ozr_shadows.ini");
  // The folder name here ends in a slash and must not get a second one, while the shadow folder
  // above comes without and gets one.
  SetWaveCacheBaseFolder(u"/cache/");
  EXPECT_EQ(GetWaveCacheFolder(), u"/cache/Tesmar-WaveCache/");

  // Records the Terminate call through a pointer, so the flag must outlive the worker.
  struct TWorker : TWaveCacheWorker {
    bool* Stopped;
    explicit TWorker(bool* s) : Stopped(s) {}
    void Terminate() override { *Stopped = true; }
  };
  bool stopped = false;
  SetWaveCacheWorker(MakeRef<TWorker>(&stopped));
  // Shutting down stops the worker and also puts the cache folder back to its default.
  DoneVersionUtilsUnit();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(GetWaveCacheFolder(), wave);
}
