// Icons as images of a requested size: ICO/CUR files (TIcoFile), icon groups
// of resource sources (TResIconGroup) and the process-wide icon service
// (TIconUtils, by default TDefIconUtils over the program's icon package),
// through which controls ask for icons by name or for a path.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/stores/tqResUtils.h"
#include "imaging/tqImage.h"

// ICO directory entry, 16 bytes as stored.
struct TIcoDirEntry {
  uint8_t Width = 0;   // 0 means 256
  uint8_t Height = 0;  // 0 means 256
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;    // hot-spot x of a cursor
  uint16_t BitCount = 0;  // hot-spot y of a cursor
  uint32_t BytesInRes = 0;
  uint32_t ImageOffset = 0;  // from the start of the ICO data
};

class TIcoFile : public TRefObject {
 public:
  // Reads the header and directory at the stream's position. A header that
  // is not an icon or cursor leaves Count at 0; a directory cut off by the
  // end of the stream raises the stream's read error.
  TIcoFile(TStream* AStream, bool TakeOwnership, const String& AName = String());

  String Name;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  int64_t Start = 0;
  bool IsCursor = false;
  int32_t Count = 0;
  std::vector<TIcoDirEntry> Entries;

  // The entry's image (PNG or icon bitmap); nil for another index or an
  // image that does not read. The caller frees it.
  TImage* LoadImage(int32_t Index);
  // The best image for the size (see the selection rules); with halving, a
  // halved level of a much larger image. Nil for an empty directory.
  TImage* GetImage(int32_t Width, int32_t Height, bool AllowHalving);

 protected:
  void Cleanup() override;
};

class TIconDirEntry : public TRefObject {
 public:
  uint8_t Width = 0, Height = 0, ColorCount = 0, Reserved = 0;
  uint16_t Planes = 0, BitCount = 0;
  uint32_t BytesInRes = 0;
  uint16_t ID = 0;
  int32_t SizeX() const { return Width ? Width : 256; }
  int32_t SizeY() const { return Height ? Height : 256; }
};

using TIconDirEntryArray = std::vector<TIconDirEntry*>;

class TResIconGroup : public TRefObject {
 public:
  TResIconGroup(TResSource* ASource, bool AOwnsSource);

  TResSource* Source = nullptr;
  bool OwnsSource = false;
  TIconDirEntryArray Entries;  // owned
  int32_t Count = 0;

  // Reads the group directory of that name; false (no entries) unless it
  // is well formed and ends exactly with its last entry.
  bool Load(const String& Name);
  TImage* LoadImage(int32_t Index);
  TImage* ChooseImage(int32_t Width, int32_t Height);

 protected:
  void Cleanup() override;

 private:
  void ClearEntries();
};

enum : int32_t {
  siNone = 0,
  siError = 1,
  siWarning = 2,
  siQuestion = 3,
  siInformation = 4,
  siFile = 5,
  siFolder = 6,
};

class TIconUtils : public TRefObject {
 public:
  virtual String GetStockIconName(int32_t Kind);
  virtual String GetIconNameForFile(const String& Path);
  virtual bool GetIconName(const String& Path, String& Name);
  virtual bool GetIconNames(const String& Path, String& Name, String& SecondName);
  virtual String GetDefaultIconName();
  // A new image (caller frees) or nil.
  virtual TImage* GetIconImageByName(const String& Name, int32_t Width, int32_t Height);
};

class TDefIconUtils : public TIconUtils {
 public:
  TTqResSource* Source = nullptr;  // the icon package, opened on first use

  String GetStockIconName(int32_t Kind) override;
  String GetIconNameForFile(const String& Path) override;
  bool GetIconName(const String& Path, String& Name) override;
  bool GetIconNames(const String& Path, String& Name, String& SecondName) override;
  String GetDefaultIconName() override;
  TImage* GetIconImageByName(const String& Name, int32_t Width, int32_t Height) override;

 protected:
  void Cleanup() override;

 private:
  bool Tried_ = false;
  bool OpenPackage();
};

// The screen's horizontal pixels per inch, filled by the platform layer;
// without it the screen counts as 96.
using TScreenPixelsPerInchFunc = int32_t (*)();
extern TScreenPixelsPerInchFunc ScreenPixelsPerInchHook;

// The service (a TDefIconUtils made on first use); nil once the process is
// ending. The service stays the module's: callers do not free it.
TIconUtils* GetIconUtils();
// Releases the current service and installs the given one (its reference is
// taken over; nil allowed).
void SetIconUtils(TIconUtils* Service);

struct TIconImage {
  TImage* Image = nullptr;  // the caller frees it
  int32_t Width = 0;
  int32_t Height = 0;
};

// Width below 1: 32 px at the screen's density; height below 1: the width.
// With Resize the image is resampled to exactly the size asked for.
TImage* GetIconBitmap(const String& Name, bool Resize, int32_t Width, int32_t Height);
TIconImage GetIconImage(const String& Name, int32_t Width, int32_t Height);
TImage* GetIconBitmapForPath(const String& Path, int32_t Width, int32_t Height);
