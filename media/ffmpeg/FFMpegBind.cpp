/*
 * Gives every FFmpeg function variable its storage, fills the variables by symbol lookup in an
 * opened library and empties them again. The same name lists drive definition, binding, unbinding
 * and the status walk, so these steps cover the same functions. Around that sit the helpers that
 * turn FFmpeg's results into the program's own strings: error codes through a table, dictionary
 * entries, and log output. Log pieces are gathered per thread into whole lines, sent to the debug
 * log, and the latest error line is held until it is taken. Log routing and dictionary lookup call
 * FFmpeg through the bound variables, so avutil has to be bound before they have an effect.
 */
#include "media/ffmpeg/FFMpegBind.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/base/zqTypes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace ff {
// The :: is needed: the header has already declared a variable of this name in ff, so a plain
// &name would give a pointer to that variable's pointer type. decltype does not evaluate its
// operand, so no link-time reference to FFmpeg arises. The semicolon belongs to the macro because
// the lists put nothing between their entries.
#define FF_DEFINE_FUNCTION_VARIABLE(name) decltype(&::name) name = nullptr;
// nullptr is a constant initializer, so the variables are already null before any constructor of a
// global object runs.
FF_AVUTIL_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_SWSCALE_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_SWRESAMPLE_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_AVCODEC_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_AVFORMAT_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_AVFILTER_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
FF_AVDEVICE_FUNCS(FF_DEFINE_FUNCTION_VARIABLE)
#undef FF_DEFINE_FUNCTION_VARIABLE
}  // namespace ff

// The lookup behind each binding; a failed lookup is reported only as null.
void* FFmpegExport(void* handle, const char* name) {
  // With glibc a null handle means RTLD_DEFAULT, and dlsym would then search the whole process and
  // could return a symbol of some other loaded library.
  if (!handle || !name) return nullptr;
  // dlsym on a library handle also searches the libraries that were loaded as its dependencies.
  return dlsym(handle, name);
}

// Uses the parameter named handle of the function it is expanded in. #name turns the list entry
// into the export name, so the variable and the looked-up symbol cannot differ in spelling.
#define FF_BIND_ONE(name) BindFFmpegFunction(handle, #name, ff::name);
#define FF_UNBIND_ONE(name) ff::name = nullptr;

// The path is left unnamed because the lookup needs the handle alone. Each variable of the list is
// overwritten, so binding another handle keeps no address from an earlier one.
void BindAVUtil(const String&, void* handle) { FF_AVUTIL_FUNCS(FF_BIND_ONE) }
void BindSWScale(const String&, void* handle) { FF_SWSCALE_FUNCS(FF_BIND_ONE) }
void BindSWResample(const String&, void* handle) { FF_SWRESAMPLE_FUNCS(FF_BIND_ONE) }
void BindAVCodec(const String&, void* handle) { FF_AVCODEC_FUNCS(FF_BIND_ONE) }
void BindAVFormat(const String&, void* handle) { FF_AVFORMAT_FUNCS(FF_BIND_ONE) }
void BindAVFilter(const String&, void* handle) { FF_AVFILTER_FUNCS(FF_BIND_ONE) }
void BindAVDevice(const String&, void* handle) { FF_AVDEVICE_FUNCS(FF_BIND_ONE) }

// Only the variables change; the library handle is neither known nor closed here.
void UnbindAVUtil() { FF_AVUTIL_FUNCS(FF_UNBIND_ONE) }
void UnbindSWScale() { FF_SWSCALE_FUNCS(FF_UNBIND_ONE) }
void UnbindSWResample() { FF_SWRESAMPLE_FUNCS(FF_UNBIND_ONE) }
void UnbindAVCodec() { FF_AVCODEC_FUNCS(FF_UNBIND_ONE) }
void UnbindAVFormat() { FF_AVFORMAT_FUNCS(FF_UNBIND_ONE) }
void UnbindAVFilter() { FF_AVFILTER_FUNCS(FF_UNBIND_ONE) }
void UnbindAVDevice() { FF_AVDEVICE_FUNCS(FF_UNBIND_ONE) }

#undef FF_BIND_ONE
#undef FF_UNBIND_ONE

// Calls visit synchronously, library by library in list order, for instance visit("avutil",
// "avutil_version", true). Entries left out by the headers have no variable and are not visited.
// Both strings are literals, so the callback may keep the pointers.
void ForEachFFmpegFunction(const std::function<void(const char*, const char*, bool)>& visit) {
#define FF_VISIT_ONE(name) visit(library, #name, ff::name != nullptr);
  // The macro reads this local, so it has to be set to the next name before each list is expanded.
  const char* library = "avutil";
  FF_AVUTIL_FUNCS(FF_VISIT_ONE)
  library = "swscale";
  FF_SWSCALE_FUNCS(FF_VISIT_ONE)
  library = "swresample";
  FF_SWRESAMPLE_FUNCS(FF_VISIT_ONE)
  library = "avcodec";
  FF_AVCODEC_FUNCS(FF_VISIT_ONE)
  library = "avformat";
  FF_AVFORMAT_FUNCS(FF_VISIT_ONE)
  library = "avfilter";
  FF_AVFILTER_FUNCS(FF_VISIT_ONE)
  library = "avdevice";
  FF_AVDEVICE_FUNCS(FF_VISIT_ONE)
#undef FF_VISIT_ONE
}
#pragma GCC diagnostic pop

// The error table is made of this platform's error values: AVERROR(errno)
// carries Linux errno numbers, so every system error is named here and its
// number comes from <cerrno>. Socket errors come first, then FFmpeg's own
// tags, then the C run-time's errors; the first row with a code wins, so a
// name that the socket rows already give is not listed again.
const TErrorItem FFmpegErrorTable[] = {
    // Socket and network errors.
    {AVERROR(EINTR), "Interrupted function call"},
    {AVERROR(EBADF), "Bad file number"},
    {AVERROR(EACCES), "Permission denied"},
    {AVERROR(EFAULT), "Bad address"},
    {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
    {AVERROR(EMFILE), "Too many open files"},
    {AVERROR(ENAMETOOLONG), "File name too long"},
    {AVERROR(ENOTEMPTY), "Directory not empty"},
    {AVERROR(ELOOP), "Too many symbolic links encountered"},
    {AVERROR(EREMOTE), "Too many levels of remote in path"},
    {AVERROR(EUSERS), "Too many users"},
    {AVERROR(ENOTSOCK), "Socket operation on non-socket"},
    {AVERROR(EDESTADDRREQ), "Destination address required"},
    {AVERROR(EMSGSIZE), "Message too long"},
    {AVERROR(EPROTOTYPE), "Protocol wrong type for socket"},
    {AVERROR(ENOPROTOOPT), "Protocol not available"},
    {AVERROR(EPROTONOSUPPORT), "Protocol not supported"},
    {AVERROR(ESOCKTNOSUPPORT), "Socket type not supported"},
    {AVERROR(EOPNOTSUPP), "Operation not supported on transport endpoint"},
    {AVERROR(EPFNOSUPPORT), "Protocol family not supported"},
    {AVERROR(EAFNOSUPPORT), "Address family not supported by protocol"},
    {AVERROR(EADDRINUSE), "Address already in use"},
    {AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
    {AVERROR(ENETDOWN), "Network is down"},
    {AVERROR(ENETUNREACH), "Network is unreachable"},
    {AVERROR(ENETRESET), "Network dropped connection because of reset"},
    {AVERROR(ECONNABORTED), "Software caused connection abort"},
    {AVERROR(ECONNRESET), "Connection reset by peer"},
    {AVERROR(ENOBUFS), "No buffer space available"},
    {AVERROR(EISCONN), "Transport endpoint is already connected"},
    {AVERROR(ENOTCONN), "Transport endpoint is not connected"},
    {AVERROR(ESHUTDOWN), "Cannot send after transport endpoint shutdown"},
    {AVERROR(ETOOMANYREFS), "Too many references: cannot splice"},
    {AVERROR(ETIMEDOUT), "Connection timed out"},
    {AVERROR(ECONNREFUSED), "Connection refused"},
    {AVERROR(EHOSTDOWN), "Host is down"},
    {AVERROR(EHOSTUNREACH), "No route to host"},
    {AVERROR(EALREADY), "Operation already in progress"},
    {AVERROR(EINPROGRESS), "Operation now in progress"},
    {AVERROR(ESTALE), "Stale NFS file handle"},
    {AVERROR(EDQUOT), "Quota exceeded"},
    // FFmpeg's error tags.
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL,
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {AVERROR_INPUT_CHANGED,
     "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED,
     "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
#ifdef AVERROR_HTTP_TOO_MANY_REQUESTS
    {AVERROR_HTTP_TOO_MANY_REQUESTS, "HTTP or RTSP error: too many requests(429)"},
#endif
    {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},
    // The C run-time's errors.
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(ESRCH), "No such process"},
    {AVERROR(EIO), "I/O error"},
    {AVERROR(ENXIO), "No such device or address"},
    {AVERROR(E2BIG), "Argument list too long"},
    {AVERROR(ENOEXEC), "Exec format error"},
    {AVERROR(ECHILD), "No child processes"},
    {AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
    {AVERROR(ENOMEM), "Not enough space / Out of memory"},
    {AVERROR(EBUSY), "Device or resource busy"},
    {AVERROR(EEXIST), "File exists"},
    {AVERROR(EXDEV), "Cross-device link"},
    {AVERROR(ENODEV), "No such device"},
    {AVERROR(ENOTDIR), "Not a directory"},
    {AVERROR(EISDIR), "Is a directory"},
    {AVERROR(ENFILE), "Too many open files in system / File table overflow"},
    {AVERROR(ENOTTY), "Inappropriate I/O control operation / Not a typewriter"},
    {AVERROR(EFBIG), "File too large"},
    {AVERROR(ENOSPC), "No space left on device"},
    {AVERROR(ESPIPE), "Illegal seek"},
    {AVERROR(EROFS), "Read-only file system"},
    {AVERROR(EMLINK), "Too many links"},
    {AVERROR(EPIPE), "Broken pipe"},
    {AVERROR(EDOM), "Math argument out of domain of func"},
    {AVERROR(ERANGE), "Math result not representable"},
    {AVERROR(EDEADLK), "Resource deadlock avoided"},
    {AVERROR(ENOLCK), "No locks available"},
    {AVERROR(ENOSYS), "Function not implemented"},
    {AVERROR(EPROTO), "Protocol error"},
    {AVERROR(EOVERFLOW), "Value too large for defined data type"},
    {AVERROR(EILSEQ), "Illegal byte sequence"},
    {AVERROR(ECANCELED), "Operation Canceled"},
    {AVERROR(EOWNERDEAD), "Owner died"},
};
// Calculated beside the table because sizeof needs the complete array type, which the header's
// declaration does not give.
const size_t FFmpegErrorTableCount = sizeof(FFmpegErrorTable) / sizeof(FFmpegErrorTable[0]);

// On Linux AVERROR(ENOENT) is -2, so name "a.mp4" with code -2 gives "a.mp4: No such file or
// directory". A code without a row, such as -9999, gives "Error number -9999 occurred"; 0 has no
// row either.
String FFmpegErrorText(const String& name, int32_t code) {
  String text;
  bool found = false;
  for (size_t i = 0; i < FFmpegErrorTableCount; ++i) {
    if (FFmpegErrorTable[i].Code == code) {
      text = Utf8ToUnicode(std::string(FFmpegErrorTable[i].Message));
      found = true;
      // Stopping here is what gives the earlier row precedence when two rows carry the same
      // number.
      break;
    }
  }
  if (!found) text = u"Error number " + IntToStr(code) + u" occurred";
  if (name.empty()) return text;
  return name + u": " + text;
}

namespace {

// A message arrives in pieces (one av_log call each) until its line end.
thread_local std::string PendingLogLine;
// Level of the first piece of the pending line. The starting value is not used for a decision,
// because a piece sets the level before a line can be completed.
thread_local int PendingLogLevel = AV_LOG_QUIET;
// UTF-8, one per thread: a message logged on another thread is not seen by the thread that calls
// TakeFFmpegErrorMessage. A later error line replaces an earlier one.
thread_local std::string LastErrorMessage;

// Below this level (verbose, debug, trace) FFmpeg's messages are noise.
constexpr int RoutedLogLevel = AV_LOG_INFO;

// FFmpeg may call this from several threads at once; the thread-local buffers keep their pieces
// apart without a lock. An error sent as "a " and then "b\n" waits after the first call and is
// logged as "ffmpeg: a b" after the second.
void RouteLogLine(void*, int level, const char* format, va_list args) {
  // A C callback: nothing may leave it.
  try {
    // FFmpeg's levels grow as importance falls: error is 16, info 32, verbose 40. So verbose is
    // dropped and info passes.
    if (level > RoutedLogLevel || !format) return;
    char piece[1024];
    va_list copy;
    // Formatting consumes a va_list, so it works on a copy and the caller's args stay as they
    // were.
    va_copy(copy, args);
    const int n = std::vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    // A negative result means formatting failed; cast to size_t it would become a huge length.
    if (n < 0) return;
    if (PendingLogLine.empty()) PendingLogLevel = level;
    // vsnprintf returns the full length even when it had to cut the text. For 1500 characters the
    // buffer holds 1023 and the terminator, and min picks 1023, so append does not read past the
    // array.
    PendingLogLine.append(piece, std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1));
    // The empty test comes first because back() on an empty string is undefined.
    if (PendingLogLine.empty() || PendingLogLine.back() != '\n') return;
    PendingLogLine.pop_back();
    // A message that is only a line end makes no log entry.
    if (!PendingLogLine.empty()) {
      // The comparison also takes in fatal and panic, whose values lie below error's.
      if (PendingLogLevel <= AV_LOG_ERROR) LastErrorMessage = PendingLogLine;
      GetDebugLog()->Add(u"ffmpeg: " + Utf8ToUnicode(PendingLogLine));
    }
    // The empty buffer tells the next piece that it starts a line and sets the level.
    PendingLogLine.clear();
  } catch (...) {
  }
}

// Set once the callback has been installed.
std::atomic<bool> LogRouted{false};

}  // namespace

void RouteFFmpegLogToDebugLog() {
  // The null test has to come first: a call made before avutil is bound then leaves the flag
  // unset, and a later call can still install the callback. exchange returns the old value, so of
  // several simultaneous callers one proceeds.
  if (!ff::av_log_set_callback || LogRouted.exchange(true)) return;
  ff::av_log_set_callback(RouteLogLine);
}

// Replaces what the calling thread's log lines left there; an empty text amounts to clearing it.
void SetFFmpegErrorMessage(const String& text) { LastErrorMessage = UnicodeToUtf8(text); }

// Reading also clears, so one reason is not reported again for a later failure. A caller can take
// and discard the message before an operation to get rid of an older one.
String TakeFFmpegErrorMessage() {
  String text = Utf8ToUnicode(LastErrorMessage);
  LastErrorMessage.clear();
  return text;
}

// Flags of 0 make av_dict_get compare whole keys without regard to case, so "title" finds an entry
// "TITLE", and the null previous entry starts the search at the beginning. An entry whose value is
// an empty string returns that empty string, not the default.
String GetMetadataTag(const AVDictionary* dictionary, const String& key, const String& defaultValue) {
  if (!ff::av_dict_get) return defaultValue;
  const std::string k = UnicodeToUtf8(key);
  const AVDictionaryEntry* entry = ff::av_dict_get(dictionary, k.c_str(), nullptr, 0);
  if (!entry || !entry->value) return defaultValue;
  // The text is converted into a new String, so the result does not depend on the dictionary's
  // lifetime.
  return Utf8ToUnicode(std::string(entry->value));
}
