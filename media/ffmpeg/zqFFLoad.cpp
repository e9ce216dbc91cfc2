/*
 * Opens FFmpeg's shared libraries with dlopen and passes each handle to the bind procedure of its
 * table entry. FFLoader makes the loader once, inside a static holder that first masks the
 * floating-point exceptions. Load builds each file name from the table, lets LibraryPath choose
 * between Folder and the system's search, and stops at the first failure. Folder has to be set
 * before Load, which works out the paths.
 */
#include "media/ffmpeg/zqFFLoad.h"

#include <dlfcn.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "core/base/zqTypes.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegHeaders.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
uint16_t ReadX87ControlWord() {
  uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
void WriteX87ControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
#endif

// Made with the loader: masks the floating-point exceptions for the process
// and restores the x87 control word when the process ends.
struct TLoaderHolder {
  uint16_t SavedControlWord = 0;
  TRefPtr<TFFLoader> Loader;
  TLoaderHolder() {
#if defined(__x86_64__) || defined(__i386__)
    // Saved before the masking below; taken later it would already hold the masked word.
    SavedControlWord = ReadX87ControlWord();
#endif
    MaskFloatingPointExceptions();
    Loader = MakeRef<TFFLoader>();
  }
  ~TLoaderHolder() {
    Loader->Unload(AllLibrariesMask);
    Loader.reset();
#if defined(__x86_64__) || defined(__i386__)
    WriteX87ControlWord(SavedControlWord);
#endif
  }
};

String JoinFolder(const String& folder, const String& name) {
  if (folder.empty()) return name;
  if (folder.back() == u'/') return folder + name;
  return folder + u"/" + name;
}

bool FileIsThere(const String& path) { return access(UnicodeToUtf8(path).c_str(), F_OK) == 0; }

void* OpenLibrary(std::vector<String>& attempts, const String& path) {
  if (path.empty()) return nullptr;
  attempts.push_back(path);
  // RTLD_NOW resolves functions at once, so a library with an unresolvable one fails here and not
  // at a later call. RTLD_LOCAL keeps its symbols out of the global scope, so they are reached
  // through the handle.
  return dlopen(UnicodeToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void SetLibrary(TLibInfo& info, const char16_t* name, uint32_t version, TBindProc bind, TUnbindProc unbind) {
  info.Name = name;
  info.Version = version;
  info.BindProc = bind;
  info.UnbindProc = unbind;
}

}  // namespace

void MaskFloatingPointExceptions() {
#if defined(__x86_64__) || defined(__i386__)
  // The OR sets the mask bits and keeps rounding and precision: 0x0340 becomes 0x037F. In the SSE
  // register the same six masks are bits 7 to 12, hence 0x1F80.
  WriteX87ControlWord(static_cast<uint16_t>(ReadX87ControlWord() | 0x3F));
  _mm_setcsr(_mm_getcsr() | 0x1F80);
#endif
}

String LibraryFileName(const String& name, uint32_t version) {
  if (name.empty()) return String();
  return u"lib" + name + u".so." + Int64ToStr(version);
}

TFFLoader::TFFLoader() {
  // The ordinals put a library after those it depends on, so avcodec finds avutil already in
  // memory even when Folder is not on the system's search path.
  SetLibrary(Info(TLibrary::avUtil), u"avutil", LIBAVUTIL_VERSION_MAJOR, BindAVUtil, UnbindAVUtil);
  SetLibrary(Info(TLibrary::swScale), u"swscale", LIBSWSCALE_VERSION_MAJOR, BindSWScale, UnbindSWScale);
  SetLibrary(Info(TLibrary::swResample), u"swresample", LIBSWRESAMPLE_VERSION_MAJOR, BindSWResample, UnbindSWResample);
  SetLibrary(Info(TLibrary::avCodec), u"avcodec", LIBAVCODEC_VERSION_MAJOR, BindAVCodec, UnbindAVCodec);
  SetLibrary(Info(TLibrary::avFormat), u"avformat", LIBAVFORMAT_VERSION_MAJOR, BindAVFormat, UnbindAVFormat);
  SetLibrary(Info(TLibrary::avFilter), u"avfilter", LIBAVFILTER_VERSION_MAJOR, BindAVFilter, UnbindAVFilter);
  SetLibrary(Info(TLibrary::avDevice), u"avdevice", LIBAVDEVICE_VERSION_MAJOR, BindAVDevice, UnbindAVDevice);
#ifdef LIBPOSTPROC_VERSION_MAJOR
  // avfilter's postprocessing filter needs libpostproc; FFmpeg builds
  // without it simply have no such file.
  Info(TLibrary::avFilter).CompanionName = u"postproc";
  Info(TLibrary::avFilter).CompanionVersion = LIBPOSTPROC_VERSION_MAJOR;
#endif
}

String TFFLoader::LibraryPath(const String& fileName) const {
  if (fileName.empty()) return String();
  if (!Folder.empty()) {
    String full = JoinFolder(Folder, fileName);
    // With the system's search off, the full path is returned even for a missing file, so the open
    // fails instead of finding another copy.
    if (FileIsThere(full) || !UseSystemSearch) return full;
  }
  return UseSystemSearch ? fileName : String();
}

bool TFFLoader::Load(TLibraryMask mask) {
  for (int i = 0; i < LibraryCount; ++i) {
    TLibInfo& info = Libraries[i];
    // A repeated call with a wider mask opens just the new libraries, and one that failed before
    // is tried again.
    if ((mask & (1u << i)) == 0 || info.Handle) continue;
    const String file = LibraryFileName(info.Name, info.Version);
    if (file.empty()) continue;
    if (!info.CompanionName.empty()) {
      // The companion's handle is not kept; the system keeps it loaded for
      // the library that needs it, and its absence does not matter.
      OpenLibrary(OpenAttempts, LibraryPath(LibraryFileName(info.CompanionName, info.CompanionVersion)));
    }
    const String path = LibraryPath(file);
    info.Handle = OpenLibrary(OpenAttempts, path);
    if (!info.Handle) return false;
    if (info.BindProc) info.BindProc(path, info.Handle);
  }
  return true;
}

void TFFLoader::Unload(TLibraryMask) {}

TFFLoader* FFLoader() {
  static TLoaderHolder holder;
  return holder.Loader.get();
}
