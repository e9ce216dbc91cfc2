// The loader, the binding and the error table.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/zqFFLoad.h"
#include "tests/support/TestSupport.h"

namespace {

// Exercises the loader that opens the FFmpeg shared libraries, the binding of their functions to
// the variables in ff, and the error texts. The folder tests fill a temporary directory with links
// to the system's libraries, point a local TFFLoader at it, and read Handle and OpenAttempts to
// see what was opened and in which order. Two binding tests call LoadFFmpeg(0) first, because they
// use ff functions directly. The ff variables are shared by the whole process, so a test must not
// leave one of them changed.
std::string U8(const String& s) { return UnicodeToUtf8(s); }

// Where the system loader finds a library file (by its own search).
std::string SystemLibraryPath(const String& fileName) {
  // RTLD_NOW resolves the symbols at once, so a library with unmet dependencies fails here and
  // yields an empty path instead of a link that cannot be loaded later.
  void* h = dlopen(U8(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::string();
  link_map* map = nullptr;
  std::string path;
  // The link map entry names the file that the search really opened, which dlopen itself does not
  // report.
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  return path;
}

// A folder holding links to the system's FFmpeg libraries, all but some.
std::string LibraryFolderWithout(const std::set<TLibrary>& missing) {
  const std::string folder = testsupport::MakeTempDir("libs");
  // This loader serves only as the table of names and versions; nothing is loaded through it.
  TFFLoader probe;
  for (int i = 0; i < LibraryCount; ++i) {
    const TLibInfo& info = probe.Libraries[i];
    // The loop index doubles as the TLibrary value, so the table must stay in enum order. Rows
    // with an empty name have no file to link.
    if (info.Name.empty() || missing.count(static_cast<TLibrary>(i))) continue;
    const String file = LibraryFileName(info.Name, info.Version);
    const std::string target = SystemLibraryPath(file);
    // A library the system lacks is left out without a failure here; the test that needs it then
    // fails at its Load.
    if (!target.empty()) {
      EXPECT_EQ(0, symlink(target.c_str(), (folder + "/" + U8(file)).c_str()));
    }
  }
  return folder;
}

// Matches part of the path, so an attempt counts whether it was made with a folder or with the
// bare file name.
bool Tried(const TFFLoader& loader, const std::string& fileName) {
  for (const String& p : loader.OpenAttempts)
    if (U8(p).find(fileName) != std::string::npos) return true;
  return false;
}

}  // namespace

// An empty name gives an empty file name whatever the version, instead of something like
// "lib.so.10".
TEST(FFLoader, LibraryFileNames) {
  struct Case {
    const char16_t* name;
    uint32_t version;
    const char16_t* expected;
  } cases[] = {
      {u"avfilter", 10, u"libavfilter.so.10"},
      {u"avutil", 57, u"libavutil.so.57"},
      {u"", 10, u""},
      {u"", 0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(String(c.expected), LibraryFileName(c.name, c.version)) << U8(c.name);
}

TEST(FFLoader, TableHoldsTheHeadersMajors) {
  TFFLoader loader;
  EXPECT_EQ(u"avutil", loader.Info(TLibrary::avUtil).Name);
  // The expected majors come from the headers this test is compiled against, so table and headers
  // must change together.
  EXPECT_EQ(uint32_t(LIBAVUTIL_VERSION_MAJOR), loader.Info(TLibrary::avUtil).Version);
  EXPECT_EQ(uint32_t(LIBAVCODEC_VERSION_MAJOR), loader.Info(TLibrary::avCodec).Version);
  EXPECT_EQ(uint32_t(LIBAVFORMAT_VERSION_MAJOR), loader.Info(TLibrary::avFormat).Version);
  EXPECT_EQ(uint32_t(LIBAVFILTER_VERSION_MAJOR), loader.Info(TLibrary::avFilter).Version);
  EXPECT_EQ(uint32_t(LIBSWSCALE_VERSION_MAJOR), loader.Info(TLibrary::swScale).Version);
  EXPECT_EQ(uint32_t(LIBSWRESAMPLE_VERSION_MAJOR), loader.Info(TLibrary::swResample).Version);
  EXPECT_EQ(uint32_t(LIBAVDEVICE_VERSION_MAJOR), loader.Info(TLibrary::avDevice).Version);
  EXPECT_EQ(u"postproc", loader.Info(TLibrary::avFilter).CompanionName);
  for (TLibrary l : {TLibrary::myUtil, TLibrary::SDL2, TLibrary::libSoundTouch, TLibrary::libMFX})
    EXPECT_TRUE(loader.Info(l).Name.empty());
  // Building a loader opens nothing; handles appear only through Load.
  for (const TLibInfo& info : loader.Libraries) EXPECT_EQ(nullptr, info.Handle);
}

TEST(FFLoader, LoadsFromTheFolderInOrder) {
  TFFLoader loader;
  // Without the system search, a library can come only from the folder, so an installed copy
  // cannot hide a wrong path.
  loader.UseSystemSearch = false;
  loader.Folder = Utf8ToUnicode(LibraryFolderWithout({}));
  // 31 sets bits 0 to 4, the five libraries listed below. The order matters: avcodec depends on
  // avutil and swresample, and avformat depends on avcodec.
  ASSERT_TRUE(loader.Load(31));
  ASSERT_EQ(5u, loader.OpenAttempts.size());
  const char* order[] = {"libavutil", "libswscale", "libswresample", "libavcodec", "libavformat"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NE(std::string::npos, U8(loader.OpenAttempts[i]).find(order[i]));
    EXPECT_EQ(0u, U8(loader.OpenAttempts[i]).find(U8(loader.Folder) + "/")) << "full path in the folder";
  }
  // A mask with the meaningless bits 7 to 15 loads nothing more.
  loader.OpenAttempts.clear();
  // The mask becomes 0xFF9F. Bits 5 and 6 stay clear and bits 0 to 4 are loaded already, so no
  // file is opened.
  EXPECT_TRUE(loader.Load(static_cast<TLibraryMask>(31 | 0xFF80)));
  EXPECT_TRUE(loader.OpenAttempts.empty());
  EXPECT_EQ(nullptr, loader.Info(TLibrary::avFilter).Handle);
}

TEST(FFLoader, AMissingLibraryStopsTheLoad) {
  TFFLoader loader;
  loader.UseSystemSearch = false;
  // swresample is third in load order: two libraries load before the gap, and avcodec and avformat
  // would follow it.
  loader.Folder = Utf8ToUnicode(LibraryFolderWithout({TLibrary::swResample}));
  EXPECT_FALSE(loader.Load(31));
  EXPECT_NE(nullptr, loader.Info(TLibrary::avUtil).Handle);
  EXPECT_NE(nullptr, loader.Info(TLibrary::swScale).Handle);
  EXPECT_EQ(nullptr, loader.Info(TLibrary::swResample).Handle);
  EXPECT_EQ(nullptr, loader.Info(TLibrary::avCodec).Handle);
  EXPECT_EQ(nullptr, loader.Info(TLibrary::avFormat).Handle);
  EXPECT_FALSE(Tried(loader, "libavcodec")) << "libraries after the missing one are not tried";
  // The failed library is tried again by the next load that asks for it.
  loader.OpenAttempts.clear();
  EXPECT_FALSE(loader.Load(31));
  EXPECT_TRUE(Tried(loader, "libswresample"));
  EXPECT_FALSE(Tried(loader, "libavutil")) << "loaded libraries stay loaded";
}

TEST(FFLoader, AvfilterTriesItsCompanionFirst) {
  TFFLoader loader;
  loader.UseSystemSearch = false;
  // No postproc in the folder: its absence does not matter.
  loader.Folder = Utf8ToUnicode(LibraryFolderWithout({}));
  const std::string postproc = U8(LibraryFileName(loader.Info(TLibrary::avFilter).CompanionName,
                                                  loader.Info(TLibrary::avFilter).CompanionVersion));
  // The result is ignored, since the link need not exist.
  unlink((U8(loader.Folder) + "/" + postproc).c_str());
  loader.UseSystemSearch = true;  // the companion is then asked of the system search
  // avfilter is asked for together with the libraries it builds on.
  ASSERT_TRUE(loader.Load(LibraryBit(TLibrary::avUtil) | LibraryBit(TLibrary::avFilter) |
                          LibraryBit(TLibrary::avCodec) | LibraryBit(TLibrary::avFormat) |
                          LibraryBit(TLibrary::swScale) | LibraryBit(TLibrary::swResample)));
  ASSERT_GE(loader.OpenAttempts.size(), 2u);
  // Counting from the end avoids relying on how many attempts came before. The size check above
  // keeps n - 2 from wrapping around.
  const size_t n = loader.OpenAttempts.size();
  EXPECT_NE(std::string::npos, U8(loader.OpenAttempts[n - 2]).find("libpostproc"));
  EXPECT_NE(std::string::npos, U8(loader.OpenAttempts[n - 1]).find("libavfilter"));
}

TEST(FFLoader, BindsEveryFunctionOfTheLoadedLibraries) {
  TFFLoader loader;
  loader.Folder = Utf8ToUnicode(LibraryFolderWithout({}));
  // 127 sets bits 0 to 6, one for each of the seven libraries counted below.
  ASSERT_TRUE(loader.Load(127));
  std::map<std::string, std::pair<int, int>> counts;  // library -> (bound, total)
  std::string unbound;
  ForEachFFmpegFunction([&](const char* library, const char* name, bool bound) {
    auto& c = counts[library];
    ++c.second;
    if (bound) {
      ++c.first;
    } else {
      // Collecting the names lets one failure message list every unbound function, not just the
      // first.
      unbound += std::string(" ") + name;
    }
  });
  EXPECT_EQ("", unbound) << "every function the headers declare is exported";
  for (const auto& [lib, c] : counts) EXPECT_GT(c.first, 0) << lib;
  EXPECT_EQ(7u, counts.size());
  // The variables are the library's own functions.
  EXPECT_EQ(dlsym(loader.Info(TLibrary::avUtil).Handle, "av_frame_alloc"),
            reinterpret_cast<void*>(ff::av_frame_alloc));
  // The major version sits above bit 16, so the shift drops minor and micro, which may differ
  // between headers and installed library.
  EXPECT_EQ(unsigned(LIBAVUTIL_VERSION_INT) >> 16, ff::avutil_version() >> 16);
}

TEST(FFLoader, BindFunctionLeavesMissingExportsNull) {
  ASSERT_TRUE(LoadFFmpeg(0));
  // Binding goes to a local copy, so ff::av_frame_alloc stays usable for other tests. The copy
  // starts non-null, which shows that a failed lookup writes null.
  decltype(&::av_frame_alloc) f = ff::av_frame_alloc;
  BindFFmpegFunction(FFLoader()->Info(TLibrary::avUtil).Handle, "no_such_function_anywhere", f);
  EXPECT_EQ(nullptr, f);
  // In glibc a null handle given to dlsym means a global search, which could find this name; the
  // binder must still give null.
  BindFFmpegFunction(nullptr, "av_frame_alloc", f);
  EXPECT_EQ(nullptr, f);
}

// The file name and ": " come first only when a name is given. A code without a table row, such as
// 12345, gets a text with its number.
TEST(FFmpegErrors, TextsOfCodes) {
  struct Case {
    const char16_t* name;
    int32_t code;
    const char16_t* expected;
  } cases[] = {
      {u"clip.mp4", AVERROR_EOF, u"clip.mp4: End of file"},
      {u"", AVERROR_INVALIDDATA, u"Invalid data found when processing input"},
      {u"", 12345, u"Error number 12345 occurred"},
      {u"x", -7, u"x: Argument list too long"},
      {u"", AVERROR(ENOENT), u"No such file or directory"},
      {u"", AVERROR(EAGAIN), u"Resource temporarily unavailable / Try again"},
      {u"", AVERROR(ENOMEM), u"Not enough space / Out of memory"},
      {u"", AVERROR(EINVAL), u"Invalid argument / Invalid data found when processing input"},
      // Codes come from this platform's errno values.
      {u"", AVERROR(ENETUNREACH), u"Network is unreachable"},
      {u"", AVERROR(ENAMETOOLONG), u"File name too long"},
      {u"", AVERROR(ETIMEDOUT), u"Connection timed out"},
      {u"", AVERROR(EHOSTDOWN), u"Host is down"},
      {u"", AVERROR_UNKNOWN, u"Unknown error occurred"},
      {u"", AVERROR_HTTP_NOT_FOUND, u"HTTP or RTSP error: not found(404)"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(c.expected), FFmpegErrorText(c.name, c.code)) << c.code;
}

// AVERROR negates errno values, so a positive code in the table would be a slip.
TEST(FFmpegErrors, TableCodesAreNegativeAndFirstRowWins) {
  std::set<int32_t> seen;
  for (size_t i = 0; i < FFmpegErrorTableCount; ++i) {
    EXPECT_LT(FFmpegErrorTable[i].Code, 0) << FFmpegErrorTable[i].Message;
    seen.insert(FFmpegErrorTable[i].Code);
  }
  // EWOULDBLOCK is EAGAIN here; no socket-only text shadows its C run-time text.
  EXPECT_EQ(u"Resource temporarily unavailable / Try again", FFmpegErrorText(u"", AVERROR(EWOULDBLOCK)));
}

TEST(FFmpegBinding, MetadataTags) {
  ASSERT_TRUE(LoadFFmpeg(0));
  AVDictionary* d = nullptr;
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // \x9Fe would be one oversized character. The call also creates the dictionary, as d is still
  // null.
  ff::av_dict_set(&d, "title", "Gr\xC3\xBC\xC3\x9F" "e", 0);
  EXPECT_EQ(u"Grüße", GetMetadataTag(d, u"title", u"none"));
  EXPECT_EQ(u"none", GetMetadataTag(d, u"album", u"none"));
  EXPECT_EQ(u"-", GetMetadataTag(nullptr, u"title", u"-"));
  ff::av_dict_free(&d);
}
