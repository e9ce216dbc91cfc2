// Character coverage of faces and the installed family names. A
// TFontUnicodeChars is a sparse set of code points in pages of 256; a page
// that is completely covered is the one shared full page. Coverage comes from
// the fontconfig character set of the face that a font resolves to, and the
// family list from fontconfig's font list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "imaging/tqColors.h"

// The 256-bit page of a coverage set (not the growable bit array of the
// core library that bears the same class name).
namespace fontcoverage {

class TBitSet : public TRefObject {
 public:
  virtual bool Contains(uint32_t Index) const { return (Bits[Index >> 5 & 7] >> (Index & 31)) & 1; }
  void SetBits(uint32_t Lo, uint32_t Hi);
  uint32_t Bits[8] = {};
};

class TFullBitSet : public TBitSet {
 public:
  TFullBitSet();
  bool Contains(uint32_t) const override { return true; }
};

// The shared full page (lives for the process).
TFullBitSet* FullPage();

}  // namespace fontcoverage

class TFontUnicodeChars : public TRefObject {
 public:
  // Adds first..last inclusive.
  void SetRange(uint32_t First, uint32_t Last);
  void SetPageRange(uint32_t Page, uint32_t Lo, uint32_t Hi);
  bool Contains(uint32_t CodePoint) const;

  std::vector<fontcoverage::TBitSet*> Pages;  // one reference each; nil = empty
  int32_t Capacity() const { return int32_t(Pages.size()); }

 protected:
  void Cleanup() override;
};

// The coverage function of the font replacer: fills Set with the code points
// of the face Font resolves to (with its style); false when there is none.
// The default character and glyph are part of the shared signature and not
// used.
bool FcFontCharacters(const TFontParams& Font, TFontUnicodeChars* Set, uint32_t DefaultChar,
                      uint32_t DefaultGlyph);

// Installed families: with MergeStandardFaces a family's regular, bold and
// italic faces appear once under the family name, and other weights and
// widths under their own family names. Sorted, unique, appended to List.
void EnumSystemFontFamilies(TStringList* List, bool MergeStandardFaces);
// A usable name: below 32 characters, trailing characters below code 33
// removed; otherwise empty.
String GetLocalizedName(const String& Name);
// Sorts and keeps the first of each run of exactly equal entries.
void SortUnique(TStringList* List);
int32_t IndexOfFrom(TStringList* List, int32_t Start, const String& Text);
