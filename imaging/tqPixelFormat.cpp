/*
 * Forwards format and converter lookups to two replaceable hooks and keeps the standard formats in
 * one static record. CreateStandardPixelFormats fills that record by name through
 * PixelFormatFactory, and the pf functions read it after calling InitSysPixelFormat. Replacing the
 * hook later does not change the stored pointers until the record is filled again.
 */
#include "imaging/tqPixelFormat.h"

#include "imaging/SysPixelFormat.h"

TPixelFormatFactoryFunc PixelFormatFactory = PixelFormatByName;
TPixelConverterFactoryFunc PixelConverterFactory = GetPixelConverter;

namespace {

struct TStandardFormats {
  TPixelFormat* Y8 = nullptr;
  TPixelFormat* A8 = nullptr;
  TPixelFormat* Y16 = nullptr;
  TPixelFormat* R8G8B8 = nullptr;
  TPixelFormat* A8R8G8B8 = nullptr;
  TPixelFormat* A16R16G16B16 = nullptr;
  TPixelFormat* B8G8R8 = nullptr;
  TPixelFormat* A8B8G8R8 = nullptr;
  TPixelFormat* B5G6R5 = nullptr;
  TPixelFormat* B5G5R5X1 = nullptr;
  TPixelFormat* X8B8G8R8 = nullptr;
  TPixelFormat* A8r8g8b8 = nullptr;
  TPixelFormat* A8b8g8r8 = nullptr;
};

// Being local to the function, the record is ready for the first caller, even one that runs during
// static initialisation of another file.
TStandardFormats& Std() {
  static TStandardFormats formats;
  return formats;
}

// The initialisation call has to come before the read, since the fields start out null.
const TStandardFormats& ReadyStd() {
  InitSysPixelFormat();
  return Std();
}

}  // namespace

TPixelFormat* GetPixelFormat(const String& Name) { return PixelFormatFactory ? PixelFormatFactory(Name) : nullptr; }

// A cleared hook gives nil, just like a missing format.
TPixelConverter* GetConverter(TPixelFormat* Target, TPixelFormat* Source) {
  if (!Target || !Source || !PixelConverterFactory) return nullptr;
  return PixelConverterFactory(Target, Source);
}

// Uses Std() and not ReadyStd(), so filling the record does not itself call InitSysPixelFormat.
void CreateStandardPixelFormats() {
  TStandardFormats& s = Std();
  s.Y8 = GetPixelFormat(u"Y8");
  s.A8 = GetPixelFormat(u"A8");
  s.Y16 = GetPixelFormat(u"Y16");
  s.R8G8B8 = GetPixelFormat(u"R8G8B8");
  s.A8R8G8B8 = GetPixelFormat(u"A8R8G8B8");
  s.A16R16G16B16 = GetPixelFormat(u"A16R16G16B16");
  s.B8G8R8 = GetPixelFormat(u"B8G8R8");
  s.A8B8G8R8 = GetPixelFormat(u"A8B8G8R8");
  s.B5G6R5 = GetPixelFormat(u"B5G6R5");
  s.B5G5R5X1 = GetPixelFormat(u"B5G5R5X1");
  s.X8B8G8R8 = GetPixelFormat(u"X8B8G8R8");
  // Differs from "A8R8G8B8" above only in letter case, which marks premultiplied colour, so a
  // factory must compare names case-sensitively.
  s.A8r8g8b8 = GetPixelFormat(u"A8r8g8b8");
  s.A8b8g8r8 = GetPixelFormat(u"A8b8g8r8");
}

TPixelFormat* pfY8() { return ReadyStd().Y8; }
TPixelFormat* pfA8() { return ReadyStd().A8; }
TPixelFormat* pfY16() { return ReadyStd().Y16; }
TPixelFormat* pfR8G8B8() { return ReadyStd().R8G8B8; }
TPixelFormat* pfA8R8G8B8() { return ReadyStd().A8R8G8B8; }
TPixelFormat* pfA16R16G16B16() { return ReadyStd().A16R16G16B16; }
TPixelFormat* pfB8G8R8() { return ReadyStd().B8G8R8; }
TPixelFormat* pfA8B8G8R8() { return ReadyStd().A8B8G8R8; }
TPixelFormat* pfB5G6R5() { return ReadyStd().B5G6R5; }
TPixelFormat* pfB5G5R5X1() { return ReadyStd().B5G5R5X1; }
TPixelFormat* pfX8B8G8R8() { return ReadyStd().X8B8G8R8; }
TPixelFormat* pfA8r8g8b8() { return ReadyStd().A8r8g8b8; }
TPixelFormat* pfA8b8g8r8() { return ReadyStd().A8b8g8r8; }
