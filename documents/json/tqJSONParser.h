// Reads JSON text into a tree of tqJSON items through an abstract builder.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/json/tqJSON.h"

// Containers nested deeper than this fail the parse instead of exhausting
// the stack.
constexpr int32_t JSONMaxDepth = 256;

class TCustomJSONBuilder : public TRefObject {
 public:
  virtual int32_t BeginContainer(const TByteString& Name, bool IsObject) = 0;
  virtual void EndContainer() = 0;
  virtual void AddValue(const TByteString& Name, const TByteString& Text, uint8_t Kind) = 0;
};

// Builds a tree; Root is the first item created.
class TJSONBuilder : public TCustomJSONBuilder {
 public:
  TJSONList* Current = nullptr;
  TJSONItem* Root = nullptr;
  int32_t Depth = 0;

  int32_t BeginContainer(const TByteString& Name, bool IsObject) override;
  void EndContainer() override;
  // Kind 3 keeps integers beyond 32 bits: as 64-bit integer texts, and past
  // that range as floats.
  void AddValue(const TByteString& Name, const TByteString& Text, uint8_t Kind) override;
  // Releases Root and starts over.
  void Clear();

 protected:
  void Cleanup() override;

 private:
  void Store(const TByteString& Name, TJSONItem* Item);
};

struct TJSONParser {
  TByteString Text;  // UTF-8
  int32_t Pos = 0;
  int32_t Len = 0;
  TCustomJSONBuilder* Builder = nullptr;  // set only while parsing
  String Error;                           // the last error message
  int32_t Depth = 0;

  void SetText(const TByteString& NewText);
  // True when one value was read; text after it is ignored.
  bool Parse(TCustomJSONBuilder* NewBuilder);
  bool SkipSpaces();
  bool ParseValue(const TByteString& Name);
  bool ParseString(TByteString& Result);
  bool ParseNumber(TByteString& Result, bool& IsFloat);
  bool ParseIdent(TByteString& Result);
  static TByteString UnescapeString(const TByteString& Raw);

 private:
  bool ParseContainer(const TByteString& Name);
  bool Fail(const char16_t* Message);
  uint8_t Current() const { return Text.GetByte(Pos); }
};

// The root of the parsed text, owned by the caller; nil for an empty or
// invalid text.
TJSONItem* ParseJSON(const TByteString& Text);
