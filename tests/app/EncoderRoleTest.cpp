// The headless encoder role: the parameter string checked, the conversion
// run by the reeltune program with progress lines and an exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/VCEncoderRole.h"
#include "app/VCEncoderTask.h"
#include "core/text/tqUnicode.h"
#include "content/tqKivFileAccessor2.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

// The role's output to a temporary file, read back.
struct TCapture {
  // std::tmpfile opens the file for both writing and reading and removes it when it is closed, so
  // the role can write through the same stream that Text reads back, and no file needs deleting
  // afterwards.
  std::FILE* File = std::tmpfile();
  ~TCapture() {
    if (File) std::fclose(File);
  }
  std::string Text() {
    std::string s;
    // The stream was last written to, and C requires a reposition before the first read that
    // follows a write. The rewind does that and also makes the text start at the first byte.
    std::rewind(File);
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, File)) > 0) s.append(buf, n);
    return s;
  }
};

TEST(EncoderRole, UnusableParameterStringsAreRefusedWithAReason) {
  static const char* argv[] = {"app_tests"};
  ASSERT_TRUE(InitEncoderRole(1, argv));
  const std::string dir = testsupport::MakeTempDir("role");
  // Each row gives a parameter string, the exit code expected and a fragment of the message that
  // must be printed. The first four are faults in the string itself: nothing at all, two projects
  // joined by "?" against a single output, a frame size of 0 by 0, and 64 in a field where the
  // neighbouring rows have 1. The last string is well formed but its project file does not exist,
  // which counts as a failed conversion and not as bad usage.
  const struct {
    std::string line;
    int code;
    const char* says;
  } cases[] = {
      {"", EncoderExitBadUsage, "names no project"},
      {dir + "/a.kiv?" + dir + "/b.kiv|0|" + dir + "/a.mp4|0|0|||||320|180|aac|libx264|2000|25|1|128|44100|0|1||-preset ultrafast|",
       EncoderExitBadUsage, "not one output per project"},
      {dir + "/a.kiv|0|" + dir + "/a.mp4|0|0|||||0|0|aac|libx264|2000|25|1|128|44100|0|1||-preset ultrafast|",
       EncoderExitBadUsage, "no frame size"},
      {dir + "/a.kiv|0|" + dir + "/a.mp4|0|0|||||320|180|aac|libx264|2000|25|1|128|44100|0|64||-preset ultrafast|",
       EncoderExitBadUsage, "lack colour correction"},
      {cf::ParamLine(dir + "/missing.kiv", dir + "/out.mp4", 320, 180, "-preset ultrafast"), EncoderExitFailed,
       "cannot convert"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a message left by one row cannot satisfy the search of the
    // next.
    TCapture out;
    EXPECT_EQ(RunEncoderTask(Utf8ToUnicode(c.line), out.File), c.code) << c.line;
    EXPECT_NE(out.Text().find(c.says), std::string::npos) << out.Text();
  }
  // Two command lines that fail on their shape alone: a switch other than -encoder, and -encoder
  // with no parameter string after it.
  const char* wrong[] = {"reeltune", "-frameserver", "x"};
  EXPECT_EQ(EncoderRoleMain(3, wrong), EncoderExitBadUsage);
  const char* missing[] = {"reeltune", "-encoder"};
  EXPECT_EQ(EncoderRoleMain(2, missing), EncoderExitBadUsage);
}

TEST(EncoderRole, StartsOnceAndAgainAfterItsEnd) {
  static const char* argv[] = {"app_tests"};
  // Kept and not asserted: the later starts are compared with this first answer, whichever it was.
  const bool loaded = InitEncoderRole(1, argv);
  EXPECT_TRUE(EncoderRoleStarted());
  EXPECT_EQ(InitEncoderRole(1, argv), loaded);  // a second start changes nothing
  EXPECT_TRUE(static_cast<bool>(SourceOrientationCallback()));
  // One end is enough after two starts, so starts are not counted. The orientation callback serves
  // as the visible sign: set while the role runs, empty once it has ended.
  DoneEncoderRole();
  EXPECT_FALSE(EncoderRoleStarted());
  EXPECT_FALSE(static_cast<bool>(SourceOrientationCallback()));
  // Started again: the units with an end are back, the accessor serves files.
  EXPECT_EQ(InitEncoderRole(1, argv), loaded);
  EXPECT_TRUE(static_cast<bool>(SourceOrientationCallback()));
  const std::string dir = testsupport::MakeTempDir("again");
  testsupport::WriteFile(dir + "/logo.png", cf::TwoColourPng(8, 4));
  TImagePtr image = GetDefaultFileAccessor()->GetImage(Utf8ToUnicode(dir + "/logo.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 8);
}

#ifdef REELTUNE_PROGRAM
TEST(EncoderRole, TheProgramConvertsAParameterStringHeadless) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string dir = testsupport::MakeTempDir("program");
  const std::string clip = cf::MakeToneClip(dir, "short", 160, 90, 25, 25);
  ASSERT_FALSE(clip.empty());
  const std::string project = dir + "/src.kiv";
  // The show and the clip both last 1000 ms; at 25 frames a second that makes the 25 frames
  // counted in the output below.
  testsupport::WriteFile(project, "[Main]\nMinorVersion=34\nopt_scr_width=160\nopt_scr_height=90\n"
                                  "[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n"
                                  "[Slide1]\nobject Container:Root\n  object Clip:Video\n    ImageIndex=1\n"
                                  "    Duration=1000\n    FileName=" + clip + "\n  end\nend\n");
  const std::string output = dir + "/out.mp4";
  const std::string log = dir + "/stderr.txt";
  const std::string line = cf::ParamLine(project, output, 160, 90, "-preset ultrafast");
  // Through the shell only to catch standard error; every argument quoted.
  const std::string cmd = std::string("'") + REELTUNE_PROGRAM + "' -encoder '" + line + "' 2> '" + log + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(log);
  const std::string said = testsupport::ReadFile(log);
  EXPECT_NE(said.find("progress 0%"), std::string::npos) << said;
  EXPECT_NE(said.find("done " + project), std::string::npos) << said;
  const auto probe = exporttest::Probe(output);
  EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.nb_frames"), "25");
  EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.1.codec_name"), "aac");
  // A project that cannot be opened: exit code 1 and the reason.
  const std::string bad = std::string("'") + REELTUNE_PROGRAM + "' -encoder '" +
                          cf::ParamLine(dir + "/none.kiv", dir + "/none.mp4", 160, 90, "") + "' 2> '" + log + "'";
  const int failed = std::system(bad.c_str());
  ASSERT_TRUE(WIFEXITED(failed));
  EXPECT_EQ(WEXITSTATUS(failed), EncoderExitFailed);
  EXPECT_NE(testsupport::ReadFile(log).find("cannot convert"), std::string::npos);
}
#endif

}  // namespace
