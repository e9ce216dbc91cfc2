// The pull tokenizer of XML text that the document elements load through,
// and LoadXML, which loads a stream into an element.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/xml/tqDOM.h"

// Fills Buffer from Index up to Count with UTF-16 text; false when the text
// cannot be decoded. Index not moving means the end of the text.
using TXMLReadFunc = std::function<bool(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count)>;

// Token kinds of TXMLAnalyzer::NextToken.
enum : uint8_t {
  xtEnd = 0,           // end tag, "/>" after attributes, malformed markup or end of text
  xtStartTag = 1,      // "<" and a name; attributes may follow
  xtEmptyTag = 2,      // "<", a name and "/>", without attributes
  xtAttribute = 3,     // name, "=", quoted value
  xtText = 4,
  xtComment = 5,
  xtCDATA = 6,
  xtDeclaration = 7,   // "<!" and a name
  xtInstruction = 8,   // "<?" ... "?>", the XML declaration included
};

class TXMLAnalyzer : public TAnalyzer {
 public:
  static constexpr int32_t InitialBufferSize = 65536;

  TXMLAnalyzer();
  void SetReader(TXMLReadFunc Read) { this->Read = std::move(Read); }

  int64_t GetPosition() override { return BufferBase + TokenStart; }
  int32_t GetTokenLength() override { return TokenLen; }
  uint8_t NextToken() override;
  void GetTagName(String& Name) override { Name = TagName; }
  // True when Name equals the last tag name and that tag closed the element
  // (an end tag, "/>" after attributes, or an empty-element tag).
  bool CheckEndTag(const String& Name) override;
  void GetAttribute(String& Name, String& Value) override;
  void FillText(TXMLText* Node) override;
  void FillComment(TXMLText* Node) override { FillText(Node); }
  void FillCDATA(TXMLText* Node) override { FillText(Node); }

  // Markup that is not well formed was met (the load it ended has failed).
  bool Malformed() const { return Malformed_; }
  // The reader could not decode the text.
  bool ReadFailed() const { return ReadFailed_; }
  // The tokens ran out because the text ended.
  bool AtEndOfText() const { return EndOfText; }

 private:
  // The character Offset places after the token start, refilling while the
  // text has more; false at the end of the text.
  bool CharAt(int32_t Offset, char16_t& C);
  bool Refill();
  uint8_t Fail();
  uint8_t Token(uint8_t Kind, int32_t Length);
  int32_t NameLength(int32_t Offset);
  int32_t SkipSpace(int32_t Offset);
  uint8_t ReadMarkup();
  uint8_t ReadTag(bool EndTag);
  uint8_t ReadAttribute();
  uint8_t ReadComment();
  uint8_t ReadCDATA();
  uint8_t ReadDeclaration();
  uint8_t ReadInstruction();
  uint8_t ReadText(int32_t From);

  std::vector<char16_t> Buffer;
  int32_t Pos = 0;
  int32_t Len = 0;
  bool InTag = false;
  TXMLReadFunc Read;
  String TagName;
  int64_t BufferBase = 0;
  int32_t TokenStart = 0;
  int32_t TokenLen = 0;
  uint8_t LastKind = 0;
  bool Malformed_ = false;
  bool ReadFailed_ = false;
  bool EndOfText = false;
};

// Name characters as UTF-16 code units; every unit from 256 up counts as both.
bool IsXMLNameStart(char16_t C);
bool IsXMLNameChar(char16_t C);

// Result codes of LoadXML.
enum : uint8_t {
  xlSuccess = 0,
  xlNoReader = 1,    // the text reader found no text it could read
  xlLoadFailed = 2,  // malformed text; the nodes read so far stay in the element
  xlNoElement = 3,
};

// Loads the XML text of the stream into Element: its top-level nodes become
// children of Element. Never raises for malformed text.
uint8_t LoadXML(TStream* Stream, TXMLElement* Element);
