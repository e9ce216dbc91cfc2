// A stream between a HEIF file and a demuxer that hides the clean-aperture
// crop: every "clap" box directly inside the item-property container
// (meta / iprp / ipco) reads as type "clA0", which demuxers ignore, so the
// whole coded picture is shown. Everything else passes through unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "core/io/tqStream.h"

// Box types as 32-bit big-endian numbers.
inline constexpr uint32_t HeifBoxMeta = 0x6D657461;
inline constexpr uint32_t HeifBoxIprp = 0x69707270;
inline constexpr uint32_t HeifBoxIpco = 0x6970636F;
inline constexpr uint32_t HeifBoxClap = 0x636C6170;
inline constexpr uint32_t HeifBoxIrot = 0x69726F74;

// Finds the first box of Type among the boxes in [Start, End) of Stream;
// on success the stream stands at its payload and BoxEnd is its end. A
// malformed header or a short read fails the search.
bool HeifFindBox(TStream* Stream, int64_t Start, int64_t End, uint32_t Type, int64_t& BoxEnd);

class THeifClapProxyStream : public TStream {
 public:
  // Scans Inner (position restored) when it is set and FileName is HEIF.
  THeifClapProxyStream(TStream* AInner, const String& FileName, bool AOwnsInner);

  TStream* Inner = nullptr;
  bool OwnsInner = false;
  // Absolute offsets of the type field of each "clap" box, in file order.
  std::vector<int64_t> ClapOffsets;

  int64_t GetPosition() override;
  void SetPosition(int64_t Position) override;
  int64_t GetSize() override;
  void SetSize(int64_t Size) override;
  int32_t ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;
  int32_t WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;

 protected:
  void Cleanup() override;

 private:
  void Scan();
};

// Nil for a nil stream, else a new proxy.
THeifClapProxyStream* CreateClapProxy(TStream* Inner, const String& FileName, bool OwnsInner);
// ".heic" or ".heif", ignoring case.
bool IsHeifFileName(const String& FileName);
