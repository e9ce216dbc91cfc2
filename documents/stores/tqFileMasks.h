// Compound file masks: include masks and, after a "|", exclude masks, each a
// wildcard pattern ("*" any run, "?" one character, "." a dot; double quotes
// make a stretch literal). Matching ignores case.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>

#include "core/base/SysObj.h"
#include "core/base/zqExceptions.h"

class EFileMaskParsing : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class TMaskPart;

// State of matching one name; the name is lower-cased once, on first need.
struct TMaskContext {
  bool Lowered = false;
  String LowerName;
  int32_t LowerLength = 0;
  int32_t NameEnd = 0;
  // Tries that failed already (part, position, whether a dot was passed):
  // every try depends only on these, so a mask with several "*" never
  // repeats work and stays polynomial in the lengths of mask and name.
  std::set<std::tuple<const TMaskPart*, int32_t, int32_t>> Failed;

  const String& Lower(const String& name);
};

// One element of a mask; Next is the following part (owned). Positions count
// from 1; Dots is the number of the name's dots passed so far.
class TMaskPart : public TRefObject {
 public:
  TMaskPart* Next = nullptr;
  virtual bool Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) = 0;

 protected:
  void Cleanup() override;
  // The rest of the mask from Position, or, for the last part, whether the
  // name ends exactly there.
  bool MatchRest(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots);
};

class TEqualPart : public TMaskPart {
 public:
  explicit TEqualPart(const String& text);
  String Text;  // lower case
  int32_t Length = 0;
  bool Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) override;
};

class TAnyChars : public TMaskPart {
 public:
  bool Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) override;
};

class TSingleChar : public TMaskPart {
 public:
  bool Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) override;
};

class TDotChar : public TMaskPart {
 public:
  explicit TDotChar(int32_t dotIndex) : DotIndex(dotIndex) {}
  int32_t DotIndex;  // 0 for the mask's first ".", 1 for the second, ...
  bool Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) override;
};

class TSingleFileMask : public TRefObject {
 public:
  TSingleFileMask* Next = nullptr;  // owned
  TMaskPart* Parts = nullptr;       // owned

  // Parses one mask from Position (1-based) up to its end character (",",
  // ";", "|" or the end of the text), where Position is left.
  void Parse(const String& text, int32_t& Position);
  bool Matches(const String& Name);
  bool Matches(const String& Name, TMaskContext& Context);

 protected:
  void Cleanup() override;

 private:
  void Append(TMaskPart* part);
  TMaskPart* Last_ = nullptr;
};

class TCompoundFileMask : public TRefObject {
 public:
  TCompoundFileMask() = default;
  explicit TCompoundFileMask(const String& text) { SetMask(text); }

  String Text;
  TSingleFileMask* Include = nullptr;  // owned chain
  TSingleFileMask* Exclude = nullptr;  // owned chain

  // Raises EFileMaskParsing on a malformed text, keeping the masks parsed
  // before the error and the new text.
  void SetMask(const String& text);
  bool Matches(const String& Name);
  void Clear();

 protected:
  void Cleanup() override;

 private:
  void Parse();
};
