/*
 * Turns zlib result codes into texts and exceptions, and supplies the heap callbacks that the init
 * wrappers put into a stream record before calling zlib.
 */
#include "imaging/zqZLib.h"

#include <cstdlib>

std::string ZLibResultText(int32_t Code) {
  static const char* const kTexts[] = {"need dictionary", "stream end",          "",
                                       "file error",      "stream error",        "data error",
                                       "insufficient memory", "buffer error", "incompatible version"};
  // The table runs from code 2 downwards, so Z_DATA_ERROR (-3) gives index 5, "data error".
  const int32_t index = 2 - Code;
  if (index < 0 || index >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0])) return std::string();
  return kTexts[index];
}

int32_t CheckCompressResult(int32_t Code) {
  // Positive codes such as Z_STREAM_END are returned, so the caller must still tell them from
  // Z_OK.
  if (Code < 0) throw EZCompressionError(ZLibResultText(Code));
  return Code;
}

int32_t CheckDecompressResult(int32_t Code) {
  if (Code < 0) throw EZDecompressionError(ZLibResultText(Code));
  return Code;
}

const std::string& ZLibVersion() {
  static const std::string version = zlibVersion();
  return version;
}

voidpf ZLibAlloc(voidpf, uInt Items, uInt Size) {
  // Both factors are widened before the multiplication. A null result makes zlib report a memory
  // error.
  return std::malloc(static_cast<size_t>(Items) * static_cast<size_t>(Size));
}

void ZLibFree(voidpf, voidpf Block) { std::free(Block); }

void ZLibSetAllocators(z_stream& Stream) {
  // The fields are read here, so the record must be initialised before this call.
  if (!Stream.zalloc) Stream.zalloc = ZLibAlloc;
  if (!Stream.zfree) Stream.zfree = ZLibFree;
}

int32_t ZDeflateInit2(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits, int32_t MemLevel,
                      int32_t Strategy) {
  ZLibSetAllocators(Stream);
  return deflateInit2(&Stream, Level, Method, WindowBits, MemLevel, Strategy);
}

int32_t ZDeflate(z_stream& Stream, int32_t Flush) { return deflate(&Stream, Flush); }

int32_t ZDeflateEnd(z_stream& Stream) { return deflateEnd(&Stream); }
