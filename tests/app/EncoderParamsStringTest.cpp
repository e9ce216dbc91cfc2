// The encoder parameter string as the options make it from their stored
// choices and an encoder settings file, the patch a run applies to it, the
// reader's handling of short and odd strings, and the stored choices with
// their fall-backs to the settings file's defaults.
#include <gtest/gtest.h>

#include <string>

#include "app/VCEncoderParams.h"
#include "app/VCEncoderRole.h"
#include "app/VCEncoderSettings.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "export/form/EncoderParams.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

// Checks the encoder parameter string through its life: built from options and settings, patched
// for a run, and parsed or refused by the reader. The fixture tests build one string from a
// generated clip, a project that refers to it and this settings text, then compare single fields;
// field numbers count from 0, so 2 is the output name, 13 the rate and 22 the bracketed note. The
// remaining tests need no clip and call the patch, reader and settings functions directly. Keep
// [Defaults] as the last section here, because one test appends a key to the text.
const char* const TestHdIni =
    "[main]\n"
    "CodecV=libx264\n"
    "CodecA=aac\n"
    "VidCmdLine=-preset veryfast\n"
    "QualityRange=34,20\n"
    "NVidia_CodecV=h264_nvenc\n"
    "NVidia_QualityPrefix=-cq\n"
    "NVidia_QualityRange=40,30\n"
    "Ext=mp4\n"
    "FPS=24,25,30\n"
    "AudRate=128,192,256\n"
    "SampleRate=44100,48000\n"
    "object 720p:Preset\n"
    "  Sz=1280x720 HD\n"
    "end\n"
    "object odd:Other\n"
    "  Sz=1x1\n"
    "end\n"
    "[Defaults]\n"
    "Sz=640x360\n"
    "QualityCombo=0\n"
    "Quality=70\n"
    "Vidrate=3000\n"
    "AudRate=192\n"
    "SampleRate=44100\n";

// The role, the temporary folder and the clip are made once for the suite, while the settings,
// project and input are set again before each test. An empty Clip is the signal that set-up
// failed, and SetUp then skips the test.
class EncoderParamsString : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("params-string");
    if (Loaded) Clip = cf::MakeToneClip(Root, "clip", 320, 240, 10, 25);
  }

  // Also called by hand between table cases, so it must be repeatable. It overwrites the settings
  // and project files but does not empty the output folder, and it assigns only the input members
  // named below; FolderMode, WorkPath and DefaultOutputFolder keep what an earlier step gave them.
  void SetUp() override {
    if (Clip.empty()) GTEST_SKIP() << "no clip";
    Task = Root + "/task";
    Out = Root + "/out";
    ForceDirectories(Utf8ToUnicode(Task));
    ForceDirectories(Utf8ToUnicode(Out));
    testsupport::WriteFile(Root + "/encoder-hd.ini", TestHdIni);
    Hd = LoadEncoderSettings(Utf8ToUnicode(Root), false);
    // No AV1 settings file is written to Root, so this object is empty and AV1 cases run on
    // fall-back values.
    Av1 = LoadEncoderSettings(Utf8ToUnicode(Root), true);
    Project = Task + "/src.kiv";
    testsupport::WriteFile(Project, "[Main]\nprojectname=clip\n[Slide1]\nobject Video:Video\n  FileName=" + Clip +
                                        "\nend\n");
    // These are plain pointers into objects owned by the fixture's Hd and Av1 references, so those
    // must stay alive as long as In is used.
    In.HdFile = Hd.get();
    In.Av1File = Av1.get();
    // With no stored choices the options come from the settings files' defaults, which gives the
    // High level, index 0.
    In.Options = LoadEncoderOptions(nullptr, Hd.get(), Av1.get());
    In.ProjectFile = Utf8ToUnicode(Project);
    In.OutputName = Utf8ToUnicode(Out + "/clip.mov");
    In.VendorPrefix = String();
    In.HardwareTest = nullptr;
  }

  std::string Make() { return UnicodeToUtf8(MakeEncoderParams(In)); }
  // Expected notes take their words from the translation lookup too, so the comparisons do not
  // depend on the language in use.
  static std::string Tr(const char16_t* section, const char16_t* key, const char16_t* def) {
    return UnicodeToUtf8(TranslateText(section, key, def));
  }

  static void TearDownTestSuite() { DoneEncoderRole(); }

  static inline bool Loaded = false;
  static inline std::string Root, Clip;
  std::string Task, Out, Project;
  TRefPtr<TIniFile> Hd, Av1;
  TEncoderParamsInput In;
};

// The name asked for was clip.mov; the extension becomes mp4 from the Ext key. The size is the
// clip's 320x240 and the sound rate 256, not the 640x360 and 192 of [Defaults], since the custom
// settings are off. High quality takes the 20 end of the range 34,20, written times ten as 200.
TEST_F(EncoderParamsString, DefaultChoicesOnTheClipGiveTheWholeString) {
  EXPECT_EQ(Make(), Project + "|0|" + Out + "/clip.mp4|||||||320|240|aac|libx264|200|auto|auto|256|44100|0|67|-crf|" +
                        "-preset veryfast|[320x240, " + Tr(u"VideoOutput", u"QualityHigh", u"High") + "]");
  // Building the string also writes to the project file. The file is loaded afresh and read with
  // -1 as the fall-back, so a 0 proves that the key was stored.
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  ASSERT_TRUE(project->LoadFromFile(Utf8ToUnicode(Project)));
  EXPECT_EQ(TIniFile::ReadInteger(project.get(), u"Main", u"opt_motion_blur_frames", -1), 0);
}

// Rates follow the range 34,20 times ten: quality 50 gives 340 - 70 = 270. The flags in field 19
// start from 67 = 64 + 2 + 1: bit rate mode drops 64 and leaves 3, no pan and scan drops 2 and
// leaves 65, lossless adds 32 for 99, and a hardware codec that was wanted but not usable adds
// 1024 for 1091.
TEST_F(EncoderParamsString, ChoicesChangeTheirFields) {
  struct Case {
    const char* what;
    std::function<void(TEncoderParamsInput&)> set;
    int field;
    std::string expected;
  } cases[] = {
      {"normal level", [](auto& in) { in.Options.QualityIdx = 1; }, 13, "241"},
      {"low level", [](auto& in) { in.Options.QualityIdx = 2; }, 13, "280"},
      {"low level sound", [](auto& in) { in.Options.QualityIdx = 2; }, 16, "128"},
      {"24p numerator", [](auto& in) { in.Options.FPSIdx = 1; }, 14, "24000"},
      {"24p denominator", [](auto& in) { in.Options.FPSIdx = 1; }, 15, "1001"},
      {"25p numerator", [](auto& in) { in.Options.FPSIdx = 2; }, 14, "2500"},
      {"25p denominator", [](auto& in) { in.Options.FPSIdx = 2; }, 15, "100"},
      {"odd custom width", [](auto& in) { in.Options.ShowCustom = true; in.Options.Width = u"1279"; }, 9, "1280"},
      {"custom height", [](auto& in) { in.Options.ShowCustom = true; in.Options.Height = u"x"; }, 10, "1080"},
      {"custom quality", [](auto& in) { in.Options.ShowCustom = true; in.Options.Quality = u"50"; }, 13, "270"},
      {"custom bit rate", [](auto& in) { in.Options.ShowCustom = true; in.Options.ModeIdx = 1; }, 13, "3000"},
      {"bit rate has no quality flag", [](auto& in) { in.Options.ShowCustom = true; in.Options.ModeIdx = 1; }, 19,
       "3"},
      {"lossless flag", [](auto& in) { in.Options.ShowCustom = true; in.Options.LossLess = true; }, 19, "99"},
      {"low compression codec", [](auto& in) { in.Options.ShowCustom = true; in.Options.LowCompIdx = 1; }, 12,
       "huffyuv"},
      {"low compression value", [](auto& in) { in.Options.ShowCustom = true; in.Options.LowCompIdx = 1; }, 13, "0"},
      {"fast decoding", [](auto& in) { in.Options.ShowCustom = true; in.Options.FastDec = true; }, 21,
       "-preset veryfast -tune fastdecode"},
      {"fast decoding needs the custom settings", [](auto& in) { in.Options.FastDec = true; }, 21, "-preset veryfast"},
      {"no pan and scan", [](auto& in) { in.Options.PanScan = false; }, 19, "65"},
      {"empty sample rate", [](auto& in) { in.Options.ShowCustom = true; in.Options.SampleRate.clear(); }, 17,
       "44100"},
      {"CPU device: no hardware", [](auto& in) { in.Options.HWAcc = true; in.VendorPrefix = String(); }, 19, "67"},
      {"CPU device: no text", [](auto& in) { in.Options.HWAcc = true; in.VendorPrefix = String(); }, 22,
       "[320x240, " + Tr(u"VideoOutput", u"QualityHigh", u"High") + "]"},
      {"vendor without codec falls back", [](auto& in) { in.Options.HWAcc = true; in.VendorPrefix = String(u"AMD_"); },
       19, "1091"},
      {"AV1 has no hardware", [](auto& in) { in.Options.HWAcc = true; in.Options.FormatIdx = 1; in.VendorPrefix = String(u"NVidia_"); },
       19, "67"},
      {"folder mode", [](auto& in) { in.FolderMode = true; }, 2, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh options, so one change cannot reach the next case. FolderMode is
    // not reset here, which is why the folder case has to stay last in the table.
    SetUp();
    c.set(In);
    std::string expected = c.expected;
    if (std::string(c.what) == "folder mode") {  // the edit holds the folder
      In.OutputName = Utf8ToUnicode(Out);
      expected = Out + "/";
    }
    EXPECT_EQ(cf::ParamField(Make(), c.field), expected) << c.what;
  }
}

// The callback decides between two complete sets of values: on success the codec, range, quality
// prefix and note are the vendor's, on failure all of them return to the software ones and the
// flags gain 1024.
TEST_F(EncoderParamsString, AHardwareCodecIsUsedOnlyWhenItsTestPasses) {
  In.Options.HWAcc = true;
  In.VendorPrefix = String(u"NVidia_");
  THardwareTestRequest asked;
  In.HardwareTest = [&](const THardwareTestRequest& r) {
    asked = r;
    return true;
  };
  const std::string passed = Make();
  // The test is asked about the vendor's codec, not about the software codec that would replace
  // it.
  EXPECT_EQ(UnicodeToUtf8(asked.VideoCodec), "h264_nvenc");
  EXPECT_EQ(cf::ParamField(passed, 12), "h264_nvenc");
  EXPECT_EQ(cf::ParamField(passed, 13), "300");  // the vendor's own range 40,30 at quality 100
  EXPECT_EQ(cf::ParamField(passed, 20), "-cq");
  EXPECT_EQ(cf::ParamField(passed, 22), "[320x240, " + Tr(u"VideoOutput", u"QualityHigh", u"High") + ", HW]");

  In.HardwareTest = [](const THardwareTestRequest&) { return false; };
  const std::string failed = Make();
  EXPECT_EQ(cf::ParamField(failed, 12), "libx264");
  EXPECT_EQ(cf::ParamField(failed, 13), "200");
  EXPECT_EQ(cf::ParamField(failed, 19), "1091");
  EXPECT_EQ(cf::ParamField(failed, 20), "-crf");
  EXPECT_EQ(cf::ParamField(failed, 22), "[320x240, " + Tr(u"VideoOutput", u"QualityHigh", u"High") + ", " +
                                   Tr(u"VideoOutput", u"NoHW", u"no hardware encoder") + "]");
}

TEST_F(EncoderParamsString, AnUnusableOutputNameBecomesTheDefaultName) {
  In.OutputName = Utf8ToUnicode(Root + "/missing-folder/clip.mov");
  In.DefaultOutputFolder = Utf8ToUnicode(Out + "/");
  EXPECT_EQ(cf::ParamField(Make(), 2), Out + "/clip.mp4");
  testsupport::WriteFile(Out + "/clip.mp4", "x");
  // The taken name gets a number. Building the string only picks a name and creates no file, so
  // the next call below answers (2) again and not (3).
  EXPECT_EQ(cf::ParamField(Make(), 2), Out + "/clip (2).mp4");
  // A name inside the work path is a placeholder.
  In.OutputName = Utf8ToUnicode(Task + "/clip.mov");
  In.WorkPath = Utf8ToUnicode(Task + "/");
  EXPECT_EQ(cf::ParamField(Make(), 2), Out + "/clip (2).mp4");
}

}  // namespace

// Fields 0, 2, 9 and 10 are replaced, and in the note only the size before the first comma, so
// "Quality: 70, HW" survives. A note without a comma is emptied, and a short string has just the
// fields it holds replaced.
TEST(EncoderParamsPatch, ReplacesOnlyTheRunFields) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a.kiv|0|o.mp4|||||||1280|720|aac|libx264|200|auto|auto|256|44100|0|67|-crf|-preset fast|[1280x720, High, HW]",
       "p.kiv|0|out.mp4|||||||1920|1080|aac|libx264|200|auto|auto|256|44100|0|67|-crf|-preset fast|[1920x1080, High, HW]"},
      {"a.kiv|0|o.mp4|||||||1280|720|aac|libx264|200|25|1|256|44100|0|67|-crf||[1280x720, Quality: 70, HW]",
       "p.kiv|0|out.mp4|||||||1920|1080|aac|libx264|200|25|1|256|44100|0|67|-crf||[1920x1080, Quality: 70, HW]"},
      {"a.kiv|0|o.mp4|||||||1280|720|aac|libx264|200|auto|auto|256|44100|0|67|-crf||[nocomma]",
       "p.kiv|0|out.mp4|||||||1920|1080|aac|libx264|200|auto|auto|256|44100|0|67|-crf||"},
      {"a.kiv|0|o.mp4", "p.kiv|0|out.mp4"},  // too short: nothing added
      {"a.kiv", "p.kiv"},
  };
  for (const Case& c : cases) {
    String s = Utf8ToUnicode(c.in);
    PatchEncoderParams(s, u"p.kiv", u"out.mp4", 1920, 1080);
    EXPECT_EQ(UnicodeToUtf8(s), c.out) << c.in;
  }
}

// Odd sizes go up to the next even number: 1279 to 1280 and 721 to 722. An empty field differs
// from an absent one: the empty field 13 reads as 1300, while a string that stops before it leaves
// the rate at its initial 0.
TEST(EncoderParamsReader, ShortEmptyAndOverlongStrings) {
  TEncoderParams p;
  ParseEncoderParams(u"a.kiv|0|o.mp4|||||||1279|721|aac|libx264||auto|auto|256|44100||67|-crf|x|[d]", p);
  EXPECT_EQ(p.VideoRate, 1300);
  EXPECT_EQ(p.LengthLimit, 10);
  EXPECT_EQ(p.FrameWidth, 1280);
  EXPECT_EQ(p.FrameHeight, 722);
  EXPECT_EQ(p.PageWidth, 854);
  EXPECT_EQ(p.PageHeight, 480);
  EXPECT_EQ(p.RateNumerator, 0);  // "auto" on a project that does not exist
  // A string that ends after field 12 leaves the later fields as they were.
  TEncoderParams fresh;
  ParseEncoderParams(u"a.kiv|0|o.mp4|||||||320|240|aac|libx264", fresh);
  EXPECT_EQ(fresh.VideoRate, 0);
  EXPECT_EQ(fresh.AudioSampleRate, 0);
  EXPECT_EQ(fresh.Flags, 0);
  EXPECT_TRUE(fresh.CaptionNote.empty());

  // The limit is 23 fields, numbers 0 to 22; a single field is still accepted. An error text must
  // be present exactly when the check fails.
  struct Check {
    int fields;
    bool ok;
  } checks[] = {{1, true}, {13, true}, {23, true}, {24, false}, {30, false}};
  for (const Check& c : checks) {
    String s = u"f";
    for (int i = 1; i < c.fields; ++i) s += u"|f";
    String error;
    EXPECT_EQ(CheckEncoderParams(s, error), c.ok) << c.fields;
    EXPECT_EQ(error.empty(), c.ok) << c.fields;
  }
}

TEST(EncoderSettingsFiles, KeysListsPresetsAndFallBacks) {
  const std::string root = testsupport::MakeTempDir("encoder-settings");
  // A default frame rate, in the "Defaults" section that ends the text.
  testsupport::WriteFile(root + "/encoder-hd.ini", std::string(TestHdIni) + "FPS=25\n");
  TRefPtr<TIniFile> hd = LoadEncoderSettings(Utf8ToUnicode(root), false);
  TRefPtr<TIniFile> av1 = LoadEncoderSettings(Utf8ToUnicode(root), true);  // missing: empty
  EXPECT_EQ(UnicodeToUtf8(ReadEncoderMain(hd.get(), u"codecv")), "libx264");
  EXPECT_EQ(UnicodeToUtf8(ReadEncoderMain(hd.get(), u"CodecV", String(), u"NVidia_")), "h264_nvenc");
  // A vendor key that is absent gives the empty default, not the value of the plain CodecV key;
  // this is how a vendor without a codec can be told apart.
  EXPECT_EQ(UnicodeToUtf8(ReadEncoderMain(hd.get(), u"CodecV", String(), u"Intel_")), "");
  EXPECT_EQ(UnicodeToUtf8(ReadEncoderMain(av1.get(), u"QualityPrefix", u"-crf")), "-crf");
  EXPECT_EQ(ReadEncoderList(hd.get(), u"FPS").size(), 3u);
  EXPECT_TRUE(ReadEncoderList(hd.get(), u"Missing").empty());
  const auto presets = ReadEncoderSizePresets(hd.get());
  ASSERT_EQ(presets.size(), 1u);  // the block of another class is no preset
  EXPECT_EQ(UnicodeToUtf8(presets[0].Name), "720p");
  EXPECT_EQ(presets[0].Width, 1280);
  EXPECT_EQ(presets[0].Height, 720);

  // Stored choices: garbage and missing keys take the file's defaults.
  TRefPtr<TIniFile> stored = MakeRef<TIniFile>();
  // Each key is judged by itself: text that is no number, an index beyond the four frame rates and
  // a word that is no truth value are dropped, while the valid ModeIdx beside them is kept.
  TIniFile::WriteString(stored.get(), EncoderOptionsSection, u"QualityIdx", u"zz");
  TIniFile::WriteString(stored.get(), EncoderOptionsSection, u"FPSIdx", u"99");
  TIniFile::WriteString(stored.get(), EncoderOptionsSection, u"PanScan", u"maybe");
  TIniFile::WriteString(stored.get(), EncoderOptionsSection, u"ModeIdx", u"1");
  const TEncoderOptionsValues v = LoadEncoderOptions(stored.get(), hd.get(), av1.get());
  EXPECT_EQ(v.QualityIdx, 0);
  EXPECT_EQ(v.FPSIdx, 2);  // "25" + "p" in Auto, 24p, 25p, 30p
  EXPECT_TRUE(v.PanScan);
  EXPECT_EQ(v.ModeIdx, 1);
  EXPECT_EQ(UnicodeToUtf8(v.Width), "640");
  EXPECT_EQ(UnicodeToUtf8(v.Height), "360");
  // The settings text has no key for this, so the value is the built-in one.
  EXPECT_EQ(UnicodeToUtf8(v.MotionBlurFreq), "10");

  // What is stored reads back.
  TEncoderOptionsValues changed = v;
  changed.QualityIdx = 2;
  changed.HWAcc = true;
  changed.SampleRate = u"48000";
  // Storing goes into the object that still holds the bad QualityIdx text, so reading back 2 shows
  // that the old entry was replaced.
  StoreEncoderOptions(stored.get(), changed);
  const TEncoderOptionsValues back = LoadEncoderOptions(stored.get(), hd.get(), av1.get());
  EXPECT_EQ(back.QualityIdx, 2);
  EXPECT_TRUE(back.HWAcc);
  EXPECT_EQ(UnicodeToUtf8(back.SampleRate), "48000");
}
