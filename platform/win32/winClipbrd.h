// The system's clipboard: content held as formats named by their MIME types
// in a store, the in-process one when no window system serves it. Text is
// "text/plain;charset=utf-8", pictures "image/bmp" (a DIB behind the 14-byte
// file header; ours also as "image/png", and a picture offered only as PNG
// is read through the PNG reader), rich text "text/rtf" and HTML
// "text/html" as raw bytes.
// Writes made while the clipboard is open replace the whole content at the
// last Close, so a copy is one change.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/FastDIB.h"
#include "platform/tqClipbrd.h"
#include "platform/win32/winApplication.h"

inline constexpr const char* kClipTextFormat = "text/plain;charset=utf-8";
inline constexpr const char* kClipBmpFormat = "image/bmp";
inline constexpr const char* kClipPngFormat = "image/png";
inline constexpr const char* kClipRtfFormat = "text/rtf";
inline constexpr const char* kClipHtmlFormat = "text/html";

using TClipFormats = std::map<std::string, std::vector<uint8_t>>;

// Where the content lives; every call from the user-interface thread.
class TClipboardStore {
 public:
  virtual ~TClipboardStore() = default;
  // Replaces the whole content by ours.
  virtual void Set(const TClipFormats& formats) = 0;
  // One format's bytes as the owner gives them; false when it has none.
  virtual bool Get(const std::string& format, std::vector<uint8_t>& data) = 0;
  // Moves with every change of content, ours or another program's.
  virtual uint32_t Sequence() = 0;
};

// The process's own clipboard, for runs without a window system: a copy by
// the process, or by a test acting as another program (Set from any thread),
// bumps the sequence and tells the clipboard listeners.
class TInProcessClipboardStore : public TClipboardStore {
 public:
  void Set(const TClipFormats& formats) override;
  bool Get(const std::string& format, std::vector<uint8_t>& data) override;
  uint32_t Sequence() override;

 private:
  std::mutex Lock_;
  TClipFormats Formats_;
  uint32_t Sequence_ = 1;
};
TInProcessClipboardStore* InProcessClipboardStore();

// The X display's CLIPBOARD selection (host/window's selection code): our
// content is served from memory while we own it; another program's is read
// through the server with bounded waits; the sequence moves with every new
// owner.
class TSelectionClipboardStore : public TClipboardStore {
 public:
  void Set(const TClipFormats& formats) override;
  bool Get(const std::string& format, std::vector<uint8_t>& data) override;
  uint32_t Sequence() override;
};
TSelectionClipboardStore* SelectionClipboardStore();

class TClipboard : public TClipbrd {
 public:
  // The store is not owned.
  explicit TClipboard(TClipboardStore* store);

  // Nested: only the outermost Open and the last Close reach the store.
  bool Open();
  void Close();
  // Empties the content (at the last Close).
  void Clear();

  String GetText() override;
  void SetImage(TImage* image) override;
  TImage* GetImage() override;
  uint32_t GetSequenceNumber() override;
  bool TextStartsWith(const String& text, bool ignoreCase) override;
  bool GetFormatData(int32_t kind, std::string& data) override;

  int32_t OpenCount() const { return OpenCount_; }
  // How often the outermost Open ran.
  int32_t StoreOpens() const { return StoreOpens_; }

 protected:
  void PutText(const String& text) override;
  void Cleanup() override;

 private:
  void EmptyOnce();
  bool Read(const std::string& format, std::vector<uint8_t>& data);
  void Write(const std::string& format, std::vector<uint8_t> data);

  TClipboardStore* Store_;
  int32_t OpenCount_ = 0;
  int32_t StoreOpens_ = 0;
  bool Emptied_ = false;
  bool Dirty_ = false;
  TClipFormats Pending_;
  TRefPtr<TClipbrdNotifier> Notifier_;
};

// The header's size with its colour table or masks: 40 + 4 x 2^bitcount up
// to 8 bits, 52 for 16 or 32 bits with bit fields, else 40.
uint32_t DibHeaderSize(const TBitmapInfoHeader& header);
// The DIB as a clipboard block: header, table or masks, rows.
std::vector<uint8_t> DibToClipboard(TFastDIB* dib);
// A DIB read from a block another program gave: nil (and a log line) for
// anything but a whole, sane picture.
TFastDIB* DibFromClipboard(const uint8_t* data, size_t size);
// The same behind a BMP file header, and the header put before a block.
TFastDIB* DibFromBmpFile(const uint8_t* data, size_t size);
std::vector<uint8_t> BmpFileFromDib(const std::vector<uint8_t>& dib);
// The DIB as a PNG file: palette pictures with their table, others as
// 8-bit red, green, blue; empty for an empty DIB.
std::vector<uint8_t> PngFromDib(TFastDIB* dib);

// Makes the clipboard over the store and makes it Clipboard; a clipboard
// there already goes first. Without a store: the X selection on an X
// display, else the in-process store. Done hands our content to a running
// clipboard manager first.
void InitWinClipbrdUnit(TClipboardStore* store = nullptr);
void DoneWinClipbrdUnit();
