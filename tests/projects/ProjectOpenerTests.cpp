/*
 * Opens small project texts in memory and checks which generations load unchanged, which are
 * converted and which are refused. Open() registers the converters, runs the opener on a string
 * stream and returns the document with both result flags, and most cases judge the outcome from
 * those three values. The remaining tests call the converter hook, the file-based openers and the
 * path and screen helpers directly, using temporary folders where real files are needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/zqExceptions.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivFrameServer3.h"
#include "export/seams/ExportSeams.h"
#include "projects/OpenKivProject.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/tqKivConverter.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

struct Opened {
  TRefPtr<TIniFile> doc;
  // Both flags start as true, so a false in the result proves that the opener wrote it, even when
  // it returns no document.
  bool newer = true, converted = true;
};

Opened Open(const std::string& text, const String& version = KivProgramVersionText()) {
  RegisterKivProjectConverters();
  Opened o;
  auto stream = MakeRef<TStringStream>(text);
  // OpenStream returns a raw pointer, and Adopt takes over the reference that comes with it.
  o.doc = TRefPtr<TIniFile>::Adopt(TOpenKivProjectFile::OpenStream(stream.get(), u"/p/show.kiv", u"/btn/Buttons\\",
                                                                   version, false, o.newer, o.converted, false));
  return o;
}

}  // namespace

TEST(ProjectOpener, Generations) {
  // Generation 34 is current and loads as it is. 35 loads too but is flagged as newer, and 10 and
  // 5 are converted. Zero, text that is no number and a missing entry give no document and leave
  // both flags false.
  struct Case { const char* minor; bool doc, newer, converted; } cases[] = {
      {"34", true, false, false}, {"35", true, true, false}, {"10", true, false, true}, {"5", true, false, true},
      {"0", false, false, false}, {"abc", false, false, false}, {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    std::string text = "[main]\n";
    if (c.minor) text += std::string("MinorVersion=") + c.minor + "\n";
    text += "PathToButtons=C:\\old\\\n[Slide1]\nx=1\n";
    Opened o = Open(text);
    const char* name = c.minor ? c.minor : "(none)";
    EXPECT_EQ(o.doc != nullptr, c.doc) << name;
    EXPECT_EQ(o.newer, c.newer) << name;
    EXPECT_EQ(o.converted, c.converted) << name;
    // A refused case has no document to read from.
    if (!o.doc) continue;
    std::string minor = A(TIniFile::ReadString(o.doc.get(), u"main", u"MinorVersion", u""));
    std::string buttons = A(TIniFile::ReadString(o.doc.get(), u"main", u"PathToButtons", u""));
    EXPECT_EQ(minor, c.converted ? "34" : c.minor) << name;
    // A converted project gets the buttons folder handed to the opener, while an unconverted one
    // keeps the path from its own text.
    EXPECT_EQ(buttons, c.converted ? "/btn/Buttons\\" : "C:\\old\\") << name;
    EXPECT_EQ(TIniFile::ReadInteger(o.doc.get(), u"Slide1", u"x", 0), 1) << name;
  }
}

TEST(ProjectOpener, VersionsAndServices) {
  EXPECT_EQ(RequestedKivVersion(KivProgramVersionText()), 1200);
  // The digits count as written without the dot, so 11.012 becomes 11012. VersionToNumber uses
  // another scale and turns the same text into 1112, so the two results must not be compared.
  EXPECT_EQ(RequestedKivVersion(u"11.012"), 11012);
  EXPECT_EQ(RequestedKivVersion(u"12.0 beta"), -1);
  // A caller asking for less than the current generation is refused.
  EXPECT_EQ(Open("[main]\nMinorVersion=34\n", u"12.0").doc, nullptr);
  EXPECT_EQ(Open("[main]\nMinorVersion=34\n", u"x").doc, nullptr);

  for (bool flag : {false, true}) {
    auto stream = MakeRef<TStringStream>("[main]\nMinorVersion=20\n");
    String k0, k1, k2 = u"kept";
    // Kinds other than 0 and 1 leave the answer untouched, which is why k2 must still read "kept"
    // after passing through the converter.
    TConverterServices services = [&](int32_t kind, String& answer) {
      if (kind == 0) answer = u"/b\\";
      else if (kind == 1) answer = flag ? u"1" : u"0";
    };
    // Open has already registered the converters above, so registering them again has to be
    // harmless.
    RegisterKivProjectConverters();
    auto c = TRefPtr<TKivConverter>::Adopt(KivConverterFactoryHook(stream.get(), u"p.kiv", services));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SourceVersion, 799);
    c->Services(1, k1);
    c->Services(2, k2);
    EXPECT_EQ(A(k1), flag ? "1" : "0");
    EXPECT_EQ(A(k2), "kept");
  }
}

TEST(ProjectOpener, FilesAndPipelineHook) {
  RegisterKivProjectConverters();
  const std::string dir = MakeTempDir("open");
  WriteFile(dir + "/a.kiv", "[main]\nMinorVersion=35\n");
  bool refused = false;
  // A set refused flag does not mean a null result: the generation 35 file still comes back as a
  // document.
  auto doc = TRefPtr<TIniFile>::Adopt(OpenProjectFile(U(dir + "/a.kiv"), u"/b/", u"12.0", refused));
  EXPECT_TRUE(doc);
  EXPECT_TRUE(refused);
  bool newer = false, converted = false;
  EXPECT_THROW(OpenKivProjectFile(U(dir + "/missing.kiv"), u"", KivProgramVersionText(), false, newer, converted, false),
               TCommonException);
  // The render setup turns the open error into a failed task.
  auto monitor = MakeRef<TRenderMonitor>();
  // Starts as true so that the check below can pass only if Setup returned false.
  bool ok = true;
  EXPECT_NO_THROW(ok = monitor->Setup(U(dir + "/missing.kiv"), TSize{64, 48}, TSize{64, 48}, 0, 25.0, false, false,
                                      false, false, false, true));
  EXPECT_FALSE(ok);
}

TEST(ProjectOpener, MusicBlocksGetTheirGuids) {
  // The tracks cover a missing GUID (a), an empty one (b), a present one (c) and a missing one a
  // level deeper (d). The generation is current, so the GUIDs are filled in without a conversion.
  Opened o = Open("[main]\nMinorVersion=34\nobject Other:Track\nend\nobject Music:music\n object a:Track\n end\n"
                  " object b:Track\n  GUID=\n end\n object c:Track\n  GUID={KEPT}\n  object d:Item\n  end\n end\nend\n");
  ASSERT_TRUE(o.doc);
  TIniList* main = TIniFile::FindSection(o.doc.get(), u"Main");
  // Walks down the object names from the main section. A broken path yields "missing", which
  // cannot be mistaken for an object with an empty GUID.
  auto at = [&](std::initializer_list<const char16_t*> names) {
    TIniList* l = main;
    for (const char16_t* n : names) l = l ? TIniList::FindObject(l, n) : nullptr;
    return l ? A(TIniList::ReadString(l, u"GUID", u"")) : std::string("missing");
  };
  const std::string a = at({u"Music", u"a"}), b = at({u"Music", u"b"}), d = at({u"Music", u"c", u"d"});
  for (const std::string& g : {a, b, d}) {
    // 32 hex digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(g.size(), 38u) << g;
    EXPECT_EQ(g.front(), '{');
  }
  EXPECT_NE(a, b);
  EXPECT_NE(b, d);
  EXPECT_EQ(at({u"Music", u"c"}), "{KEPT}");
  EXPECT_EQ(at({u"Other"}), "");  // only the music block's children
}

TEST(ProjectOpener, ConverterHelpers) {
  EXPECT_EQ(A(NormalizePathSeparators(u"a/b\\c/")), "a\\b\\c\\");
  // One side is kept and the other shrinks. 1920x1080 is too wide for 4:3, so the width becomes
  // 1080 * 4 / 3 = 1440. 1024x768 is too tall for 16:9, so the height becomes 1024 * 9 / 16 = 576.
  struct Fit { int w, h; double ratio; int ow, oh; } fits[] = {
      {1920, 1080, 4.0 / 3, 1440, 1080}, {1024, 768, 16.0 / 9, 1024, 576}, {1000, 1000, 1.0, 1000, 1000}};
  for (const Fit& f : fits) {
    int32_t w = 0, h = 0;
    FitScreenToRatio(f.w, f.h, f.ratio, w, h);
    EXPECT_EQ(w, f.ow);
    EXPECT_EQ(h, f.oh);
  }
  const std::string dir = MakeTempDir("reloc");
  WriteFile(dir + "/a.jpg", "x");
  String project = U(dir + "/p.kiv");
  // a.jpg is found beside the project although the stored path had an img folder in between. b.jpg
  // exists in neither place, so its old path comes back with just the separators changed.
  EXPECT_EQ(A(RelocateFileName(u"D:/Show/img/a.jpg", project, u"D:\\Show\\")), A(NormalizePathSeparators(U(dir))) + "\\a.jpg");
  EXPECT_EQ(A(RelocateFileName(u"D:/Show/img/b.jpg", project, u"D:\\Show\\")), "D:\\Show\\img\\b.jpg");

  // Converting twice gives the same text.
  auto stream = MakeRef<TStringStream>("[main]\nMinorVersion=12\n");
  auto c = TRefPtr<TKivConverter1>::Adopt(new TKivConverter1(stream.get(), u"p.kiv", 559));
  auto a = MakeRef<TStringStream>(), b = MakeRef<TStringStream>();
  EXPECT_TRUE(c->Convert(a.get()));
  // The second run must not depend on where the first one left the source stream.
  EXPECT_TRUE(c->Convert(b.get()));
  std::string ta = a->DataString().substr(0, static_cast<size_t>(a->GetSize()));
  std::string tb = b->DataString().substr(0, static_cast<size_t>(b->GetSize()));
  EXPECT_EQ(ta, tb);
  EXPECT_NE(ta.find("MinorVersion=34"), std::string::npos);
}
