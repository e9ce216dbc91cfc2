// The single-line text label of the drawn toolkit, and the toolkit's own
// bidirectional ordering of mixed left-to-right and right-to-left text.
//
// Bidirectional ordering: a class table of its own over the UTF-16 code
// units, the resolution of embedding levels for one paragraph (explicit
// embeddings and overrides without isolates, weak and neutral types through
// two state machines, implicit levels) and the visual order of a line.
// Trailing white space keeps its resolved level and no mirrored glyphs are
// chosen: callers draw runs as resolved. The caption uses only the paragraph
// direction; the multi-line editor splits, resolves and reorders its lines.
//
// Indices are 1-based like those of the text routines: `First` names the
// first code unit or item, `Count` how many follow. Ranges are clipped to
// the text or the array; nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqFrameControls.h"
#include "text/fonts/tqTextElement.h"

// Bidi classes.
enum : uint8_t {
  bcON = 0,
  bcL = 1,
  bcR = 2,
  bcAN = 3,
  bcEN = 4,
  bcAL = 5,
  bcNSM = 6,
  bcCS = 7,
  bcES = 8,
  bcET = 9,
  bcBN = 10,
  bcS = 11,
  bcWS = 12,
  bcB = 13,
  bcRLO = 14,
  bcRLE = 15,
  bcLRO = 16,
  bcLRE = 17,
  bcPDF = 18,
};

// One character of a paragraph: its embedding level and class, resolved in
// place.
struct TBidiItem {
  uint16_t Level = 0;
  uint8_t Class = bcON;
  uint8_t Spare = 0;
};
static_assert(sizeof(TBidiItem) == 4);

// A run of equal class; the splitter puts the class in both bytes, the
// editor may set Direction to the paragraph's direction before asking for
// the run's text flags.
struct TBidiRunRecord {
  uint16_t Spare = 0;
  uint8_t Direction = bcON;
  uint8_t Class = bcON;
};
static_assert(sizeof(TBidiRunRecord) == 4);

// The class of a code unit by the toolkit's table.
uint8_t BidiClassOf(char16_t Unit);
// True when the first strong (L, R, AL) code unit of the range is R or AL.
bool FirstStrongIsRTL(const String& Text, int32_t First, int32_t Count);
bool FirstStrongIsRTL(const TBidiItem* Items, int32_t First, int32_t Count);
// Items with the table's classes, level 0.
std::vector<TBidiItem> BidiItemsOf(const String& Text);

using TBidiRunCallback = std::function<void(int32_t RunFirst, int32_t RunLength, const TBidiRunRecord& Run)>;
// Reports the runs of equal class; NSM joins the run before it, and the
// class before the text counts as L.
void SplitRunsByClass(const String& Text, int32_t First, int32_t Count, const TBidiRunCallback& Callback);

// Start of a paragraph's resolution.
enum : int32_t {
  bmAuto = 0,         // by the first strong character
  bmLtrEmbed = 1,     // as inside LRE
  bmRtlEmbed = 2,     // as inside RLE
  bmLtrOverride = 3,  // as inside LRO
  bmRtlOverride = 4,  // as inside RLO
};
// Resolves levels and classes of Items[First-1 .. First+Count-2] in place;
// returns the count resolved.
int32_t ResolveParagraph(TBidiItem* Items, int32_t First, int32_t Count, int32_t Mode);
// Writes the logical indices (First + i) in visual order into Output
// (Count entries); returns the count.
int32_t BidiReorder(const TBidiItem* Items, int32_t First, int32_t Count, int32_t* Output);
// The direction flags for a run's text element (tdLtrOverride,
// tdRtlOverride or none).
int32_t RunTextFlags(const TBidiRunRecord& Run);

// The state machines, exposed for their tests. A step gives the next state
// and what to do with the deferred run and the current item; kNoClass
// leaves a class as it is.
namespace tqBidiTables {
inline constexpr uint8_t kNoClass = 0xFF;
struct TStep {
  uint8_t Next;
  uint8_t RunClass;    // the class the deferred run resolves to
  uint8_t ItemClass;   // the class the current item resolves to
  bool Defer;          // the current item joins the (new) deferred run
};
inline constexpr int32_t kWeakStates = 20;
inline constexpr int32_t kNeutralStates = 6;
// Columns ON, L, R, AN, EN, AL, NSM, CS, ES, ET.
TStep WeakStep(int32_t State, uint8_t Class);
// Columns ON (every neutral), L, R, AN, EN.
TStep NeutralStep(int32_t State, uint8_t Class);
// The start state for a run whose embedding direction is R (odd level) or L.
int32_t WeakStart(bool Odd);
int32_t NeutralStart(bool Odd);
}  // namespace tqBidiTables

// ---- the caption ----

// Text filter of a caption (the mnemonic filter of buttons).
using TCaptionTextFilter = String (*)(const String& Text);

// Alignment and placement of children.
enum : uint8_t { caByDirection = 0, caCenter = 1, caLeft = 2, caRight = 3 };
enum : uint8_t { cpBeforeText = 0, cpLeftEdge = 1, cpRightEdge = 2 };
// What the caption shows.
enum : int32_t { cdNothing = 0, cdWholeText = 1, cdPrefixEllipsis = 2 };

// One line of text in a font inherited part by part from the parent,
// aligned by the text's direction or explicitly, cut with "…" when it does
// not fit; child controls (icons, small controls) sit in a row before, left
// of or right of the text, all on one baseline. The baseline is kept in
// UserValue for layouts that align controls on their text.
class TFrameCaption : public TFrameControl {
 public:
  explicit TFrameCaption(TDrawFrame* AFrame);

  bool Destroying = false;
  TFontParams Font;
  uint8_t InheritedFont = fpName | fpSize | fpStyle | fpColors;
  String Text;
  bool RightToLeft = false;
  TTextElement* TextElement = nullptr;      // owned
  TTextElement* PrefixElement = nullptr;    // owned
  TTextElement* EllipsisElement = nullptr;  // owned
  // The text in reading order, for measuring prefixes; only when the
  // display order differs (owned).
  TTextElement* MeasureElement = nullptr;
  TPoint TextPos;
  int32_t DisplayMode = cdNothing;
  uint8_t Alignment = caByDirection;
  uint8_t ChildrenPlacement = cpBeforeText;
  int32_t Indent = 0;
  bool EllipsisEnabled = true;
  bool MouseTransparent = true;
  TCaptionTextFilter TextFilter = nullptr;

  void SetText(const String& AText);
  void SetFont(const TFontParams& AFont, uint8_t InheritedMask);
  void SetFontParts(const TFontParams& AFont, uint8_t ExplicitMask) {
    SetFont(AFont, static_cast<uint8_t>(15 & ~ExplicitMask));
  }
  void SetAlignment(uint8_t Value);
  void SetChildrenPlacement(uint8_t Value);
  void SetIndent(int32_t Pixels);
  // Lays the caption out again (after an owner changed a flag directly).
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Refresh() override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void Resize() override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;
  void GetFontParams(TFontParams& AFont) override { AFont = Font; }
  void FontChanged(bool& Propagate) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  void Rebuild(bool Notify, bool NewEllipsis);
  static String VisualText(const String& AText, int32_t Count);
  TTextElement* MakeElement(const String& Visual);
  void TakeInheritedFont();
  int32_t GroupWidth();
  TRect EllipsisRect();
  TRect PrefixRect();
  int32_t GroupW = 0;  // the children's row with the indent, from the last layout
};

TFrameCaption* CreateFrameCaption(TDrawFrame* AFrame, const String& Name);
