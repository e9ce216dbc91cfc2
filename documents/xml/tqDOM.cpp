/*
 * Builds a tree of XML nodes from analyzer tokens and answers queries on it, decoding entity
 * references when text is read. Load pulls tokens in a loop and hands each child element its own
 * Load, so the nesting of calls follows the nesting of the document. Parents own their children:
 * InsertChild takes over a reference on success, and on a refusal the caller still has to free the
 * node. Attribute values and text stay raw in the tree; DecodeXMLEntities resolves them through
 * FindEntity and the shared, locked entity storage.
 */
#include "documents/xml/tqDOM.h"

#include <algorithm>
#include <string>

// ---- TXMLElement ----------------------------------------------------------------

void TXMLElement::Cleanup() {
  // Unlinks a node that dies while still in a tree, so that its parent and siblings keep no
  // pointer to it. RemoveChild clears Parent, so for nodes released by Clear this step does
  // nothing.
  if (Parent) Parent->RemoveChild(this);
  Attributes.clear();
  TRefObject::Cleanup();
}

namespace {

// A reference from "&" (to its ";", or to the end of the text) in the
// process storage: a character reference by its code, anything else whole.
TXMLEntity* FindStoredEntity(const String& Text, int32_t Position, int32_t Count) {
  // The sum is formed in size_t, where two int32_t values cannot overflow it on a 64-bit platform.
  if (Position < 0 || Count <= 0 || static_cast<size_t>(Position) + static_cast<size_t>(Count) > Text.size())
    return nullptr;
  TEntityStorage& storage = EntityStorage();
  // More than two characters are required so that the one after "&#" can be read below; a bare
  // "&#" is looked up as a name.
  if (Count > 2 && Text[static_cast<size_t>(Position) + 1] == u'#') {
    size_t i = static_cast<size_t>(Position) + 2, end = static_cast<size_t>(Position) + static_cast<size_t>(Count);
    bool hex = Text[i] == u'x' || Text[i] == u'X';
    if (hex) ++i;
    // Taken modulo 65536 as the digits come, so long numbers cannot overflow.
    uint32_t code = 0;
    // Stops at the first character that is no digit of the base, normally the ";". "&#65;" gives 6
    // * 10 + 5 = 65 and "&#x41;" gives 4 * 16 + 1 = 65, so both share one entity.
    for (; i < end; ++i) {
      char16_t c = Text[i];
      uint32_t d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
      else
        break;
      code = (code * (hex ? 16 : 10) + d) & 0xFFFF;
    }
    return storage.ByCode(static_cast<uint16_t>(code));
  }
  return storage.ByName(Text.substr(static_cast<size_t>(Position), static_cast<size_t>(Count)));
}

}  // namespace

TXMLEntity* TXMLElement::FindEntity(const String& Text, int32_t Position, int32_t Count) {
  return FindStoredEntity(Text, Position, Count);
}

void TXMLElement::GetText(String& Text) {
  Text.clear();
  String part;
  for (int32_t i = 0, n = GetChildCount(); i < n; ++i)
    if (TXMLElement* c = GetChild(i)) {
      c->GetText(part);
      Text += part;
    }
}

String TXMLElement::Text() {
  String t;
  GetText(t);
  return t;
}

// Text is stored raw and decoded on reading, so a literal "&" has to be passed as "&amp;". Empty
// text adds no node and returns false.
bool TXMLElement::AddText(const String& Text) {
  if (Text.empty()) return false;
  auto* node = new TXMLText(Text);
  if (InsertChild(GetChildCount(), node)) return true;
  TRefObject::Free(node);
  return false;
}

// Runs until token 0 ends this element's content or a subclass reports IsStopped; both count as
// success, so a stopped load leaves a partial tree. An attribute token belongs to the element
// whose Load is running, not to a child.
bool TXMLElement::Load(TAnalyzer* Analyzer) {
  for (;;) {
    if (IsStopped()) return true;
    switch (Analyzer->NextToken()) {
      case 0:
        return true;
      case 1:
        if (!LoadElement(Analyzer)) return false;
        break;
      case 2:
        if (!LoadEmptyElement(Analyzer)) return false;
        break;
      case 3: {
        String name, value;
        Analyzer->GetAttribute(name, value);
        // A refused attribute fails the whole load instead of being skipped.
        if (!AcceptAttribute(name, value) || CheckAttributes() < 0) return false;
        SetAttribute(name, value);
        break;
      }
      case 4:
        if (!LoadText(Analyzer)) return false;
        break;
      case 5:
        if (!LoadComment(Analyzer)) return false;
        break;
      case 6:
        if (!LoadCDATA(Analyzer)) return false;
        break;
      default:  // declarations and processing instructions leave no node
        break;
    }
  }
}

bool TXMLElement::LoadElement(TAnalyzer* Analyzer) { return LoadChildElement(Analyzer, true); }

bool TXMLElement::LoadEmptyElement(TAnalyzer* Analyzer) { return LoadChildElement(Analyzer, false); }

bool TXMLElement::LoadChildElement(TAnalyzer* Analyzer, bool WithContent) {
  String name;
  Analyzer->GetTagName(name);
  TXMLElement* child = CreateElement(name);
  if (!child) return false;
  // Inserted before its content is read, so the child can reach its parent while loading. If the
  // content fails later, the partial child stays in the tree and is released with it.
  if (!InsertChild(GetChildCount(), child)) {
    TRefObject::Free(child);
    return false;
  }
  child->SetSourcePos(Analyzer->GetPosition());
  if (WithContent) {
    // Depth is 0 for the outermost child, so 256 nested elements with content load and the 257th
    // fails. Empty elements do not recurse and are not counted.
    if (Analyzer->Depth >= XMLMaxDepth) return false;
    ++Analyzer->Depth;
    bool ok = child->Load(Analyzer);
    // Lowered before the result is tested, so a failed load leaves the counter balanced too.
    --Analyzer->Depth;
    if (!ok) return false;
  }
  if (!Analyzer->CheckEndTag(name)) return false;
  ChildLoaded(child);
  return true;
}

namespace {

// Takes over Node: it ends up either owned by Parent or freed here. It is filled before the
// insertion, so Parent receives it with its text.
bool LoadTextNode(TXMLElement* Parent, TXMLText* Node, TAnalyzer* Analyzer, void (TAnalyzer::*Fill)(TXMLText*)) {
  (Analyzer->*Fill)(Node);
  if (Parent->InsertChild(Parent->GetChildCount(), Node)) return true;
  TRefObject::Free(Node);
  return false;
}

}  // namespace

bool TXMLElement::LoadText(TAnalyzer* Analyzer) {
  return LoadTextNode(this, new TXMLText, Analyzer, &TAnalyzer::FillText);
}

bool TXMLElement::LoadComment(TAnalyzer* Analyzer) {
  return LoadTextNode(this, new TXMLComments, Analyzer, &TAnalyzer::FillComment);
}

bool TXMLElement::LoadCDATA(TAnalyzer* Analyzer) {
  return LoadTextNode(this, new TXMLCDATA, Analyzer, &TAnalyzer::FillCDATA);
}

// The returned child belongs to this element, so the caller must not free it. Null means that the
// name was refused or the insertion failed.
TXMLElement* TXMLElement::InsertNewChild(int32_t Index, const String& Name) {
  TXMLElement* child = CreateElement(Name);
  if (!child) return nullptr;
  if (InsertChild(Index, child)) return child;
  TRefObject::Free(child);
  return nullptr;
}

TXMLElement* TXMLElement::AddNewChild(const String& Name) { return InsertNewChild(GetChildCount(), Name); }

void TXMLElement::CopyAttributes(TXMLElement* Source) {
  Attributes.clear();
  if (!Source) return;
  // GetAttributeCount is virtual: a text node reports 0 and so passes on nothing, and the minimum
  // keeps a larger answer within the vector.
  int32_t n = std::min<int32_t>(Source->GetAttributeCount(), static_cast<int32_t>(Source->Attributes.size()));
  Attributes.assign(Source->Attributes.begin(), Source->Attributes.begin() + n);
}

void TXMLElement::Assign(TXMLElement* Source) { CopyAttributes(Source); }

String TXMLElement::NodeName() {
  String n;
  GetName(n);
  return n;
}

TXMLElement* TXMLElement::FindChild(const String& Name) { return FindNextChild(Name, nullptr); }

TXMLElement* TXMLElement::FindNextChild(const String& Name, TXMLElement* After) {
  TXMLElement* c;
  if (After) {
    // A node of another parent would lead the search into a foreign sibling list.
    if (After->Parent != this) return nullptr;
    c = After->GetNextSibling();
  } else {
    c = nullptr;
    // Slots can be empty, so the first child is the first filled slot; from there the sibling
    // links pass over gaps by themselves.
    for (int32_t i = 0, n = GetChildCount(); i < n && !c; ++i) c = GetChild(i);
  }
  String name;
  for (; c; c = c->GetNextSibling()) {
    c->GetName(name);
    if (name == Name) return c;
  }
  return nullptr;
}

// Without Release the caller needs the child's pointer beforehand, for instance from FindChild,
// since only a bool comes back.
bool TXMLElement::ExtractChild(const String& Name, bool Release) {
  TXMLElement* c = FindChild(Name);
  if (!c || !RemoveChild(c)) return false;
  if (Release) TRefObject::Free(c);
  return true;
}

int32_t TXMLElement::IndexOfAttribute(const String& Name) const {
  for (size_t i = Attributes.size(); i-- > 0;)
    if (Attributes[i].Name == Name) return static_cast<int32_t>(i);
  return -1;
}

// Decodes anew on each call, because the stored value is raw. A default from GetDefaultAttribute
// is passed on as it is.
void TXMLElement::GetAttribute(String& Value, const String& Name) {
  int32_t i = IndexOfAttribute(Name);
  if (i < 0)
    GetDefaultAttribute(Value, Name);
  else
    DecodeXMLEntities(Value, this, Attributes[static_cast<size_t>(i)].Value);
}

String TXMLElement::GetAttribute(const String& Name) {
  String v;
  GetAttribute(v, Name);
  return v;
}

// During loading a repeated attribute therefore keeps its first place but takes the last value.
void TXMLElement::SetAttribute(const String& Name, const String& Value) {
  int32_t i = IndexOfAttribute(Name);
  if (i >= 0)
    Attributes[static_cast<size_t>(i)].Value = Value;
  else
    Attributes.push_back(TAttribute{Name, Value});
}

// ---- TXMLText -------------------------------------------------------------------

void TXMLText::GetText(String& Text) { DecodeXMLEntities(Text, this, RawText); }

bool TXMLText::AddText(const String& Text) {
  RawText = Text;
  return true;
}

void TXMLText::Assign(TXMLElement* Source) {
  TXMLElement::Assign(Source);
  // A source that is not a text node leaves RawText as it was.
  if (auto* t = dynamic_cast<TXMLText*>(Source)) RawText = t->RawText;
}

// ---- TBaseXMLElement --------------------------------------------------------------

TXMLElement* TBaseXMLElement::GetChild(int32_t Index) {
  return Index >= 0 && Index < Count ? Children[static_cast<size_t>(Index)] : nullptr;
}

bool TBaseXMLElement::SetEmpty(bool Flag) {
  // Empty slots count as well, so an element holding only gaps cannot be marked empty.
  if (Flag && Count > 0) return false;
  Empty = Flag;
  return true;
}

bool TBaseXMLElement::InsertChild(int32_t Index, TXMLElement* Child) {
  // A node sits in one list at a time; to move it, take it out with RemoveChild first.
  if (!Child || Index < 0 || Child->Parent) return false;
  // A node cannot become a child of itself or of its own descendant.
  for (TXMLElement* p = this; p; p = p->Parent)
    if (p == Child) return false;
  SetEmpty(false);
  // An Index beyond the end leaves gaps: with Count 2 and Index 5, Count becomes 6 and slots 2 to
  // 4 stay null.
  Count = Index < Count ? Count + 1 : Index + 1;
  Children.resize(static_cast<size_t>(Count), nullptr);
  for (int32_t i = Count - 1; i > Index; --i) Children[static_cast<size_t>(i)] = Children[static_cast<size_t>(i - 1)];
  Children[static_cast<size_t>(Index)] = Child;
  Child->Parent = this;
  Child->Prev = nullptr;
  Child->Next = nullptr;
  // The nearest filled slots on either side become the neighbours, so Prev and Next link real
  // nodes only, whatever gaps lie between.
  for (int32_t i = Index - 1; i >= 0; --i)
    if (TXMLElement* p = Children[static_cast<size_t>(i)]) {
      Child->Prev = p;
      p->Next = Child;
      break;
    }
  for (int32_t i = Index + 1; i < Count; ++i)
    if (TXMLElement* n = Children[static_cast<size_t>(i)]) {
      Child->Next = n;
      n->Prev = Child;
      break;
    }
  return true;
}

bool TBaseXMLElement::RemoveChild(TXMLElement* Child) {
  if (!Child) return false;
  // Searching from the end lets Clear, which removes the last child each time, find its node at
  // the first step.
  for (int32_t i = Count; i-- > 0;) {
    if (Children[static_cast<size_t>(i)] != Child) continue;
    Children.erase(Children.begin() + i);
    --Count;
    // The neighbours are joined before the child's own links are cleared, as those links are what
    // leads to them.
    if (Child->Prev) Child->Prev->Next = Child->Next;
    if (Child->Next) Child->Next->Prev = Child->Prev;
    Child->Next = nullptr;
    Child->Prev = nullptr;
    Child->Parent = nullptr;
    return true;
  }
  return false;
}

void TBaseXMLElement::Clear() {
  // Each child is taken out before its reference goes, so a child that is
  // still referenced elsewhere leaves the list all the same.
  while (Count > 0) {
    TXMLElement* c = Children[static_cast<size_t>(Count - 1)];
    if (c)
      RemoveChild(c);
    else {
      // RemoveChild refuses null and would leave Count unchanged, so without this branch the loop
      // would never end on a gap.
      Children.pop_back();
      --Count;
    }
    TRefObject::Free(c);
  }
  Children.clear();
  Attributes.clear();
}

void TBaseXMLElement::Cleanup() {
  Clear();
  TXMLElement::Cleanup();
}

void TBaseXMLElement::Assign(TXMLElement* Source) {
  Clear();
  CopyAttributes(Source);
  auto* base = dynamic_cast<TBaseXMLElement*>(Source);
  if (!base || base == this) return;
  for (int32_t i = 0; i < base->Count; ++i) {
    TXMLElement* s = base->Children[static_cast<size_t>(i)];
    if (!s) continue;
    // NewSame creates a node of the source's own class and Assign fills it, which copies the whole
    // subtree recursively. Inserting at the same index i keeps the gaps between children.
    TXMLElement* copy = s->NewSame();
    copy->Assign(s);
    if (!InsertChild(i, copy)) TRefObject::Free(copy);
  }
  // A source without children never reaches InsertChild, so the flag has to be copied or the old
  // one would remain.
  Empty = base->Empty;
}

// ---- TNamedXMLElement -------------------------------------------------------------

TXMLElement* TNamedXMLElement::CreateElement(const String& ChildName) {
  // Null for a refused name makes LoadChildElement fail, and with it the load. A subclass that
  // wants children of its own class has to override this.
  return AcceptChild(ChildName) ? new TNamedXMLElement(ChildName) : nullptr;
}

void TNamedXMLElement::Assign(TXMLElement* Source) {
  TBaseXMLElement::Assign(Source);
  if (auto* n = dynamic_cast<TNamedXMLElement*>(Source)) Name = n->Name;
}

TNamedXMLElement* NewXMLElement(const String& Name) { return new TNamedXMLElement(Name); }

// ---- entities -----------------------------------------------------------------------

void DecodeXMLEntities(String& Result, TXMLElement* Element, const String& Text) {
  // Built in a separate string, so Result may be the same object as Text.
  String out;
  out.reserve(Text.size());
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    size_t amp = Text.find(u'&', i);
    if (amp == String::npos) {
      out.append(Text, i, String::npos);
      break;
    }
    out.append(Text, i, amp - i);
    size_t semi = Text.find(u';', amp);
    // In "a&lt;b" amp is 1 and semi 4, so end is 5 and count 4, covering "&lt;" whole. Without a
    // ";" the reference runs to the end of the text.
    size_t end = semi == String::npos ? n : semi + 1;
    int32_t count = static_cast<int32_t>(end - amp);
    TXMLEntity* e = Element ? Element->FindEntity(Text, static_cast<int32_t>(amp), count)
                            : FindStoredEntity(Text, static_cast<int32_t>(amp), count);
    if (e) {
      out += e->Value;
      // Continues behind the reference without rescanning the value, so "&amp;lt;" yields "&lt;"
      // and not "<".
      i = end;
    } else {
      // Nothing for an unknown reference; the ";" itself is then plain text.
      i = semi == String::npos ? n : semi;
    }
  }
  Result = std::move(out);
}

// ---- TEntityStorage -------------------------------------------------------------------

TEntityStorage::TEntityStorage() : THashList(251) {
  AddEntity(u"&lt;", u"<");
  AddEntity(u"&gt;", u">");
  AddEntity(u"&amp;", u"&");
  AddEntity(u"&apos;", u"'");
  AddEntity(u"&quot;", u"\"");
}

void TEntityStorage::Cleanup() {
  {
    std::lock_guard<std::mutex> g(Lock);
    // Entities made by ByCode are held in Codes alone, so clearing the hash list would not release
    // them.
    for (TXMLEntity* e : Codes) TRefObject::Free(e);
    Codes.clear();
    Clear(true);
  }
  THashList::Cleanup();
}

void TEntityStorage::AddEntity(const String& Name, const String& Value) {
  std::lock_guard<std::mutex> g(Lock);
  TKeyItem* item = Get(Name);
  // An existing entity object is kept and only its value changes, so pointers handed out earlier
  // stay valid and show the new value.
  if (item->Count() > 0)
    item->ItemAs<TXMLEntity>(0)->Value = Value;
  else
    item->Add(new TXMLEntity(Name, Value));
}

// The storage keeps ownership of the entity; callers only read it. An unknown name gives null and
// adds nothing.
TXMLEntity* TEntityStorage::ByName(const String& Name) {
  std::lock_guard<std::mutex> g(Lock);
  TKeyItem* item = nullptr;
  return Find(Name, item) && item->Count() > 0 ? item->ItemAs<TXMLEntity>(0) : nullptr;
}

TXMLEntity* TEntityStorage::ByCode(uint16_t Code) {
  std::lock_guard<std::mutex> g(Lock);
  // The table gets its 65536 slots at the first character reference, one for each uint16_t value,
  // so Code needs no range check.
  if (Codes.empty()) Codes.resize(65536, nullptr);
  TXMLEntity*& e = Codes[Code];
  if (!e) {
    std::string digits = std::to_string(Code);
    // Named by its decimal digits: code 65 gives the name "65" and the value "A". Since e refers
    // to the slot, the entity is kept for later calls.
    e = new TXMLEntity(String(digits.begin(), digits.end()), String(1, static_cast<char16_t>(Code)));
  }
  return e;
}

TEntityStorage& EntityStorage() {
  // A local static is initialized once even when several threads arrive together, so the first
  // documents to load need no setup call.
  static TRefPtr<TEntityStorage> storage = MakeRef<TEntityStorage>();
  return *storage;
}
