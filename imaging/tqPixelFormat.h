// Pixel formats and pixel converters. A pixel format is a shared, never-freed
// object named by a short text that lists its channels from the most
// significant down with their widths ("A8R8G8B8" is blue, green, red, alpha in
// memory; lower-case colour letters mark premultiplied colour). A converter
// turns a run of pixels of one format into the same run of another; each is
// made once per pair, cached on the source format and shared by all threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"

class TPixelFormat : public TRefObject {
 public:
  std::string Name;  // UTF-8
  bool HasColor = false;
  bool HasGrey = false;
  bool HasAlpha = false;
  bool Premultiplied = false;
  bool HasBitChannels = false;
  int32_t BytesPerPixel = 0;  // (BitsPerPixel - 1) div 8 + 1
  int32_t BitsPerPixel = 0;
};

// Converts Count pixels read from Source at byte SourceIndex into Dest from
// element DestIndex (an element is one item of the destination's type). The
// caller picks the entry point by the destination's bytes per pixel: 1, 2, 3,
// 4 or 8; any other size uses ConvertRow8 with a byte index.
class TPixelConverter : public TRefObject {
 public:
  virtual void ConvertRow8(uint8_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                           int32_t Count) = 0;
  virtual void ConvertRow16(uint16_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                            int32_t Count) = 0;
  virtual void ConvertRow24(TFColor* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                            int32_t Count) = 0;
  virtual void ConvertRow32(uint32_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                            int32_t Count) = 0;
  virtual void ConvertRow64(uint64_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                            int32_t Count) = 0;
  // Count pixels from the source address to the destination address.
  virtual void ConvertPixels(void* Dest, const void* Source, int32_t Count) = 0;
};

// Global hooks. The results are shared: callers never free them. Both hold the
// system's implementation from the start (constant-initialised), so no
// start-up order matters.
using TPixelFormatFactoryFunc = TPixelFormat* (*)(const String& Name);
using TPixelConverterFactoryFunc = TPixelConverter* (*)(TPixelFormat* Target, TPixelFormat* Source);
extern TPixelFormatFactoryFunc PixelFormatFactory;
extern TPixelConverterFactoryFunc PixelConverterFactory;

// The format of that name through PixelFormatFactory.
TPixelFormat* GetPixelFormat(const String& Name);
// The converter for the pair through PixelConverterFactory; nil when either
// format is nil.
TPixelConverter* GetConverter(TPixelFormat* Target, TPixelFormat* Source);

// Creates the thirteen standard formats through PixelFormatFactory (done once,
// on first use of any of them).
void CreateStandardPixelFormats();

// The standard formats.
TPixelFormat* pfY8();
TPixelFormat* pfA8();
TPixelFormat* pfY16();
TPixelFormat* pfR8G8B8();
TPixelFormat* pfA8R8G8B8();
TPixelFormat* pfA16R16G16B16();
TPixelFormat* pfB8G8R8();
TPixelFormat* pfA8B8G8R8();
TPixelFormat* pfB5G6R5();
TPixelFormat* pfB5G5R5X1();
TPixelFormat* pfX8B8G8R8();
TPixelFormat* pfA8r8g8b8();
TPixelFormat* pfA8b8g8r8();
