/*
 * Builds sparse sets of covered code points and lists installed family names, both from fontconfig
 * data. FcFontCharacters resolves a font to a face, walks the face's character set page by page
 * and passes each run of set bits to SetPageRange, which allocates pages on demand or shares the
 * one full page. EnumSystemFontFamilies groups the installed faces by family, trims names through
 * GetLocalizedName and removes duplicates with SortUnique. Both hold FontConfigLock while they
 * work on fontconfig objects.
 */
#include "text/fonts/tqFontCoverage.h"

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>

#include <algorithm>
#include <mutex>

#include "core/text/tqUnicode.h"
#include "text/fonts/ftFontFaces.h"

namespace fontcoverage {

// The test against 256 keeps the word index within 0..7 whatever hi is. Bit 70, for example, is
// bit 6 of word 2 (70 >> 5 = 2, 70 & 31 = 6).
void TBitSet::SetBits(uint32_t lo, uint32_t hi) {
  for (uint32_t i = lo; i <= hi && i < 256; ++i) Bits[i >> 5] |= 1u << (i & 31);
}

TFullBitSet::TFullBitSet() {
  for (uint32_t& w : Bits) w = 0xFFFFFFFFu;
}

TFullBitSet* FullPage() {
  // One reference held for the process; pages share it by reference count.
  static TFullBitSet* page = [] {
    auto* p = new TFullBitSet;
    p->SetName(u"FullPage");
    return p;
  }();
  return page;
}

}  // namespace fontcoverage

using fontcoverage::FullPage;
using fontcoverage::TBitSet;
using fontcoverage::TFullBitSet;

// Cuts the range at page borders: 0x1F0..0x310 becomes F0..FF of page 1, the whole of page 2 and
// 00..10 of page 3. Only the first and last page can be partial, so a page between them can use
// the shared full page.
void TFontUnicodeChars::SetRange(uint32_t first, uint32_t last) {
  if (last < first || last > 0x10FFFF) {
    if (first > 0x10FFFF) return;
    if (last > 0x10FFFF) last = 0x10FFFF;
    if (last < first) return;
  }
  for (uint32_t p = first >> 8; p <= last >> 8; ++p)
    SetPageRange(p, p == first >> 8 ? first & 255 : 0, p == last >> 8 ? last & 255 : 255);
}

void TFontUnicodeChars::SetPageRange(uint32_t page, uint32_t lo, uint32_t hi) {
  if (page > 0x10FF || lo > hi || hi > 255) return;
  // Doubling keeps repeated growth cheap: page 48 in an empty set gives 64 entries. The new
  // entries are null, which reads as an empty page.
  if (page >= Pages.size()) {
    size_t cap = Pages.empty() ? 4 : Pages.size();
    while (cap <= page) cap *= 2;
    Pages.resize(cap, nullptr);
  }
  // This reference into the vector has to be taken after the resize, which may move the elements.
  TBitSet*& entry = Pages[page];
  if (!entry) {
    // Only a page that is new and filled in one call shares the full page. A page completed piece
    // by piece keeps its own bits and gives the same answers.
    if (lo == 0 && hi == 255) {
      TRefObject::AddRef(FullPage());
      entry = FullPage();
      return;
    }
    entry = new TBitSet;
  }
  // The full page is shared between sets, so it must not be written; it has every bit set already.
  if (dynamic_cast<TFullBitSet*>(entry)) return;
  entry->SetBits(lo, hi);
}

bool TFontUnicodeChars::Contains(uint32_t codePoint) const {
  const uint32_t page = codePoint >> 8;
  if (page >= Pages.size() || !Pages[page]) return false;
  return Pages[page]->Contains(codePoint & 255);
}

void TFontUnicodeChars::Cleanup() {
  // Each entry gives back one reference, so the shared full page survives the sets that use it.
  for (TBitSet*& p : Pages) TRefObject::Free(std::exchange(p, nullptr));
  Pages.clear();
  TRefObject::Cleanup();
}

// Adds to what the set already holds; nothing is cleared first.
bool FcFontCharacters(const TFontParams& font, TFontUnicodeChars* set, uint32_t, uint32_t) {
  if (!set) return false;
  bool embolden, oblique;
  TRefPtr<TFontFace> face = ResolveFace(font.Name, font.Style, false, embolden, oblique);
  if (!face) return false;
  std::lock_guard<std::recursive_mutex> guard(FontConfigLock());
  FcCharSet* cs = static_cast<FcCharSet*>(face->CharSet);
  FcCharSet* own = nullptr;
  // A face without a stored character set gets one computed from its FreeType face, under that
  // face's own lock. The order is FontConfigLock first, then the face lock; the reverse elsewhere
  // could deadlock.
  if (!cs) {
    std::lock_guard<std::mutex> faceGuard(face->Lock);
    own = cs = FcFreeTypeCharSet(face->Face, nullptr);
  }
  if (!cs) return false;
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  // Each step fills map with the 256 bits of one page and returns that page's first code point;
  // next carries the position between the calls.
  for (FcChar32 base = FcCharSetFirstPage(cs, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(cs, map, &next)) {
    const uint32_t page = base >> 8;
    bool full = true;
    for (FcChar32 w : map) full = full && w == 0xFFFFFFFFu;
    // Passing a full page as one range lets SetPageRange share it instead of allocating.
    if (full) {
      set->SetPageRange(page, 0, 255);
      continue;
    }
    // Runs of set bits become ranges.
    int32_t i = 0;
    while (i < 256) {
      if (!((map[i >> 5] >> (i & 31)) & 1)) {
        ++i;
        continue;
      }
      // The scan stops one past the run, hence i - 1 below. Bits 65..90 and 97..122 give two
      // calls.
      const int32_t lo = i;
      while (i < 256 && ((map[i >> 5] >> (i & 31)) & 1)) ++i;
      set->SetPageRange(page, uint32_t(lo), uint32_t(i - 1));
    }
  }
  // Only the set computed here is destroyed; the one stored in the face is borrowed.
  if (own) FcCharSetDestroy(own);
  return true;
}

String GetLocalizedName(const String& name) {
  // The length is tested before trimming, so a name of 33 characters is refused even if some of
  // them are trailing blanks.
  if (TextLength(name) >= 32) return String();
  String s = name;
  while (!s.empty() && s.back() < 33) s.pop_back();
  return s;
}

void SortUnique(TStringList* list) {
  if (!list || list->GetCount() <= 1) return;
  list->Sort();
  // Sorting has made equal entries neighbours, so comparing with the last kept one is enough. kept
  // never passes i, so no unread entry is overwritten: A, A, B ends as A, B with kept = 2.
  int32_t kept = 0;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const String s = list->Get(i);
    if (kept > 0 && list->Get(kept - 1) == s) continue;
    if (kept != i) {
      list->Put(kept, s);
      list->PutObject(kept, list->GetObject(i));
    }
    ++kept;
  }
  list->SetCount(kept);
}

// A negative start counts as 0, and a null list gives -1.
int32_t IndexOfFrom(TStringList* list, int32_t start, const String& text) {
  for (int32_t i = std::max(start, 0); list && i < list->GetCount(); ++i)
    if (list->Get(i) == text) return i;
  return -1;
}

namespace {

bool IsStandardFace(FcPattern* p) {
  // The defaults stay in place when the pattern lacks a property, so a face that says nothing
  // counts as standard.
  int width = FC_WIDTH_NORMAL, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(p, FC_WIDTH, 0, &width);
  FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(p, FC_SLANT, 0, &slant);
  const bool weightOk = weight == FC_WEIGHT_REGULAR || weight == FC_WEIGHT_BOOK || weight == FC_WEIGHT_BOLD;
  return width == FC_WIDTH_NORMAL && weightOk && (slant == FC_SLANT_ROMAN || slant == FC_SLANT_ITALIC || slant == FC_SLANT_OBLIQUE);
}

String PatternString(FcPattern* p, const char* object, int n) {
  FcChar8* v = nullptr;
  // An empty result also tells the caller that there is no n-th value, which ends its count of
  // family names.
  if (FcPatternGetString(p, object, n, &v) != FcResultMatch || !v) return String();
  return Utf8ToUnicode(reinterpret_cast<const char*>(v));
}

}  // namespace

void EnumSystemFontFamilies(TStringList* list, bool merge) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> guard(FontConfigLock());
  FcConfig* config = static_cast<FcConfig*>(CurrentFontConfig());
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WIDTH, FC_WEIGHT, FC_SLANT, FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  TRefPtr<TStringList> names = MakeRef<TStringList>();
  if (fonts) {
    // Group the faces by their first (typographic) family name.
    std::vector<std::pair<String, FcPattern*>> faces;
    for (int i = 0; i < fonts->nfont; ++i) faces.push_back({PatternString(fonts->fonts[i], FC_FAMILY, 0), fonts->fonts[i]});
    // The grouping loop below compares neighbours only, so equal family names must be adjacent.
    std::stable_sort(faces.begin(), faces.end(), [](auto& a, auto& b) { return a.first < b.first; });
    TRefPtr<TStringList> standard = MakeRef<TStringList>();
    for (size_t i = 0; i < faces.size();) {
      size_t j = i;
      const String family = merge ? GetLocalizedName(faces[i].first) : String();
      // Start of this group's names, so that the duplicate search below ignores other families.
      const int32_t base = names->GetCount();
      while (j < faces.size() && faces[j].first == faces[i].first) {
        FcPattern* p = faces[j].second;
        // The last family name fontconfig lists is the face's own (legacy)
        // family name, under which other weights and widths are known.
        int n = 0;
        while (!PatternString(p, FC_FAMILY, n + 1).empty()) ++n;
        const String faceName = GetLocalizedName(PatternString(p, FC_FAMILY, n));
        if (merge && IsStandardFace(p)) {
          if (!faceName.empty()) standard->Add(faceName);
        } else if (!faceName.empty()) {
          names->Add(faceName);
        }
        ++j;
      }
      if (standard->GetCount() > 0) {
        SortUnique(standard.get());
        for (int32_t k = 0; k < standard->GetCount(); ++k) {
          const String face = standard->Get(k);
          // A name already listed for another weight or width of this family is not taken again.
          // The first one not listed adds the family name once and ends the loop.
          if (IndexOfFrom(names.get(), base, face) >= 0) continue;
          if (!family.empty()) {
            names->Add(family);
            break;
          }
          // Reached only when merging a family whose own name is unusable, for example too long;
          // its standard faces are then listed singly.
          names->Add(face);
        }
        standard->Clear();
      }
      i = j;
    }
    // The patterns held in faces belong to this set, so it may go only after the grouping is done.
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  SortUnique(names.get());
  // Collecting in names first leaves the entries already in the caller's list unsorted and
  // untouched.
  for (int32_t i = 0; i < names->GetCount(); ++i) list->Add(names->Get(i));
}
