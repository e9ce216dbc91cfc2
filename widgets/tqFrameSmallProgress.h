// The thin progress bar with its percentage written across it: white over
// the filled part, black over the rest, and the boundary drawn in eighths of
// a pixel (the partial column is the bar's column at a fraction of its
// opacity, and the text in that column a blend of the two colours). The bar
// and track pictures of one size are rendered once from two small
// nine-patch sources and shared by every indicator of that size through the
// cache of the theme, which lives once per styles in the style item
// "SmallProgressTheme".
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "controls/tqFrameControls.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"

// A nine-patch source: a bitmap with the widths of its four borders that
// keep their size; the middle bands stretch.
struct TNinePatchSource {
  TRefPtr<TDirectBitmap> Bitmap;  // "A8R8G8B8"
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// The source rendered at a size (nearest samples); nil for an empty size or
// source. The caller owns the image.
TImage* RenderNinePatch(const TNinePatchSource& Source, int32_t Width, int32_t Height);

class TSmallProgressTheme : public TRefObject {
 public:
  TSmallProgressTheme();

  struct TEntry {
    int32_t Id = 0;  // its index + 1
    TRefPtr<TImage> Bar, Track;
    int32_t Users = 0;
  };
  std::vector<TEntry> Entries;  // entries stay for reuse once made
  std::unordered_map<String, int32_t> Keys;  // "width,height" to the index
  TNinePatchSource TrackPatch, BarPatch;
  TFColor TrackText{0, 0, 0};
  TFColor BarText{255, 255, 255};
  int32_t LeftInset = 1, RightInset = 1;

  // The entry of that size with one more user (its pictures rendered when
  // it had none); 0 for a size below 1.
  int32_t Acquire(int32_t Width, int32_t Height);
  // One user less; at none the pictures go, the entry and its key stay.
  void Release(int32_t Id);
  TEntry* Entry(int32_t Id);
  int32_t EntryCount() const { return static_cast<int32_t>(Entries.size()); }

 protected:
  void Cleanup() override;
};

// The theme of the styles (made in its style item on first request); nil
// styles get a theme of their own, the caller's.
TRefPtr<TSmallProgressTheme> GetSmallProgressTheme(TControlStyles* Styles);

class TFrameSmallProgress : public TFrameControl {
 public:
  TFrameSmallProgress(TDrawFrame* AFrame, TSmallProgressTheme* ATheme);

  TRefPtr<TSmallProgressTheme> Theme;
  int32_t EntryId = 0;  // the cache entry of the current size
  TRefPtr<TImage> Edge;  // the partial column, made on demand
  float Percent = 0;
  int32_t Tenths = 0;  // Percent * 10 rounded: what the text shows
  bool PerMille = false;
  String CustomText;
  bool NoHits = false;
  bool WholePercent = false;
  // The label in the bar's and the track's colours, and in the blend of the
  // edge column (whose weight it was made for).
  TTextElement* BarTextElement = nullptr;    // owned
  TTextElement* TrackTextElement = nullptr;  // owned
  TTextElement* EdgeTextElement = nullptr;   // owned
  int32_t EdgeTextWeight = -1;

  // NaN, infinities and values below 0 become 0, values above 100 become 100.
  void SetPercent(float Value);
  void SetText(const String& Text);
  // What the label says.
  String LabelText() const;
  // The bar's length in eighths of a pixel.
  int32_t BarLength() const;
  // Builds the label again (after an owner changed a flag directly).
  void RebuildText();

  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  void FontChanged(bool& Propagate) override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 protected:
  void Cleanup() override;

 private:
  void ReleaseEntry();
  TImage* EdgeColumn(int32_t X, int32_t R);
  void DropTexts();
};

// A new indicator on the frame with the theme of the styles above it.
TFrameSmallProgress* CreateSmallProgress(TDrawFrame* AFrame);
