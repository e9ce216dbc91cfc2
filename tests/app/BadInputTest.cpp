// Bad input on the main road, through the real program (reeltune -encoder):
// every case fails loudly with its reason on the first line of standard
// error, and nothing under the output's name looks finished unless it is.
// Each run starts in an empty folder of its own, which must stay empty.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderTask.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/TestSupport.h"

#ifdef REELTUNE_PROGRAM

namespace cf = conversionfixture;

namespace {

constexpr int Width = 160, Height = 90, Frames = 50, Rate = 25;

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::string FirstLineNotProgress(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.rfind("progress ", 0) != 0) return line;
    at = end + 1;
  }
  return std::string();
}

struct TChildLimits {
  long FileSizeLimit = 0;   // bytes, 0 = none
  bool NoDacOverride = false;  // root writes into read-only folders otherwise
};

// Starts the program in cwd with the parameter string; standard error into
// a file. The child's pid.
pid_t Start(const std::string& line, const std::string& cwd, const std::string& errFile, const TChildLimits& limits) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork, then exec.
  if (chdir(cwd.c_str()) != 0) _exit(120);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_WRONLY);
  if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0) _exit(121);
  if (limits.FileSizeLimit > 0) {
    // A full disk without a small file system: writes beyond the limit fail
    // with EFBIG once the signal that would end the process is ignored.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{static_cast<rlim_t>(limits.FileSizeLimit), static_cast<rlim_t>(limits.FileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  if (limits.NoDacOverride) prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  // A desktop session would have made the old leak report open a viewer.
  // The encoder stays headless all the same: with a display it would open
  // its window (and :99 may be another test's X server).
  setenv("DISPLAY", ":99", 1);
  setenv("REELTUNE_DISPLAY", "headless", 1);
  const char* argv[] = {REELTUNE_PROGRAM, "-encoder", line.c_str(), nullptr};
  execv(argv[0], const_cast<char* const*>(argv));
  _exit(122);
}

struct TResult {
  int Exit = -1;  // -1: ended by a signal
  std::string Err;
};

TResult Wait(pid_t pid, const std::string& errFile) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) break;
  TResult r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Err = testsupport::ReadFile(errFile);
  return r;
}

// A one-slide project of the clip, lasting ms; main adds lines to [Main].
std::string Project(const std::string& dir, const std::string& name, const std::string& clip, int ms = 2000,
                    const std::string& main = "") {
  const std::string path = dir + "/" + name + ".kiv";
  testsupport::WriteFile(path, "[Main]\nMinorVersion=34\nopt_scr_width=160\nopt_scr_height=90\n" + main +
                               "[Times]\nopt_slidescount=1\nopt_synchpos1=" + std::to_string(ms) + "\n"
                               "[Slide1]\nobject Container:Root\n  object Clip:Video\n    ImageIndex=1\n"
                               "    Duration=" + std::to_string(ms) + "\n    FileName=" + clip + "\n  end\nend\n");
  return path;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Root = testsupport::MakeTempDir("bad-input");
    if (!mediafixtures::EnsureFFmpeg()) return;
    Clip = cf::MakeToneClip(Root, "clip", Width, Height, Frames, Rate);
    if (Clip.empty()) return;
    // The index first, so that a file cut in half still opens: its first
    // second plays, the rest is missing.
    const std::string indexed = Root + "/indexed.mp4";
    if (!cf::Run({cf::FfmpegProgram, "-v", "error", "-y", "-i", Clip, "-c", "copy", "-movflags", "+faststart",
                  indexed}))
      return;
    const std::string whole = testsupport::ReadFile(indexed);
    testsupport::WriteFile(Root + "/half.mp4", whole.substr(0, whole.size() / 2));
    const std::string plain = testsupport::ReadFile(Clip);  // index at the end
    testsupport::WriteFile(Root + "/noindex.mp4", plain.substr(0, plain.size() / 2));
    testsupport::WriteFile(Root + "/empty.mp4", "");
    testsupport::WriteFile(Root + "/text.mp4", "this is a text file, not a video\n");
    Ready = true;
  }

  // A fresh empty folder to start the program in.
  static std::string Cwd() { return testsupport::MakeTempDir("cwd"); }

  static inline std::string Root, Clip;
  static inline bool Ready = false;
};

TEST_F(BadInput, EachCaseFailsLoudlyAndLeavesNothingThatLooksFinished) {
  ASSERT_TRUE(Ready);
  const std::string newer = Root + "/newer.kiv";
  testsupport::WriteFile(newer, "[Main]\nMinorVersion=9999\nopt_scr_width=160\nopt_scr_height=90\n"
                                "[Times]\nopt_slidescount=1\nopt_synchpos1=2000\n");
  const std::string good = Project(Root, "good", Clip);
  const std::string oldBytes = "an older conversion";
  struct TCase {
    std::string name;
    std::string project;    // empty: the good project; "main:" lines for its [Main]
    std::string outFolder;  // relative to the case's folder; "-" for a missing one
    std::string lineEdit;   // "from=>to" on the parameter string
    bool oldOutput;         // an output exists before the run
    TChildLimits limits;
    int exit;
    std::string says;      // the first line other than progress starts with it ($P project, $O output, $C clip)
    bool outputWritten;    // a new, complete output is under its name afterwards
  } cases[] = {
      {"clip missing", Root + "/gone.mp4", "out", "", false, {}, EncoderExitMissingFiles,
       "cannot open clip $C: no such file", true},
      {"clip of zero bytes", Root + "/empty.mp4", "out", "", false, {}, EncoderExitMissingFiles,
       "cannot open clip $C: invalid data", true},
      {"text file named .mp4", Root + "/text.mp4", "out", "", false, {}, EncoderExitMissingFiles,
       "cannot open clip $C: invalid data", true},
      {"MP4 cut before its index", Root + "/noindex.mp4", "out", "", false, {}, EncoderExitMissingFiles,
       "cannot open clip $C: invalid data found when processing input (moov atom not found)", true},
      {"clip readable for its first half", Root + "/half.mp4", "out", "", true, {}, EncoderExitMissingFiles,
       "cannot read media file $C to its end: the data ends at", true},
      {"picture missing (the logo)",
       "main:opt_logo=1\nopt_logo_fn=" + Root + "/gone.png\nopt_logo_pos=6\nopt_logo_size=25\n", "out", "", false,
       {}, EncoderExitMissingFiles, "cannot open picture " + Root + "/gone.png: no such file", true},
      {"sound missing (the music)",
       "main:object Music:Music\n object Track0:TMusicTrack\n  object Item0:TMusicItem\n   FileName=" + Root +
           "/gone.mp3\n   Duration=2000\n  end\n end\nend\n",
       "out", "", false, {}, EncoderExitMissingFiles, "cannot open sound " + Root + "/gone.mp3: ", true},
      {"output folder read-only", "", "ro", "", false, {0, true}, EncoderExitFailed,
       "error: cannot convert $P: cannot write $O: ", false},
      {"output folder missing", "", "-", "", false, {}, EncoderExitFailed,
       "error: cannot convert $P: cannot write $O: no such file or directory", false},
      {"unknown codec", "", "out", "|libx264|=>|nosuchvideo|", true, {}, EncoderExitFailed,
       "error: cannot convert $P: unknown video encoder nosuchvideo", false},
      {"x264 rejects the options", "", "out", "-preset ultrafast=>-preset nonsense", true, {}, EncoderExitFailed,
       "error: cannot convert $P: x264 rejects the options: invalid preset 'nonsense'", false},
      {"newer project generation", newer, "out", "", true, {}, EncoderExitFailed,
       "error: cannot convert $P: the project $P is of a newer generation", false},
      {"disk full while writing", "", "out", "", true, {40000, false}, EncoderExitFailed,
       "error: the conversion failed: $P: disk full while writing $O", false},
      {"frame size 100000 x 100000", "", "out", "|160|90|=>|100000|100000|", false, {}, EncoderExitBadUsage,
       "error: the frame size 100000 x 100000 is too large", false},
      {"a good clip replaces an old output", "", "out", "", true, {}, EncoderExitOk, "done $P", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::MakeTempDir("case");
    const bool newerCase = c.project == newer;
    const bool mainLines = c.project.rfind("main:", 0) == 0;
    const std::string clip = c.project.empty() || newerCase || mainLines ? Clip : c.project;
    const std::string project = newerCase       ? newer
                                : mainLines     ? Project(dir, "show", clip, 2000, c.project.substr(5))
                                : c.project.empty() ? good
                                                    : Project(dir, "show", clip);
    const std::string outDir = dir + "/" + (c.outFolder == "-" ? "missing" : c.outFolder);
    if (c.outFolder != "-") {
      ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    }
    const std::string output = outDir + "/a.mp4";
    if (c.oldOutput) testsupport::WriteFile(output, oldBytes);
    if (c.outFolder == "ro") {
      ASSERT_EQ(chmod(outDir.c_str(), 0555), 0);
    }
    std::string line = cf::ParamLine(project, output, Width, Height, "-preset ultrafast");
    if (!c.lineEdit.empty()) {
      const size_t arrow = c.lineEdit.find("=>");
      line = Replace(line, c.lineEdit.substr(0, arrow), c.lineEdit.substr(arrow + 2));
    }
    const std::string cwd = Cwd();
    const std::string err = dir + "/stderr.txt";
    const TResult r = Wait(Start(line, cwd, err, c.limits), err);
    chmod(outDir.c_str(), 0755);

    EXPECT_EQ(r.Exit, c.exit) << r.Err;
    std::string says = Replace(Replace(Replace(c.says, "$P", project), "$P", project), "$O", output);
    says = Replace(says, "$C", clip);
    EXPECT_EQ(FirstLineNotProgress(r.Err).rfind(says, 0), 0u) << r.Err;
    if (c.exit == EncoderExitMissingFiles) {
      EXPECT_NE(r.Err.find("finished with missing files " + project), std::string::npos) << r.Err;
    }
    // On disk: the output only when complete, an old one untouched on
    // failure, never a partial file; nothing in the folder it started in.
    std::set<std::string> expected;
    if (c.outputWritten || c.oldOutput) expected.insert("a.mp4");
    EXPECT_EQ(Listing(outDir), expected);
    if (c.outputWritten) {
      const auto probe = exporttest::Probe(output);
      EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.codec_name"), "h264");
      EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.nb_frames"), std::to_string(Frames));
    } else if (c.oldOutput) {
      EXPECT_EQ(testsupport::ReadFile(output), oldBytes);
    }
    EXPECT_EQ(Listing(cwd), std::set<std::string>{});
  }
}

// The last percentage of the "progress N%" lines (not every percentage is
// printed), -1 before the first.
int LastProgress(const std::string& text) {
  const std::string key = "progress ";
  int last = -1;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
    last = std::atoi(text.c_str() + at + key.size());
  }
  return last;
}

TEST_F(BadInput, AKilledConversionLeavesNoOutputAndTheNextRunCleansUp) {
  ASSERT_TRUE(Ready);
  const std::string dir = testsupport::MakeTempDir("killed");
  // Long enough to be caught on the way: the clip's last frame stays on.
  const std::string project = Project(dir, "long", Clip, 6000);
  const std::string output = dir + "/a.mp4";
  const std::string line = cf::ParamLine(project, output, 320, 180, "-preset ultrafast");
  const std::string cwd = Cwd();
  const std::string err = dir + "/stderr.txt";
  const pid_t pid = Start(line, cwd, err, {});
  // Killed once frames are being written into the partial file. A loaded
  // machine (sanitizers, the whole suite in parallel) may take minutes to
  // get there, so the wait is generous; the kill comes as soon as it does.
  bool onTheWay = false;
  for (int i = 0; i < 18000 && !onTheWay; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The child makes its standard-error file after the fork: it may not be
    // there yet on the first looks.
    if (testsupport::FileExists(err)) onTheWay = LastProgress(testsupport::ReadFile(err)) >= 10;
  }
  const bool partialThere = testsupport::FileExists(dir + "/.a.partial.mp4");
  kill(pid, SIGKILL);
  const TResult killed = Wait(pid, err);
  ASSERT_TRUE(onTheWay) << killed.Err;
  EXPECT_TRUE(partialThere);
  EXPECT_EQ(killed.Exit, -1);
  EXPECT_FALSE(testsupport::FileExists(output));
  // The next run over the same output takes the leftover over and finishes.
  const TResult again = Wait(Start(line, cwd, err, {}), err);
  EXPECT_EQ(again.Exit, EncoderExitOk) << again.Err;
  EXPECT_EQ(Listing(dir), (std::set<std::string>{"a.mp4", "long.kiv", "stderr.txt"}));
  EXPECT_EQ(Listing(cwd), std::set<std::string>{});
}

}  // namespace

#endif
