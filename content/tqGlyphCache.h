// The process-wide glyph cache and the cached vector text. Every outline a
// show draws is kept once per font key and glyph; a laid-out text is only a
// list of small pointers into the cache (font key, glyph, pen position,
// size), so texts that differ in size, colour or alignment share their
// outlines. A cached vector text can be written to a stream and read back;
// while it is read the glyph caches it points to are loaded on demand (a
// show carries its texts' outlines as files and draws without the fonts).
//
// The cache belongs to one show at a time: a new show identity empties it.
// The glyph-cache lock is re-entrant; building a text holds it for the whole
// layout and every reader takes it for each look-up, so that texts can be
// read on other threads while one is built.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "core/io/tqStream.h"
#include "imaging/tqColors.h"
#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqVectorText.h"

// One outline with the metrics it was made with.
class TGlyphData : public TRefObject {
 public:
  TGlyphInfo Info;  // ID.Font is the font key, ID.Glyph the character, ID.Size the size made at
  TPath Path;
};

// The outlines of one font key; looked up by character, first match.
class TGlyphCache : public TRefObject {
 public:
  String Key;
  std::vector<TRefPtr<TGlyphData>> Glyphs;

  TGlyphData* Find(uint16_t Char) const;

 protected:
  void Cleanup() override;
};

class TFontCache : public TRefObject {
 public:
  std::vector<TRefPtr<TGlyphCache>> Caches;
  String Key;  // the identity of the show the caches belong to

  // Under the lock; Index -1 when absent.
  TGlyphCache* Find(const String& FontKey, int32_t& Index);
  TGlyphCache* Find(const String& FontKey) {
    int32_t index;
    return Find(FontKey, index);
  }
  // A new identity frees every glyph cache; the same one keeps them.
  void SetKey(const String& Identity);

 protected:
  void Cleanup() override;
};

// The global cache and its lock (made on first use, live to the end).
TFontCache* GetFontCache();
std::recursive_mutex& GlyphCacheLock();

struct TGlyphPointer {
  uint16_t Char = 0;
  String FontKey;
  int32_t X = 0;
  float Size = 0;
};

struct TGlyphLine {
  std::vector<TGlyphPointer> Pointers;
};

class TCachedVectorText : public TVectorText {
 public:
  TCachedVectorText(const TVectorFontMetrics& Metrics, int32_t LineCount);

  std::vector<TGlyphLine> Lines;

  // The pointed glyph's metrics as stored (unchanged when it is missing)
  // and the pointer's X (0 when the pointer is missing).
  void GetGlyphInfo(int32_t Line, int32_t Index, TVectorGlyphMetrics& Info, int32_t& X) override;
  // The stored outline scaled by the pointer's size over the stored size;
  // empty for a glyph the cache does not hold.
  void GetGlyphPath(int32_t Line, int32_t Index, TPath& Path) override;
  int32_t GetGlyphCount(int32_t Line) override;

 protected:
  void Cleanup() override;
};

// Lays the lines out through a new vectorizer, adding every outline the
// cache lacks. A face the vectorizer refuses becomes "Arial", and when that
// is refused too, the face fontconfig gives for it (or its default face).
// Nil only without an installed vectorizer.
TRefPtr<TCachedVectorText> BuildCachedVectorText(const TFontParams& Font, const std::vector<String>& Lines);
// The face a text in Font is laid out with (see above).
String ResolveVectorTextFace(TVectorizer* Vectorizer, const String& Face, uint8_t Style);

// Called with the font key of every pointer read.
using TGlyphCacheResolver = std::function<void(const String& FontKey)>;

void WriteCachedVectorText(TCachedVectorText* Text, TStream* Stream);
// Reads from position 0. A stream that ends early or holds a length larger
// than the bytes left raises EStreamReadError; nothing is allocated for a
// length before it is checked.
TRefPtr<TCachedVectorText> ReadCachedVectorText(TStream* Stream, const TGlyphCacheResolver& Resolver);
// Reads a glyph-cache file from the stream's position and adds it to the
// global cache; false (the file skipped, the cache unchanged, the reason
// logged) for a file that ends early or holds an impossible length.
bool LoadGlyphCacheFile(TStream* Stream);
// The glyph-cache file of one font's cache (what LoadGlyphCacheFile reads).
void WriteGlyphCacheFile(TGlyphCache* Cache, TStream* Stream);

// The show identity stored in the "ExeGUID" file: a 32-bit length and that
// many UTF-16 code units; empty for a short file or a bad length.
String ReadShowIdentity(const std::string& Bytes);
