/*
 * Finds the orientation code of an image and turns it into a transform for the decoded picture.
 * The installed callbacks reach OnImageLoad, which gets the code from GetImageOrientation and
 * passes it to TransformFor. A folder information entry wins over the image's metadata, and an
 * atomic switch turns each of the two sources off. Separate mutexes guard the folder files and the
 * replaceable HEIF reader, since loads may run on several threads.
 */
#include "projects/RotationsLib2.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "stills/FFMpegStillImage.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/project/JpegExif.h"

const char16_t* const FolderInfoFileName = u"TesmarFolderInfo2.ini";
const char16_t* const OldFolderInfoFileName = u"TesmarFolderInfo.ini";

namespace {

// "No entry" in a folder information file.
constexpr int32_t NoFolderEntry = -1;

std::atomic<bool> FolderInfoOn{true};
std::atomic<bool> MetadataOn{true};

// Serialises the reading of folder information files: loaders of several
// threads may ask for images of the same folder at once. Made at start-up,
// released at shutdown; a first use before start-up makes it too.
std::mutex SlotLock;
// Callers must hold SlotLock while they use the returned reference.
std::shared_ptr<std::mutex>& FolderLockSlot() {
  static std::shared_ptr<std::mutex> lock;
  return lock;
}
std::shared_ptr<std::mutex> FolderLock() {
  std::lock_guard<std::mutex> g(SlotLock);
  auto& slot = FolderLockSlot();
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::mutex ReaderLock;
THeifRotationReader& HeifReaderSlot() {
  static THeifRotationReader reader;
  return reader;
}

int32_t ReadHeifDegrees(const String& fileName) {
  THeifRotationReader reader;
  {
    // The reader is copied under the lock but called outside it, so a slow file does not block
    // other threads or SetHeifRotationReader. A replacement reader must therefore cope with
    // parallel calls.
    std::lock_guard<std::mutex> g(ReaderLock);
    reader = HeifReaderSlot();
  }
  return reader ? reader(fileName) : ReadHeifFileRotation(fileName, false);
}

bool IsKnownCode(int32_t code) {
  return code == OrientationUpright || code == OrientationHalfTurn || code == OrientationTurnClockwise ||
         code == OrientationTurnCounterClockwise;
}

// The folder's entry for the image, NoFolderEntry when there is none.
int32_t ReadFolderEntry(const String& fileName) {
  const String folder = ExtractFilePath(fileName, true);
  String info = folder + FolderInfoFileName;
  // The old file is tried only when the new one does not exist. A new file without an entry for
  // this image, or one that fails to load, does not lead back to the old one.
  if (!FileExists(info)) {
    info = folder + OldFolderInfoFileName;
    if (!FileExists(info)) return NoFolderEntry;
  }
  // The shared pointer is declared before the guard, so the mutex is unlocked before this
  // reference to it is dropped. One mutex serves all folders.
  std::shared_ptr<std::mutex> lock = FolderLock();
  std::lock_guard<std::mutex> g(*lock);
  TIniFile document;
  if (!document.LoadFromFile(info)) return NoFolderEntry;
  return TIniFile::ReadInteger(&document, FolderInfoSectionName(fileName), u"RotationAngle", NoFolderEntry);
}

// Degrees count clockwise, so 270 is a counter-clockwise quarter turn. Values that are not exactly
// 90, 180 or 270 give upright, negative ones included.
int32_t CodeOfHeifDegrees(int32_t degrees) {
  if (degrees < 90) return OrientationUpright;
  switch (degrees) {
    case 90: return OrientationTurnClockwise;
    case 180: return OrientationHalfTurn;
    case 270: return OrientationTurnCounterClockwise;
    default: return OrientationUpright;
  }
}

}  // namespace

// Square brackets delimit section headers in an ini file, so a name holding them could not be
// found as it stands: "[Trip] 1.JPG" is looked up as "<trip> 1.jpg".
String FolderInfoSectionName(const String& fileName) {
  String name = LowerCase(ExtractFileName(fileName));
  for (char16_t& c : name) {
    if (c == u'[') c = u'<';
    else if (c == u']') c = u'>';
  }
  return name;
}

int32_t GetImageOrientation(const String& fileName, int32_t& value) {
  value = OrientationUpright;
  if (fileName.empty()) return value;
  if (FolderInfoOn.load()) {
    const int32_t entry = ReadFolderEntry(fileName);
    if (entry != NoFolderEntry) {
      // Any entry ends the search, even an unknown code such as 5. An entry of 1 thus keeps a
      // picture upright although its EXIF code says 6.
      value = IsKnownCode(entry) ? entry : OrientationUpright;
      return value;
    }
  }
  if (!MetadataOn.load()) return value;
  const String ext = LowerCase(ExtractFileExt(fileName));
  if (ext == u".jpg" || ext == u".jpe" || ext == u".jpeg" || ext == u".jfif") {
    TExif exif;
    exif.LoadFromFile(fileName);  // never raises; no EXIF leaves 0
    const int32_t code = exif.Orientation;
    value = code == OrientationHalfTurn || code == OrientationTurnClockwise || code == OrientationTurnCounterClockwise
                ? code
                : OrientationUpright;
  } else if (ext == u".heic" || ext == u".heif" || ext == u".avif") {
    value = CodeOfHeifDegrees(ReadHeifDegrees(fileName));
  }
  if (value < 1) value = OrientationUpright;
  return value;
}

int32_t GetImageOrientation(const String& fileName) {
  int32_t value = OrientationUpright;
  return GetImageOrientation(fileName, value);
}

void SetFolderInfoOrientation(bool on) { FolderInfoOn.store(on); }
void SetMetadataOrientation(bool on) { MetadataOn.store(on); }

void SetHeifRotationReader(THeifRotationReader reader) {
  std::lock_guard<std::mutex> g(ReaderLock);
  HeifReaderSlot() = std::move(reader);
}

TPostProcessFunc TRotationCallbackClass::TransformFor(int32_t code, TImageParams& params) {
  switch (code) {
    case OrientationHalfTurn: return ImageRotate180;
    case OrientationTurnClockwise:
      // The decoder works before the turn, so the requested sides are swapped: a request of 400 x
      // 300 is decoded for 300 x 400 and fits again once turned. A second call on the same params
      // would swap them back.
      std::swap(params.Size.Width, params.Size.Height);
      return ImageRotateCW;
    case OrientationTurnCounterClockwise:
      std::swap(params.Size.Width, params.Size.Height);
      return ImageRotateCCW;
    default: return nullptr;
  }
}

TPostProcessFunc TRotationCallbackClass::OnImageLoad(TImageParams& params) {
  return TransformFor(GetImageOrientation(params.FileName), params);
}

// Both hooks are overwritten without keeping their former values, and Remove leaves them empty.
void TRotationCallbackClass::Install() {
  DefaultImageLoadCallback() = &TRotationCallbackClass::OnImageLoad;
  SourceOrientationCallback() = &TRotationCallbackClass::OnImageLoad;
}

void TRotationCallbackClass::Remove() {
  DefaultImageLoadCallback() = TImageLoadCallback();
  SourceOrientationCallback() = TImageLoadCallback();
}

void InitRotationsUnit() {
  FolderLock();
  TRotationCallbackClass::Install();
}

void DoneRotationsUnit() {
  // The callbacks go first, so that new loads stop coming here before the lock is dropped. A later
  // call would simply make a new mutex.
  TRotationCallbackClass::Remove();
  std::lock_guard<std::mutex> g(SlotLock);
  FolderLockSlot().reset();  // readers still inside hold their own reference
}
