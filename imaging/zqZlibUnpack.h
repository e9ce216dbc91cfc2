// Thin entry points for zlib's inflate functions and TInflator, which inflates
// a raw deflate stream from one TStream into another through zlib's call-back
// inflater with a 32 KB window.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "imaging/zqZLib.h"

// zlib's functions with the allocation callbacks placed in the record (unless
// it has its own) and the header's version and record size passed; each
// returns zlib's result unchanged.
int32_t ZInflateInit(z_stream& Stream);
int32_t ZInflateInit2(z_stream& Stream, int32_t WindowBits);
int32_t ZInflateBackInit(z_stream& Stream, int32_t WindowBits, uint8_t* Window);
int32_t ZInflateBack(z_stream& Stream, in_func In, void* InDesc, out_func Out, void* OutDesc);
int32_t ZInflateBackEnd(z_stream& Stream);
int32_t ZInflate(z_stream& Stream, int32_t Flush);
int32_t ZInflateEnd(z_stream& Stream);
int32_t ZInflateReset(z_stream& Stream);

class TInflator : public TRefObject {
 public:
  // Size of the input buffer and of the window (the output buffer).
  static constexpr int32_t BufferSize = 32768;

  z_stream Stream{};
  TStream* Source = nullptr;  // not owned
  TStream* Dest = nullptr;    // not owned
  // Called after each block read or written.
  std::function<void(TInflator*)> OnProgress;
  std::vector<uint8_t> InBuf, OutBuf;

  // Inflates the raw deflate data at Source's position into Dest at its
  // position. Raises EZDecompressionError ("buffer error" for truncated input
  // or a failing write, "data error" for corrupt data); an exception of a
  // stream or of OnProgress passes through unchanged. The source may be read
  // up to one buffer beyond the compressed data; its position is not set back.
  void Inflate(TStream* ASource, TStream* ADest);

 private:
  static unsigned InFunc(void* Desc, z_const unsigned char** Buf);
  static int OutFunc(void* Desc, unsigned char* Buf, unsigned Len);
  std::exception_ptr Failure_;
};
