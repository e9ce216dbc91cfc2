// LoadFFmpeg's folder and mask bookkeeping and the hardware device set-up.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "tests/support/TestSupport.h"

namespace {

std::string U8(const String& s) { return UnicodeToUtf8(s); }

// Makes a folder of links to the FFmpeg libraries that the system's own search finds, so that a
// test can point FFmpegPath at a folder it controls. Without swresample the folder is incomplete,
// and a mask that needs that library has to fail. A library the system lacks is skipped here and
// shows up later as a failed load.
std::string LinkedFolder(bool withSwResample) {
  const std::string folder = testsupport::MakeTempDir("ff");
  for (const TLibInfo& info : FFLoader()->Libraries) {
    if (info.Name.empty() || (!withSwResample && info.Name == u"swresample")) continue;
    const std::string file = U8(LibraryFileName(info.Name, info.Version));
    // Opened by bare file name, so the dynamic linker searches for it. The handle is not closed
    // and the library stays mapped.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    // The link map holds the path the linker really loaded from, which the link needs as its
    // target.
    if (h && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) {
      EXPECT_EQ(0, symlink(map->l_name, (folder + "/" + file).c_str()));
    }
  }
  return folder;
}

// Captures the debug log's lines.
class TCaptureLog : public TLog {
 public:
  // Belongs to the test fixture and must outlive this log, as the output function writes through
  // it.
  std::vector<std::string>* Lines;
  explicit TCaptureLog(std::vector<std::string>* lines) : Lines(lines) {
    Output = [this](const String& s) { Lines->push_back(UnicodeToUtf8(s)); };
  }
};

// Counts the lines that contain the text; a line holding it twice counts once.
int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Every test starts as a process that has loaded nothing, and the process's
// state is put back afterwards.
class LoadFFmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedPath = FFmpegPath;
    SavedLoadedPath = LoadedFFmpegPath;
    SavedMask = LoadedLibraryMask;
    SavedLoaded = FFmpegLoaded.load();
    SavedHW = HWDecodingEnabled.load();
    for (int i = 0; i < LibraryCount; ++i) SavedHandles[i] = FFLoader()->Libraries[i].Handle;
    SavedSearch = FFLoader()->UseSystemSearch;
    // The handles are only forgotten, not closed, so the saved ones are still valid when TearDown
    // puts them back.
    for (TLibInfo& info : FFLoader()->Libraries) info.Handle = nullptr;
    // With the system search on, an installed library could stand in for one missing from the test
    // folder, and the failure cases would not fail.
    FFLoader()->UseSystemSearch = false;
    FFLoader()->OpenAttempts.clear();
    LoadedFFmpegPath.clear();
    LoadedLibraryMask = 0;
    FFmpegLoaded = false;
    HWDecodingEnabled = false;
    SetDebugLog(new TCaptureLog(&Lines));
  }
  void TearDown() override {
    // Comes first, because the load at the end may still log and the captured lines go away with
    // the fixture.
    SetDefaultDebugLog();
    FFmpegPath = SavedPath;
    LoadedFFmpegPath = SavedLoadedPath;
    LoadedLibraryMask = SavedMask;
    FFmpegLoaded = SavedLoaded;
    HWDecodingEnabled = SavedHW;
    for (int i = 0; i < LibraryCount; ++i) FFLoader()->Libraries[i].Handle = SavedHandles[i];
    FFLoader()->UseSystemSearch = SavedSearch;
    // The bindings of the libraries loaded before stay valid: they are the
    // same libraries.
    LoadFFmpeg(0);
  }

  // Looks through the attempts since OpenAttempts was last cleared, so a test clears the list
  // before the call it wants to watch.
  bool Tried(const std::string& lib) const {
    for (const String& p : FFLoader()->OpenAttempts)
      if (U8(p).find(lib) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> Lines;
  String SavedPath, SavedLoadedPath;
  TLibraryMask SavedMask = 0;
  bool SavedLoaded = false, SavedHW = false;
  void* SavedHandles[LibraryCount] = {};
  bool SavedSearch = true;
};

}  // namespace

TEST_F(LoadFFmpegTest, EmptyPathLoadsNothing) {
  FFmpegPath.clear();
  EXPECT_FALSE(LoadFFmpeg(63));
  EXPECT_TRUE(FFLoader()->OpenAttempts.empty());
  EXPECT_EQ(0, LoadedLibraryMask);
}

TEST_F(LoadFFmpegTest, AWiderMaskLoadsOnlyWhatIsNew) {
  FFmpegPath = Utf8ToUnicode(LinkedFolder(true));
  // Mask 0 asks for the default set: the five libraries of mask 31.
  ASSERT_TRUE(LoadFFmpeg(0));
  EXPECT_EQ(31, LoadedLibraryMask);
  EXPECT_EQ(5u, FFLoader()->OpenAttempts.size());
  FFLoader()->OpenAttempts.clear();
  // 63 is 31 plus one more bit, that of avfilter, so this is the only library left to open.
  ASSERT_TRUE(LoadFFmpeg(63));
  EXPECT_EQ(63, LoadedLibraryMask);
  EXPECT_TRUE(Tried("libavfilter"));
  EXPECT_FALSE(Tried("libavutil"));
  EXPECT_FALSE(Tried("libavcodec"));
  // A narrower mask afterwards costs nothing.
  FFLoader()->OpenAttempts.clear();
  // The default set lies within the 63 already loaded.
  EXPECT_TRUE(LoadFFmpeg(0));
  EXPECT_TRUE(FFLoader()->OpenAttempts.empty());
  EXPECT_EQ(63, LoadedLibraryMask);
}

TEST_F(LoadFFmpegTest, AFailedMaskIsNotRetriedButASmallerOneIs) {
  // Without swresample the mask 31 cannot be met, and the load fails as a whole.
  FFmpegPath = Utf8ToUnicode(LinkedFolder(false));
  EXPECT_FALSE(LoadFFmpeg(31));
  EXPECT_FALSE(FFmpegLoaded);
  FFLoader()->OpenAttempts.clear();
  // 63 includes every bit of the failed 31, so it could not succeed either and no file is touched.
  // Mask 1 below lacks some of those bits and is therefore tried.
  EXPECT_FALSE(LoadFFmpeg(63)) << "holds the failed mask: no new attempt";
  EXPECT_TRUE(FFLoader()->OpenAttempts.empty());
  EXPECT_TRUE(LoadFFmpeg(1)) << "avutil alone";
  // Libraries opened during the failed attempt do not count as loaded.
  EXPECT_EQ(1, LoadedLibraryMask);
  EXPECT_TRUE(FFmpegLoaded);
}

TEST_F(LoadFFmpegTest, AChangedFolderServesOnlyLibrariesNotLoadedYet) {
  const std::string first = LinkedFolder(true), second = LinkedFolder(true);
  FFmpegPath = Utf8ToUnicode(first);
  ASSERT_TRUE(LoadFFmpeg(31));
  FFLoader()->OpenAttempts.clear();
  // The five libraries from the first folder stay in use; the new folder is searched for avfilter
  // alone.
  FFmpegPath = Utf8ToUnicode(second);
  ASSERT_TRUE(LoadFFmpeg(63));
  EXPECT_EQ(FFmpegPath, LoadedFFmpegPath);
  // Without this an empty list would let the loop below pass without looking at anything.
  ASSERT_FALSE(FFLoader()->OpenAttempts.empty());
  // Position 0 means that the path begins with the second folder.
  for (const String& p : FFLoader()->OpenAttempts) EXPECT_EQ(0u, U8(p).find(second)) << U8(p);
  EXPECT_TRUE(Tried("libavfilter"));
  EXPECT_FALSE(Tried("libavcodec"));
}

TEST_F(LoadFFmpegTest, UnknownDeviceTypeLogsAndStaysInSoftware) {
  FFmpegPath = Utf8ToUnicode(LinkedFolder(true));
  ASSERT_TRUE(LoadFFmpeg(0));
  const String savedName = HWDeviceName;
  // The set-up runs once and then does nothing until it is released, so any earlier device has to
  // go before the new name can take effect.
  ReleaseHWDecoding();
  HWDeviceName = u"nosuchdevice";
  SetupHWDecoding();
  EXPECT_FALSE(HWDeviceReady());
  EXPECT_EQ(1, CountLines(Lines, "ffmpeg: Failed to create specified HW device."));
  EXPECT_EQ(1, CountLines(Lines, "ffmpeg: Cannot support \"nosuchdevice\" as a hardware decoding device."));
  EXPECT_EQ(1, CountLines(Lines, "decoding in software"));
  // Set up once: a second call does nothing.
  SetupHWDecoding();
  EXPECT_EQ(1, CountLines(Lines, "Failed to create"));
  // The failed set-up counts as done too. It is released before the old name returns, so that the
  // last call sets up the usual device for later tests.
  ReleaseHWDecoding();
  HWDeviceName = savedName;
  SetupHWDecoding();
}

TEST_F(LoadFFmpegTest, PlatformDeviceIsVaapiAndSaysWhenItFallsBack) {
  FFmpegPath = Utf8ToUnicode(LinkedFolder(true));
  ASSERT_TRUE(LoadFFmpeg(0));
  EXPECT_EQ(u"vaapi", HWDeviceName);
  ReleaseHWDecoding();
  SetupHWDecoding();
  // Type and pixel format are filled in even when no device could be opened, so they are compared
  // before the branch.
  EXPECT_EQ(AV_HWDEVICE_TYPE_VAAPI, LockHWDevice()->Type);
  EXPECT_EQ(AV_PIX_FMT_VAAPI, HWDevicePixelFormat());
  // Whether a VAAPI device exists depends on the machine, so both outcomes are accepted, but a
  // fallback must be logged.
  if (HWDeviceReady()) {
    EXPECT_NE(nullptr, LockHWDevice()->Context);
  } else {
    EXPECT_EQ(1, CountLines(Lines, "ffmpeg: Failed to create specified HW device."));
    EXPECT_EQ(1, CountLines(Lines, "decoding in software"));
  }
}

TEST_F(LoadFFmpegTest, FormatCallbackFallsBackToSoftware) {
  FFmpegPath = Utf8ToUnicode(LinkedFolder(true));
  ASSERT_TRUE(LoadFFmpeg(0));
  const AVPixelFormat saved = HWDevicePixelFormat();
  // Set by hand, so the callback can be tried on a machine without such hardware.
  LockHWDevice()->PixelFormat = AV_PIX_FMT_VAAPI;
  const AVPixelFormat withHW[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(AV_PIX_FMT_VAAPI, GetHWFormat(nullptr, withHW));
  EXPECT_EQ(0, CountLines(Lines, "Failed to get HW surface format"));
  // CUDA is a hardware format too, but not that of the chosen device, so it is passed over. The
  // first software format in the list wins, which is NV12 and not YUV420P.
  const AVPixelFormat without[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(AV_PIX_FMT_NV12, GetHWFormat(nullptr, without));
  EXPECT_EQ(1, CountLines(Lines, "ffmpeg: Failed to get HW surface format."));
  // With no software format to fall back on, the answer is the list's end mark.
  const AVPixelFormat onlyHW[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_NONE};
  EXPECT_EQ(AV_PIX_FMT_NONE, GetHWFormat(nullptr, onlyHW));
  LockHWDevice()->PixelFormat = saved;
}

// Needs no loaded library, so it runs without the fixture. VDPAU is a real FFmpeg type that is not
// mapped here: it gives the same format and text as no device at all.
TEST(HWDevice, SurfaceFormatsAndTexts) {
  struct Case {
    AVHWDeviceType type;
    AVPixelFormat format;
    const char16_t* text;
  } cases[] = {
      {AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, u"AV_HWDEVICE_TYPE_CUDA"},
      {AV_HWDEVICE_TYPE_DXVA2, AV_PIX_FMT_DXVA2_VLD, u"AV_HWDEVICE_TYPE_DXVA2"},
      {AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AV_PIX_FMT_VIDEOTOOLBOX, u"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"},
      {AV_HWDEVICE_TYPE_D3D11VA, AV_PIX_FMT_D3D11, u"AV_HWDEVICE_TYPE_D3D11VA"},
      {AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI, u"AV_HWDEVICE_TYPE_VAAPI"},
      {AV_HWDEVICE_TYPE_VDPAU, AV_PIX_FMT_NONE, u"AV_HWDEVICE_TYPE_NONE"},
      {AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, u"AV_HWDEVICE_TYPE_NONE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.format, HWSurfaceFormat(c.type));
    EXPECT_EQ(String(c.text), HWDeviceTypeText(c.type));
  }
}
