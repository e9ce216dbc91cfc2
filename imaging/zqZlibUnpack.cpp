/*
 * Wraps zlib's inflate calls and drives its call-back inflater between two streams. Inflate sets
 * up the shared state and passes itself as the descriptor; zlib then calls InFunc for input and
 * OutFunc for output until the data ends or one of them stops it.
 */
#include "imaging/zqZlibUnpack.h"

#include <utility>

int32_t ZInflateInit(z_stream& Stream) {
  ZLibSetAllocators(Stream);
  return inflateInit(&Stream);
}

int32_t ZInflateInit2(z_stream& Stream, int32_t WindowBits) {
  ZLibSetAllocators(Stream);
  return inflateInit2(&Stream, WindowBits);
}

int32_t ZInflateBackInit(z_stream& Stream, int32_t WindowBits, uint8_t* Window) {
  ZLibSetAllocators(Stream);
  return inflateBackInit(&Stream, WindowBits, Window);
}

int32_t ZInflateBack(z_stream& Stream, in_func In, void* InDesc, out_func Out, void* OutDesc) {
  return inflateBack(&Stream, In, InDesc, Out, OutDesc);
}

int32_t ZInflateBackEnd(z_stream& Stream) { return inflateBackEnd(&Stream); }
int32_t ZInflate(z_stream& Stream, int32_t Flush) { return inflate(&Stream, Flush); }
int32_t ZInflateEnd(z_stream& Stream) { return inflateEnd(&Stream); }
int32_t ZInflateReset(z_stream& Stream) { return inflateReset(&Stream); }

// The call-backs run inside zlib, which is C: an exception must not cross it.
// It is kept, the call-back reports the end, and Inflate raises it afterwards.
unsigned TInflator::InFunc(void* Desc, z_const unsigned char** Buf) {
  auto* self = static_cast<TInflator*>(Desc);
  try {
    const int32_t n = self->Source->Read(self->InBuf.data(), BufferSize, BufferSize);
    *Buf = self->InBuf.data();
    if (self->OnProgress) self->OnProgress(self);
    // A count of 0 tells zlib that the input has ended, which it reports as a buffer error if the
    // deflate data is not complete.
    return n > 0 ? static_cast<unsigned>(n) : 0u;
  } catch (...) {
    self->Failure_ = std::current_exception();
    *Buf = nullptr;
    return 0;
  }
}

int TInflator::OutFunc(void* Desc, unsigned char* Buf, unsigned Len) {
  auto* self = static_cast<TInflator*>(Desc);
  try {
    const int32_t len = static_cast<int32_t>(Len);
    const int32_t written = self->Dest->Write(Buf, len, len);
    if (self->OnProgress) self->OnProgress(self);
    // A short write returns nonzero, which makes zlib stop with a buffer error.
    return written == len ? 0 : 1;
  } catch (...) {
    self->Failure_ = std::current_exception();
    return 1;
  }
}

void TInflator::Inflate(TStream* ASource, TStream* ADest) {
  Source = ASource;
  Dest = ADest;
  Failure_ = nullptr;
  InBuf.assign(BufferSize, 0);
  OutBuf.assign(BufferSize, 0);
  // A cleared record has no pending input, so zlib starts by asking InFunc for a block.
  Stream = z_stream{};
  auto release = [this] {
    InBuf = std::vector<uint8_t>();
    OutBuf = std::vector<uint8_t>();
  };
  // 15 window bits need 2^15 = 32768 bytes, exactly BufferSize. zlib uses OutBuf as its window, so
  // the buffer must stay in place until inflating is over.
  const int32_t init = ZInflateBackInit(Stream, 15, OutBuf.data());
  if (init != Z_OK) {
    release();
    CheckDecompressResult(init);
    CheckDecompressResult(Z_STREAM_ERROR);  // a positive result is no success here either
  }
  const int32_t r = ZInflateBack(Stream, InFunc, this, OutFunc, this);
  ZInflateBackEnd(Stream);
  release();
  // The kept exception goes first, since r would show only a buffer error for it. The exchange
  // also empties Failure_.
  if (Failure_) std::rethrow_exception(std::exchange(Failure_, nullptr));
  // CheckDecompressResult raises only for negative codes, so an unexpected positive one is turned
  // into Z_DATA_ERROR.
  if (r != Z_OK && r != Z_STREAM_END) CheckDecompressResult(r < 0 ? r : Z_DATA_ERROR);
}
