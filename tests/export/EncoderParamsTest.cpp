// The parameter string, the quality presets and output names, and the
// placement helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/io/zqFileUtilsEx.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivFrameServer3.h"
#include "export/form/EncoderParams.h"
#include "export/form/QualityPresets.h"
#include "export/seams/ExportSeams.h"
#include "media/MediaUnits.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// The 23 fields the options panel writes, with some fields replaced.
String Line(std::vector<std::pair<int, std::string>> changes) {
  // Positions count from zero, and the tests name fields by them: 0 project, 1 kind, 3 and 4 page
  // size, 9 and 10 frame size, 13 video rate, 14 and 15 frame rate ratio, 17 sample rate, 18
  // length limit. A new field must go at the end, or every index in the cases shifts.
  std::vector<std::string> f = {"p.kiv", "0", "out.mp4", "854", "480", "", "", "", "", "1280", "720", "aac",
                                "libx264", "1300", "25", "1", "192", "48000", "0", "1", "", "-preset fast", "[note]"};
  for (auto& [i, v] : changes) {
    // An index past the end grows the list with empty fields, so changing 23 and 24 gives a string
    // of 25 fields.
    if (i >= static_cast<int>(f.size())) f.resize(static_cast<size_t>(i) + 1);
    f[static_cast<size_t>(i)] = v;
  }
  std::string s;
  // The separator goes before each field but the first. Empty fields thus keep their place and no
  // stray field appears at the end.
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "|" : "") + f[i];
  return U(s);
}

// Starts from a default-constructed object. Tests that check which members stay untouched call
// ParseEncoderParams on an object of their own instead.
TEncoderParams Parse(const String& s) {
  TEncoderParams p;
  ParseEncoderParams(s, p);
  return p;
}

}  // namespace

TEST(EncoderParams, FieldsAndDefaults) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> changes;
    int width, height, kind, rate, sampleRate, limit;
  };
  // Numbers after the changes are width, height, kind, video rate, sample rate and limit. Text
  // that is no 32-bit number falls back per field: "wide" gives 1920, an empty height 1080, "12x"
  // and 2147483648 a rate of 1300. Blanks around a number are accepted, and so is a minus sign.
  // Odd sizes go up to the next even number, 1919 to 1920.
  const Case cases[] = {
      {"as written", {}, 1280, 720, 0, 1300, 48000, 0},
      {"odd sizes are raised", {{9, "1919"}, {10, "1081"}}, 1920, 1082, 0, 1300, 48000, 0},
      {"bad width, empty height", {{9, "wide"}, {10, ""}}, 1920, 1080, 0, 1300, 48000, 0},
      {"blanks and sign", {{9, "  +640"}, {13, "-5"}}, 640, 720, 0, -5, 48000, 0},
      {"trailing text is no number", {{13, "12x"}, {17, "44100 "}}, 1280, 720, 0, 1300, 44100, 0},
      {"beyond 32 bits", {{13, "2147483648"}, {18, "-2147483648"}}, 1280, 720, 0, 1300, 48000, INT32_MIN},
      {"kind not a number", {{1, "hd"}}, 1280, 720, 0, 1300, 48000, 0},
      {"kind 5", {{1, "5"}, {18, "5"}}, 1280, 720, 5, 1300, 48000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TEncoderParams p = Parse(Line(c.changes));
    EXPECT_EQ(p.FrameWidth, c.width);
    EXPECT_EQ(p.FrameHeight, c.height);
    EXPECT_EQ(p.OutputKind, c.kind);
    EXPECT_EQ(p.VideoRate, c.rate);
    EXPECT_EQ(p.AudioSampleRate, c.sampleRate);
    EXPECT_EQ(p.LengthLimit, c.limit);
  }
  // The unchanged string covers the fields that the table above does not compare.
  const TEncoderParams p = Parse(Line({}));
  EXPECT_EQ(p.ProjectFiles, u"p.kiv");
  EXPECT_EQ(p.VideoCodec, u"libx264");
  EXPECT_EQ(p.AudioCodec, u"aac");
  EXPECT_EQ(p.RateNumerator, 25);
  EXPECT_EQ(p.RateDenominator, 1);
  EXPECT_EQ(p.AudioBitRate, 192);
  EXPECT_EQ(p.Flags, 1);
  EXPECT_EQ(p.VideoOptions, u"-preset fast");
  EXPECT_EQ(p.CaptionNote, u"[note]");
}

TEST(EncoderParams, PageSizeFollowsKind) {
  // Kind 4 turns the page size into numbers, with 854 and 480 standing in for "x" and the empty
  // text. Kind 3 below keeps the text as written and leaves the numbers at 0.
  TEncoderParams html = Parse(Line({{1, "4"}, {3, "x"}, {4, ""}}));
  EXPECT_EQ(html.PageWidth, 854);
  EXPECT_EQ(html.PageHeight, 480);
  TEncoderParams yt = Parse(Line({{1, "3"}, {3, "640"}, {4, "360"}}));
  EXPECT_EQ(yt.PageWidthText, u"640");
  EXPECT_EQ(yt.PageHeightText, u"360");
  EXPECT_EQ(yt.PageWidth, 0);
  EXPECT_EQ(yt.PageHeight, 0);
}

TEST(EncoderParams, ExtraAndMissingFields) {
  // A 24th field changes nothing.
  const TEncoderParams more = Parse(Line({{23, "ignored"}, {24, "also"}}));
  EXPECT_EQ(more.CaptionNote, u"[note]");
  // A short string leaves the rest as it was before parsing.
  TEncoderParams p;
  p.FrameHeight = 77;
  p.AudioCodec = u"keep";
  // The last value here is field 9, the width. Height, codec and rate are absent rather than
  // empty, so 77 and "keep" survive and the rate stays 0; the fallback of 1300 applies to a field
  // that is present but unreadable.
  ParseEncoderParams(u"a.kiv|0|b.mp4|854|480|||||1000", p);
  EXPECT_EQ(p.FrameWidth, 1000);
  EXPECT_EQ(p.FrameHeight, 77);
  EXPECT_EQ(p.AudioCodec, u"keep");
  EXPECT_EQ(p.VideoRate, 0);
  // Empty text: field 0 present and empty, nothing else touched.
  TEncoderParams e;
  // FrameWidth stays 0 and not 1920, for the same reason: a default needs a field to replace.
  ParseEncoderParams(String(), e);
  EXPECT_EQ(e.ProjectFiles, u"");
  EXPECT_EQ(e.FrameWidth, 0);
}

TEST(EncoderParams, AutoRateFromTheProjectsFirstVideo) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  InitMediaUnits();
  mediafixtures::TClipParams clip;
  clip.Rate = {30000, 1001};
  clip.Frames = 10;
  const std::string video = mediafixtures::ClipOnce("ntsc.mp4", clip);
  ASSERT_FALSE(video.empty());
  const std::string dir = testsupport::MakeTempDir("auto");
  const std::string project = dir + "/p.kiv";
  // The search has to pass a slide with only an image and then go into a group, since the video is
  // nested one level down in the second slide.
  testsupport::WriteFile(project,
                         "[Main]\nopt_scr_width=640\n[Slide1]\nobject Image1:Image\nFileName=a.jpg\nend\n"
                         "[Slide2]\nobject Frame:Group\nobject Clip:Video\nFileName=" +
                             video + "\nend\nend\n");
  // With "auto" in both ratio fields the rate comes from the clip named in the project of field 0.
  // The exact pair 30000/1001 is expected, not a rounded 29.97.
  TEncoderParams p = Parse(Line({{0, project}, {14, "auto"}, {15, "auto"}}));
  EXPECT_EQ(p.RateNumerator, 30000);
  EXPECT_EQ(p.RateDenominator, 1001);
  // A project with no video, a list of projects, a missing file and a
  // device give no usable rate: 0 and 0.
  const std::string still = dir + "/still.kiv";
  testsupport::WriteFile(still, "[Slide1]\nobject Image1:Image\nFileName=a.jpg\nend\n");
  // The question mark separates list entries, so the second case is two names and not one path.
  // /dev/zero has no end, so reading it like a project file would never finish.
  for (const std::string& f : {still, project + "?" + project, dir + "/missing.kiv", std::string("/dev/zero")}) {
    SCOPED_TRACE(f);
    TEncoderParams q = Parse(Line({{0, f}, {14, "auto"}, {15, "auto"}}));
    EXPECT_EQ(q.RateNumerator, 0);
    EXPECT_EQ(q.RateDenominator, 0);
  }
}

TEST(EncoderParams, ListsAndOptionLine) {
  EXPECT_EQ(SplitParamList(u"a.kiv?b.kiv"), (std::vector<String>{u"a.kiv", u"b.kiv"}));
  EXPECT_EQ(SplitParamList(u"one"), (std::vector<String>{u"one"}));
  // Empty text is an empty list, not a list with one empty name.
  EXPECT_TRUE(SplitParamList(u"").empty());
  // In quality mode the rate is in tenths: 235 is written as 23.5 and 230 as 23. A template
  // without the placeholder gets the value appended after a blank; with it, each occurrence is
  // replaced. Lossless wins over quality mode and writes 0, and with neither flag the template is
  // left out.
  struct Case {
    int flags, rate;
    const char16_t* templ;
    const char16_t* expected;
  } cases[] = {
      {epQualityMode, 235, u"-crf", u" -crf 23.5 -x"},
      {epQualityMode, 230, u"-crf", u" -crf 23 -x"},
      {epQualityMode, 235, u"-q %quality% -m %quality%", u" -q 23.5 -m 23.5 -x"},
      {epQualityMode | epLossless, 235, u"-crf", u"-crf 0 -x"},
      {epLossless, 1300, u"-crf", u"-crf 0 -x"},
      {0, 1300, u"-crf", u"-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildVideoOptionLine(c.flags, c.rate, c.templ, u"-x"), c.expected);
  // A value that holds the placeholder itself does not loop.
  EXPECT_EQ(ApplyQualityTemplate(u"%quality%", u"%quality%%quality%"), u" %quality%%quality%");
}

TEST(QualityPresets, LevelsAndQualityValues) {
  // An empty settings object makes the built-in values of each level show. Level 0 is the best and
  // level 2 the lowest of the three.
  TRefPtr<TIniFile> empty = MakeRef<TIniFile>();
  EXPECT_EQ(GetVideoQualityPercent(empty.get(), 1), 71);
  EXPECT_EQ(GetAudioBitrate(empty.get(), 1), 192);
  EXPECT_EQ(GetMotionBlurFrames(empty.get(), 1), 10);
  EXPECT_EQ(GetMotionBlurFade(empty.get(), 1), 10);
  EXPECT_EQ(GetVideoQualityPercent(empty.get(), 2), 43);
  EXPECT_EQ(GetMotionBlurFrames(empty.get(), 2), 30);
  EXPECT_EQ(GetMotionBlurFade(empty.get(), 2), 30);
  EXPECT_EQ(GetVideoQualityPercent(empty.get(), 0), 100);
  EXPECT_EQ(GetAudioBitrate(empty.get(), 0), 256);

  struct Case {
    int percent, expected;
  } defaults[] = {{100, 200}, {71, 241}, {43, 280}, {0, 340}};
  // The value runs linearly from 340 at 0 percent to 200 at 100, in tenths, and is rounded; lower
  // means better. For 71 percent, 340 - 1.4 * 71 = 240.6, which gives 241.
  for (const auto& c : defaults) {
    int32_t flags = 0;
    EXPECT_EQ(GetQualityValue(empty.get(), false, u"", c.percent, 1920, 1080, 30, flags), c.expected);
    EXPECT_EQ(flags, epQualityMode);
  }
  TRefPtr<TIniFile> ranged = MakeRef<TIniFile>();
  // The range is written worst value first, in whole units, under a key that starts with the
  // vendor prefix. Halfway between 30 and 18 is 24, hence 240.
  TIniFile::WriteString(ranged.get(), u"main", u"NVidia_QualityRange", u"30,18");
  int32_t flags = 1;
  EXPECT_EQ(GetQualityValue(ranged.get(), false, u"NVidia_", 50, 1920, 1080, 30, flags), 240);
  // The quality bit is added to the flags already set; the caller's bit 1 must survive.
  EXPECT_EQ(flags, 1 | epQualityMode);
  flags = 0;
  // With the second argument true the result is the estimated bit rate for this size and frame
  // rate, and the quality bit is not set.
  EXPECT_EQ(GetQualityValue(ranged.get(), true, u"", 100, 1920, 1080, 30, flags), 31641);
  EXPECT_EQ(flags, 0);
}

TEST(QualityPresets, BitratesRatiosAndResolutions) {
  EXPECT_EQ(EstimateBitrate(100, 1920, 1080, 30), 31641);
  EXPECT_EQ(EstimateBitrate(50, 1920, 1080, 30), 15820);
  // Zero percent still gives a usable rate of 2000 instead of 0.
  EXPECT_EQ(EstimateBitrate(0, 1024, 768, 30), 2000);
  // The pixel rate here is 2^60 * 1000, more than 64 bits can hold; the answer is 0 rather than a
  // wrapped number.
  EXPECT_EQ(EstimateBitrate(100, 1 << 30, 1 << 30, 1000), 0);  // no overflow
  struct Rate {
    double fps;
    int num, den;
  } rates[] = {{24, 24000, 1001}, {30, 30000, 1001}, {60, 60000, 1001}, {25, 2500, 100}, {29.97, 2997, 100}};
  // Whole rates of 24, 30 and 60 become their 1001-based broadcast ratios. Others are written in
  // hundredths, so 25 gives 2500/100 and 29.97 gives 2997/100.
  for (const auto& r : rates) {
    int32_t n = 0, d = 0;
    FrameRateToRatio(r.fps, n, d);
    EXPECT_EQ(n, r.num) << r.fps;
    EXPECT_EQ(d, r.den) << r.fps;
  }
  struct Res {
    const char16_t* text;
    const char16_t* w;
    const char16_t* h;
    int width, height;
  } res[] = {{u"1280x720 (HD)", u"1280", u"720", 1280, 720},
             {u"720x", u"720", u"", 720, 1080},
             {u"wide", u"wide", u"", 1920, 1080},
             {u"", u"", u"", 1920, 1080}};
  // The text is split at the "x" and anything after the height, such as " (HD)", is dropped. Width
  // and height then fall back separately: "720x" keeps its width and takes 1080.
  for (const auto& r : res) {
    String w, h;
    SplitResolutionText(r.text, w, h);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    int32_t width = 0, height = 0;
    ParseResolution(w, h, width, height);
    EXPECT_EQ(width, r.width);
    EXPECT_EQ(height, r.height);
  }
  EXPECT_EQ(GpuVendorPrefixOfKind(0), u"Intel_");
  EXPECT_EQ(GpuVendorPrefixOfKind(1), u"NVidia_");
  EXPECT_EQ(GpuVendorPrefixOfKind(2), u"AMD_");
  EXPECT_EQ(GpuVendorPrefixOfKind(3), u"");
}

TEST(QualityPresets, GpuVendorFromSysfs) {
  const std::string root = testsupport::MakeTempDir("drm");
  EXPECT_EQ(GetGpuVendorKind(root + "/none"), 3);
  EXPECT_EQ(GetGpuVendorKind(root), 3);
  // Builds the sysfs layout, card folder, device, vendor. The cards add up in one root, so the
  // order of the calls below matters.
  auto card = [&](const std::string& name, const std::string& vendor) {
    mkdir((root + "/" + name).c_str(), 0700);
    mkdir((root + "/" + name + "/device").c_str(), 0700);
    testsupport::WriteFile(root + "/" + name + "/device/vendor", vendor);
  };
  card("card0", "0x1af4\n");  // a virtual adapter
  EXPECT_EQ(GetGpuVendorKind(root), 3);
  card("card0-HDMI-A-1", "0x10de\n");  // a connector, not a card
  // Reading the connector's id would have given kind 1.
  EXPECT_EQ(GetGpuVendorKind(root), 3);
  card("card1", "0x1002\n");
  // The unknown card0 is still there; the search must go on to card1.
  EXPECT_EQ(GetGpuVendorKind(root), 2);
  struct Id {
    uint32_t id;
    int kind;
  } ids[] = {{0x8086, 0}, {0x8087, 0}, {0x163C, 0}, {0x10DE, 1}, {0x1002, 2}, {0x1022, 2}, {0x1234, 3}};
  for (const auto& i : ids) EXPECT_EQ(GpuVendorKindOfId(i.id), i.kind);
}

TEST(QualityPresets, OutputNames) {
  const std::string dir = testsupport::MakeTempDir("names");
  TRefPtr<TIniFile> s = MakeRef<TIniFile>();
  TIniFile::WriteString(s.get(), u"main", u"Ext", u"mp4");
  const String src = U(dir + "/v/a.mov");
  // Only the folder is made. The source a.mov never exists, as the names are worked out from its
  // path.
  mkdir((dir + "/v").c_str(), 0700);
  // Output folder missing: beside the source.
  EXPECT_EQ(MakeConvertedFileName(U(dir + "/missing/"), src, u"", s.get(), true), U(dir + "/v/a.converted.mp4"));
  testsupport::WriteFile(dir + "/v/a.converted.mp4", "x");
  EXPECT_EQ(MakeConvertedFileName(U(dir + "/missing/"), src, u"", s.get(), true), U(dir + "/v/a.converted (2).mp4"));
  // With the last argument false, ".converted" is not added.
  EXPECT_EQ(MakeConvertedFileName(U(dir + "/missing/"), src, u"", s.get(), false), U(dir + "/v/a.mp4"));
  mkdir((dir + "/out").c_str(), 0700);
  EXPECT_EQ(MakeConvertedFileName(U(dir + "/out/"), src, u"", s.get(), false), U(dir + "/out/a.mp4"));
  // The excluded folder is not used as output.
  EXPECT_EQ(MakeConvertedFileName(U(dir + "/out/"), src, U(dir + "/out"), s.get(), false), U(dir + "/v/a.mp4"));

  String path = U(dir + "/out/x.mov");
  // The extension is changed in place and accepted, because the folder exists and is not the
  // source folder. The two calls below fail on one of these conditions each.
  EXPECT_TRUE(ApplyOutputExt(s.get(), U(dir + "/v"), path));
  EXPECT_EQ(path, U(dir + "/out/x.mp4"));
  String inSource = U(dir + "/v/x.mov");
  EXPECT_FALSE(ApplyOutputExt(s.get(), U(dir + "/v"), inSource));
  String nowhere = U(dir + "/missing/x.mov");
  EXPECT_FALSE(ApplyOutputExt(s.get(), u"", nowhere));
}

TEST(Placement, FitAndFill) {
  // The scales are 1920/640 = 3 and 1080/480 = 2.25. Fitting takes the smaller, giving 1440 x
  // 1080; covering takes the larger, giving 1920 x 1440.
  EXPECT_EQ(FitSizeInto(TSize{640, 480}, TSize{1920, 1080}), (TSize{1440, 1080}));
  EXPECT_EQ(CoverSize(TSize{640, 480}, TSize{1920, 1080}), (TSize{1920, 1440}));
  EXPECT_EQ(FitSizeInto(TSize{1920, 1080}, TSize{1280, 720}), (TSize{1280, 720}));
  // 1920 * 1920 / 1080 is 3413.3, rounded to 3413.
  EXPECT_EQ(CoverSize(TSize{1080, 1920}, TSize{1920, 1080}), (TSize{1920, 3413}));
  const TRenderPlacement fit = ComputeRenderPlacement(TSize{640, 480}, TSize{1920, 1080}, false);
  // The 1920 - 1440 = 480 columns left over are shared equally, 240 on each side.
  EXPECT_EQ(fit.TargetRect.Left, 240);
  EXPECT_EQ(fit.TargetRect.Top, 0);
  EXPECT_EQ(fit.TargetRect.Right, 1680);
  EXPECT_EQ(fit.TargetRect.Bottom, 1080);
  EXPECT_EQ(fit.RenderSize, (TSize{1440, 1080}));
  // DrawRect is relative to the target rectangle, so its right edge is 1440 and not 1680.
  EXPECT_FLOAT_EQ(fit.DrawRect.Right, 1440);
  const TRenderPlacement fill = ComputeRenderPlacement(TSize{640, 480}, TSize{1920, 1080}, true);
  EXPECT_EQ(fill.TargetRect.Right, 1920);
  EXPECT_EQ(fill.TargetRect.Bottom, 1080);
  EXPECT_EQ(fill.RenderSize, (TSize{1920, 1440}));
  EXPECT_FLOAT_EQ(fill.DrawRect.Left, 0);
  // The picture is 1440 high in a target of 1080; the excess of 360 is cut evenly, so it runs from
  // -180 to 1260.
  EXPECT_FLOAT_EQ(fill.DrawRect.Top, -180);
  EXPECT_FLOAT_EQ(fill.DrawRect.Bottom, 1260);
}

TEST(ExportSeams, DefaultsAndProcesses) {
  // Starts as true to show that the call clears it even when no hook is set.
  bool refused = true;
  const TOpenProjectFunc saved = OpenProjectFileHook;
  OpenProjectFileHook = nullptr;
  EXPECT_EQ(OpenProjectFile(u"x.kiv", u"", u"", refused), nullptr);
  EXPECT_FALSE(refused);
  // The hook is global, so it must be put back for the tests that run later in the same process.
  OpenProjectFileHook = saved;
  EXPECT_FALSE(ProjectHasMusic(nullptr));
  EXPECT_TRUE(ListStabilizedClips(nullptr).empty());
  EXPECT_FALSE(GetProgData()->ProgramFolder().empty());
  EXPECT_EQ(GetProgData()->ButtonsFolder().back(), u'/');
  // An argument array reaches the program as it is, without a shell.
  const std::string dir = testsupport::MakeTempDir("spawn");
  // After the script, "sh" becomes $0, the odd text $1 and the path $2. Were the array joined into
  // one command line, the blank, semicolon, $(x) and pipe would be interpreted and the file would
  // differ.
  EXPECT_TRUE(RunProcess({"/bin/sh", "-c", "echo \"$1\" > \"$2\"", "sh", "a b;$(x)|c", dir + "/arg"}, true));
  EXPECT_EQ(testsupport::ReadFile(dir + "/arg"), "a b;$(x)|c\n");
  // A program that starts but exits with a code other than 0 counts as failed, like one that
  // cannot be started.
  EXPECT_FALSE(RunProcess({"/bin/sh", "-c", "exit 3"}, true));
  EXPECT_FALSE(RunProcess({dir + "/no-such-program"}, true));
  EXPECT_FALSE(RunProcess({}, false));
}
