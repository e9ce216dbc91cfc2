// Dropping files and text from other programs onto a form's window. The
// target is platform-neutral: it picks the drop effect from the keys held and
// the effects the source allows, asks its handlers, and reads files and text
// from the drag's data. The factory answers none until the system's unit
// (winOsDragDrop) puts its own in place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"
#include "platform/tqDropTargetSite.h"

// Drop effects, and sets of them as bit n for effect n.
enum : int32_t { deCopy = 0, deMove = 1, deLink = 2 };
using TDropEffects = uint8_t;
inline constexpr TDropEffects DropEffectSet(int32_t effect) { return TDropEffects(1u << effect); }
// The protocol's effect word: copy 1, move 2, link 4; other bits are dropped.
TDropEffects DropEffectsFromWord(uint32_t word);
uint32_t DropEffectToWord(int32_t effect);

// The key state: bit 0 the logo key, 1 Shift, 2 Alt, 3 Ctrl, 4 to 6 the left,
// right and middle buttons.
enum : uint8_t { dkShift = 2, dkAlt = 4, dkCtrl = 8, dkLeft = 16, dkRight = 32, dkMiddle = 64 };
// Ctrl alone copies, Alt alone or Ctrl with Shift links, else move, copy or
// link, the first allowed.
int32_t ChooseDropEffect(TDropEffects allowed, uint8_t keys);

enum TDragState : int32_t { dsNone = 0, dsEntering = 1, dsOver = 2, dsDropping = 3 };
// Data kinds of HasFormat.
enum : int32_t { dfFiles = 1, dfImage = 2, dfText = 3 };

// The data a drag carries, by MIME type, as the source offers it.
class TDragData : public TRefObject {
 public:
  virtual std::vector<std::string> Types() = 0;
  // False when the source does not give that type.
  virtual bool Get(const std::string& type, std::string& data) = 0;
  bool Has(const std::string& type);
};

// Dropped data given whole at once (a finished transfer, or a test).
class TFixedDragData : public TDragData {
 public:
  explicit TFixedDragData(std::map<std::string, std::string> data) : Data_(std::move(data)) {}
  std::vector<std::string> Types() override;
  bool Get(const std::string& type, std::string& data) override;

 private:
  std::map<std::string, std::string> Data_;
};

// The files a "text/uri-list" names: only file URIs of this machine (an empty
// host or "localhost"), percent-decoded; a URI with a bad escape, a zero byte
// a relative path or a name that is no UTF-8 is left out.
std::vector<String> FilesFromUriList(const std::string& list);
// Lines end at a zero character, CR or LF; CR LF and LF CR end one line; the
// text ends at its zero character; every line counts, empty ones too.
std::vector<String> SplitDroppedText(const String& text);

struct TDropPoint {
  int32_t X = 0, Y = 0;
};

class TDragDropTarget;
using TDragOverEvent = std::function<bool(TDragDropTarget* target, TDropPoint& screen, TDropPoint client,
                                          uint8_t keys, TDropEffects allowed, int32_t& effect)>;
using TDragLeaveEvent = std::function<void(TDragDropTarget* target)>;

class TDragDropTarget : public TRefObject {
 public:
  virtual void SetShowDragImage(bool show) { ShowDragImage_ = show; }
  virtual void SetAcceptedEffects(TDropEffects effects) { AcceptedEffects_ = effects; }
  // Removes the registration; the window that was registered.
  virtual HWND Unregister() = 0;
  virtual bool HasFormat(int32_t kind) = 0;
  // The dropped files (or lines of text); true when the data was read.
  virtual bool GetFiles(std::vector<String>& list) = 0;

  bool ShowDragImage() const { return ShowDragImage_; }
  TDropEffects AcceptedEffects() const { return AcceptedEffects_; }
  TDragState State() const { return State_; }

  TDragOverEvent OnDragOver;
  TDragOverEvent OnDrop;
  TDragLeaveEvent OnDragLeave;

 protected:
  void Cleanup() override;

  bool ShowDragImage_ = false;
  TDropEffects AcceptedEffects_ = 0;
  TDragState State_ = dsNone;
};


// A new target for the form (the caller owns the reference), nil when none.
using TCreateDragDropTarget = TDragDropTarget* (*)(TDropTargetSite* site);
extern TCreateDragDropTarget CreateDragDropTarget;
TDragDropTarget* CreateNoDragDropTarget(TDropTargetSite* site);

class TFormServices;
// A target for a window's form services through the factory: nil for
// services that are not a drop target's site (only drawn forms are).
TDragDropTarget* CreateFormDropTarget(TFormServices* services);
