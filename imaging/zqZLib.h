// The seam between the program and zlib: the exceptions of zlib failures, the
// result checks that raise them, the zlib version text, the allocation
// callbacks and thin deflate entry points. zlib's own names for these entry
// points are macros or functions of zlib.h, so ours carry a "Z" in front.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "core/base/zqExceptions.h"

// Base of zlib failures; the message is zlib's text for the failing result.
class EZLibError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
class EZCompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// zlib's text of a result: "need dictionary", "stream end", "" (0), "file
// error", "stream error", "data error", "insufficient memory", "buffer error",
// "incompatible version"; empty for any other code.
std::string ZLibResultText(int32_t Code);
// Raises EZCompressionError / EZDecompressionError with the code's text when
// the code is negative; otherwise returns it.
int32_t CheckCompressResult(int32_t Code);
int32_t CheckDecompressResult(int32_t Code);

// The version text of the zlib the program runs with (which is also the one
// it was built against: initialisation passes the header's own version and
// record size).
const std::string& ZLibVersion();

// Allocation callbacks for z_stream: Items * Size bytes from the program's
// heap, and their release.
voidpf ZLibAlloc(voidpf Opaque, uInt Items, uInt Size);
void ZLibFree(voidpf Opaque, voidpf Block);
// Puts ZLibAlloc and ZLibFree into the record unless it has callbacks of its
// own.
void ZLibSetAllocators(z_stream& Stream);

// deflateInit2 with the allocation callbacks placed; deflate; deflateEnd.
// Each returns zlib's result unchanged.
int32_t ZDeflateInit2(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits, int32_t MemLevel,
                      int32_t Strategy);
int32_t ZDeflate(z_stream& Stream, int32_t Flush);
int32_t ZDeflateEnd(z_stream& Stream);
