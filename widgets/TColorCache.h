// The most recently accepted colours of the colour dialog, most recent
// first, at most 16 and without duplicates. The colours are mirrored into a
// settings object the program gives (the section "ColorCache" of its
// options): a value "Count" and one value "Color<n>" per colour, each an
// unsigned 32-bit decimal number (blue in the lowest byte, alpha in the
// highest), so that they survive the program.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqColors.h"

class TColorCache : public TRefObject {
 public:
  // The most colours the cache keeps; a stored "Count" above it is cut.
  static constexpr int32_t kMaxColors = 16;

  TColorCache();

  // Binds the cache to a settings object (nil: unbinds, keeping the
  // colours). A bound store is read at once: "Count" (0 when missing or not
  // a number, at most kMaxColors) and "Color0".."Color<Count-1>". A value
  // that is not a colour number is left out and the later ones move up; the
  // store is then rewritten to what the cache holds.
  void AssignStore(TIniList* store);
  TIniList* Store() const { return Store_.get(); }

  int32_t Count() const { return Count_; }
  // Colour i; 0 outside 0..Count-1.
  TFColorA GetColor(int32_t i) const;
  // Only for 0 <= i < Count; the store's "Color<i>" follows.
  void SetColor(int32_t i, TFColorA color);
  // Shrinks (removing the dropped "Color<n>" values from the store) or grows
  // with entries 0; the store's "Count" follows.
  void SetCount(int32_t n);
  // One entry more (0); its index.
  int32_t Append();
  // Puts the colour first; an equal colour already listed moves up from its
  // place, else the oldest is dropped when the cache is full. True when the
  // colour was not listed yet.
  virtual bool AddColor(TFColorA color);

 protected:
  void Cleanup() override;

 private:
  int32_t Count_ = 0;
  std::vector<TFColorA> Colors_;
  TRefPtr<TIniList> Store_;
  bool OwnsStore_ = false;
};

// The process-wide cache (made on first use).
TColorCache* GetColorCache();
// Frees the process-wide cache (the unit's end); the next use makes another.
void DoneColorCache();
