// Drops from other programs onto our windows: the XDND protocol, version 5,
// on the target's side. A window with a handler says so on its X window
// (XdndAware); the source's enter, position, leave and drop messages reach
// the handler, whose answer (an effect word) goes back as the status and, at
// the drop, as the finish message. The data comes through the XdndSelection
// selection, with the bounds and waits of HostSelection.
//
// Headless, and for tests, HostInjectDrop drives a handler directly.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/window/HostWindow.h"

// The effect word: copy 1, move 2, link 4.
inline constexpr std::uint32_t HostDropCopy = 1, HostDropMove = 2, HostDropLink = 4;

// What the source offers during one drag.
class HostDragOffer {
 public:
  virtual ~HostDragOffer() = default;
  // The MIME types (or other target names) in the source's order.
  virtual std::vector<std::string> Types() = 0;
  // One type's data; false when the source does not give it.
  virtual bool Fetch(const std::string& Type, std::string& Data) = 0;
};

// An offer whose data is known (a test's drop, a finished transfer).
class HostFixedDragOffer : public HostDragOffer {
 public:
  explicit HostFixedDragOffer(std::vector<std::pair<std::string, std::string>> Data) : Data_(std::move(Data)) {}
  std::vector<std::string> Types() override;
  bool Fetch(const std::string& Type, std::string& Data) override;

 private:
  std::vector<std::pair<std::string, std::string>> Data_;
};

enum class HostDropPhase { Enter, Over, Leave, Drop };

struct HostDropEvent {
  HostDropPhase Phase = HostDropPhase::Enter;
  std::shared_ptr<HostDragOffer> Offer;  // none at Leave
  // The key state byte: bit 0 the logo key, 1 Shift, 2 Alt, 3 Ctrl, 4 to 6
  // the left, right and middle buttons (the pointer's state now).
  std::uint8_t Keys = 0;
  std::int32_t X = 0, Y = 0;  // the pointer on the screen
  std::uint32_t Allowed = 0;  // the effects the source allows
};

// Answers the effect word the drop would take (0: refused); at Leave the
// answer is not used.
using HostDropHandler = std::function<std::uint32_t(const HostDropEvent& Event)>;

// Registers (or replaces) the window's handler; false for an unknown window.
bool HostRegisterDropTarget(HWND Window, HostDropHandler Handler);
void HostRevokeDropTarget(HWND Window);
bool HostIsDropTarget(HWND Window);
// Calls the window's handler as a drop would; its answer, 0 without one.
std::uint32_t HostInjectDrop(HWND Window, const HostDropEvent& Event);

// The key state byte of an X modifier mask.
std::uint8_t HostDropKeysOfMask(unsigned int Mask);
