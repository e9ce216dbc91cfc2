// A small XML document model: elements with attributes and ordered children,
// text nodes, comments and CDATA sections, and the table of character
// entities. Elements load themselves by pulling tokens from a TAnalyzer
// (tqXMLAnalyzer). The system only reads XML; nothing writes it back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqHashLists.h"
#include "core/io/tqStream.h"

class TAnalyzer;
class TBaseXMLElement;
class TXMLText;

// Nesting deeper than this fails a load instead of exhausting the stack.
constexpr int32_t XMLMaxDepth = 256;

struct TAttribute {
  String Name;
  String Value;  // raw text between the quotes, entities not decoded
};

class TXMLEntity : public TRefObject {
 public:
  TXMLEntity(String Name, String Value) : Name(std::move(Name)), Value(std::move(Value)) {}
  String Name;
  String Value;
};

// Base of every node: sibling links, parent and attributes.
class TXMLElement : public TRefObject {
 public:
  TXMLElement* Next = nullptr;
  TXMLElement* Prev = nullptr;
  TBaseXMLElement* Parent = nullptr;

  virtual TXMLElement* GetChild(int32_t Index) { return nullptr; }
  virtual int32_t GetChildCount() { return 0; }
  virtual int32_t GetAttributeCount() { return static_cast<int32_t>(Attributes.size()); }
  virtual TXMLElement* GetNextSibling() { return Next; }
  virtual TXMLElement* GetPrevSibling() { return Prev; }
  virtual void GetName(String& Name) = 0;
  virtual TXMLElement* CreateElement(const String& Name) { return nullptr; }
  virtual bool AcceptChild(const String& Name) { return true; }
  virtual TXMLEntity* FindEntity(const String& Text, int32_t Position, int32_t Count);
  // Takes over the caller's reference of Child on success.
  virtual bool InsertChild(int32_t Index, TXMLElement* Child) = 0;
  // Hands the parent's reference of Child to the caller.
  virtual bool RemoveChild(TXMLElement* Child) = 0;
  virtual bool SetEmpty(bool Flag) = 0;
  // Negative: the node takes no attributes.
  virtual int32_t CheckAttributes() { return 0; }
  virtual bool AcceptAttribute(const String& Name, const String& Value) { return true; }
  virtual void GetDefaultAttribute(String& Value, const String& Name) { Value.clear(); }
  virtual void GetText(String& Text);
  virtual bool AddText(const String& Text);
  virtual void SetSourcePos(int64_t Position) {}
  virtual bool LoadEmptyElement(TAnalyzer* Analyzer);
  virtual bool LoadElement(TAnalyzer* Analyzer);
  virtual bool Load(TAnalyzer* Analyzer);
  virtual bool LoadText(TAnalyzer* Analyzer);
  virtual bool LoadComment(TAnalyzer* Analyzer);
  virtual bool LoadCDATA(TAnalyzer* Analyzer);
  virtual bool IsStopped() { return false; }
  virtual void ChildLoaded(TXMLElement* Child) {}
  virtual TXMLElement* InsertNewChild(int32_t Index, const String& Name);
  virtual TXMLElement* AddNewChild(const String& Name);
  virtual TXMLElement* NewSame() = 0;
  virtual void Assign(TXMLElement* Source);

  // The name, as GetName gives it.
  String NodeName();
  // The first child of that exact name (case-sensitive); text, comment and
  // CDATA nodes answer to "#text", "#comment" and "#CDATA".
  TXMLElement* FindChild(const String& Name);
  // The first such sibling after After (from the first child when nil).
  TXMLElement* FindNextChild(const String& Name, TXMLElement* After);
  // Takes the first child of that name out of the element and releases it
  // when asked; otherwise the caller takes over the child's reference (a tree
  // of its own). False when there is none.
  bool ExtractChild(const String& Name, bool Release);
  // Searched from the last attribute to the first; -1 when absent.
  int32_t IndexOfAttribute(const String& Name) const;
  // The value with entities decoded, or the default for an absent attribute.
  void GetAttribute(String& Value, const String& Name);
  String GetAttribute(const String& Name);
  // Replaces an existing value in place, else appends.
  void SetAttribute(const String& Name, const String& Value);
  const std::vector<TAttribute>& AttributeList() const { return Attributes; }
  String Text();

 protected:
  void Cleanup() override;
  void CopyAttributes(TXMLElement* Source);
  // A new child of the tag just read, with its content when it has one.
  bool LoadChildElement(TAnalyzer* Analyzer, bool WithContent);

  std::vector<TAttribute> Attributes;
};

// A text run; holds its raw text as it stood in the source.
class TXMLText : public TXMLElement {
 public:
  TXMLText() = default;
  explicit TXMLText(String Text) : RawText(std::move(Text)) {}
  String RawText;

  int32_t GetAttributeCount() override { return 0; }
  void GetName(String& Name) override { Name = u"#text"; }
  bool InsertChild(int32_t, TXMLElement*) override { return false; }
  bool RemoveChild(TXMLElement*) override { return false; }
  bool SetEmpty(bool) override { return false; }
  int32_t CheckAttributes() override { return -1; }
  void GetText(String& Text) override;
  bool AddText(const String& Text) override;
  bool Load(TAnalyzer*) override { return false; }
  TXMLElement* NewSame() override { return new TXMLText; }
  void Assign(TXMLElement* Source) override;
};

// The whole section, "<![CDATA[" and "]]>" included.
class TXMLCDATA : public TXMLText {
 public:
  using TXMLText::TXMLText;
  void GetName(String& Name) override { Name = u"#CDATA"; }
  TXMLElement* NewSame() override { return new TXMLCDATA; }
};

// The whole comment, its delimiters included.
class TXMLComments : public TXMLText {
 public:
  using TXMLText::TXMLText;
  void GetName(String& Name) override { Name = u"#comment"; }
  TXMLElement* NewSame() override { return new TXMLComments; }
};

// A node with children, which it owns.
class TBaseXMLElement : public TXMLElement {
 public:
  TXMLElement* GetChild(int32_t Index) override;
  int32_t GetChildCount() override { return Count; }
  void GetName(String& Name) override { Name.clear(); }
  bool InsertChild(int32_t Index, TXMLElement* Child) override;
  bool RemoveChild(TXMLElement* Child) override;
  bool SetEmpty(bool Flag) override;
  TXMLElement* NewSame() override { return new TBaseXMLElement; }
  void Assign(TXMLElement* Source) override;
  // Releases the children from the last to the first, then the attributes.
  void Clear();
  bool IsEmpty() const { return Empty; }

 protected:
  void Cleanup() override;

  std::vector<TXMLElement*> Children;  // may hold empty slots
  int32_t Count = 0;
  bool Empty = false;
};

// An element with a name (a namespace prefix with its colon included); the
// only class that creates child elements while loading.
class TNamedXMLElement : public TBaseXMLElement {
 public:
  TNamedXMLElement() = default;
  explicit TNamedXMLElement(String Name) : Name(std::move(Name)) {}
  String Name;

  void GetName(String& Result) override { Result = Name; }
  TXMLElement* CreateElement(const String& ChildName) override;
  TXMLElement* NewSame() override { return new TNamedXMLElement; }
  void Assign(TXMLElement* Source) override;
};

// The tokenizer interface the elements load through.
class TAnalyzer : public TRefObject {
 public:
  // Forwarded from the text reader: stream, position and size after each read.
  std::function<void(TStream*, int64_t, int64_t)> OnNotify;
  // Elements currently being loaded, for the depth bound.
  int32_t Depth = 0;

  virtual int64_t GetPosition() = 0;
  virtual int32_t GetTokenLength() = 0;
  virtual uint8_t NextToken() = 0;
  virtual void GetTagName(String& Name) = 0;
  virtual bool CheckEndTag(const String& Name) = 0;
  virtual void GetAttribute(String& Name, String& Value) = 0;
  virtual void FillText(TXMLText* Node) = 0;
  virtual void FillComment(TXMLText* Node) = 0;
  virtual void FillCDATA(TXMLText* Node) = 0;
  virtual bool Parse(TXMLElement* Root) { return Root && Root->Load(this); }
};

// Named entities ("&lt;" ... keyed by the whole reference, exact case) and
// the entities of single character codes, made on first use. One storage
// serves the process; it is locked, since documents load on several threads.
class TEntityStorage : public THashList {
 public:
  TEntityStorage();
  // Adds an entity or replaces the value of an existing one.
  void AddEntity(const String& Name, const String& Value);
  TXMLEntity* ByName(const String& Name);
  TXMLEntity* ByCode(uint16_t Code);

 protected:
  void Cleanup() override;

 private:
  std::mutex Lock;
  std::vector<TXMLEntity*> Codes;
};

TEntityStorage& EntityStorage();

TNamedXMLElement* NewXMLElement(const String& Name);
// The text with its entity and character references replaced; Element
// supplies FindEntity (the process storage when nil).
void DecodeXMLEntities(String& Result, TXMLElement* Element, const String& Text);
