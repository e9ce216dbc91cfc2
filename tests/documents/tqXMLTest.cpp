/*
 * Exercises the XML loader and the element tree it fills. Most tests pass raw bytes through Load
 * into a fresh root element and compare the result code, or the tree written out as text by Dump.
 * Others work on the tree directly: entity decoding, searching, copying, extraction and child
 * slots. Several inputs are sized from the analyzer's initial buffer, or read in small pieces, so
 * that refills fall inside tokens. Loaded nodes hang below the root that the test owns, so plain
 * element pointers are good only while that tree holds them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/xml/tqDOM.h"
#include "documents/xml/tqXMLAnalyzer.h"

namespace {

using namespace std::string_literals;

// The loader adds top-level nodes as children of an existing element, so every dump starts with
// this "root".
TRefPtr<TNamedXMLElement> NewRoot() { return TRefPtr<TNamedXMLElement>::Adopt(NewXMLElement(u"root")); }

// Passes the bytes on undecoded, so finding the encoding is part of what is tested.
uint8_t Load(const std::string& bytes, TXMLElement* into) {
  auto s = MakeRef<TStringStream>(bytes);
  return LoadXML(s.get(), into);
}

// The tree as text: name[attr=value ...](children) and "text" for text nodes.
std::string Dump(TXMLElement* e) {
  // Comments and CDATA sections are TXMLText too, so they take the short form with their markup.
  // RawText and attribute values are shown before entity decoding, which is why "&amp;lt;" appears
  // unchanged.
  std::string out = UnicodeToUtf8(e->NodeName());
  if (auto* t = dynamic_cast<TXMLText*>(e)) return out + "\"" + UnicodeToUtf8(t->RawText) + "\"";
  if (!e->AttributeList().empty()) {
    out += "[";
    for (const TAttribute& a : e->AttributeList()) out += UnicodeToUtf8(a.Name) + "=" + UnicodeToUtf8(a.Value) + " ";
    // Each attribute ends in a space, and the last space becomes the closing bracket.
    out.back() = ']';
  }
  std::string children;
  // Empty child slots are skipped, so a dump does not show them.
  for (int32_t i = 0; i < e->GetChildCount(); ++i)
    if (TXMLElement* c = e->GetChild(i)) children += (children.empty() ? "" : ",") + Dump(c);
  return out + "(" + children + ")";
}

// Puts the mark FF FE first, then the low byte of each unit before the high one: U+20AC becomes AC
// 20.
std::string Utf16LEWithMark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUnicode(utf8)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(XML, LoadsTrees) {
  // White space between tags is kept as text nodes, and several top-level elements are allowed. In
  // the DOCTYPE case neither the "]>" inside a comment nor the ">" inside quotes ends the
  // declaration. "<!1" starts no known markup and becomes a text node of its own.
  struct Case {
    std::string Text;
    std::string Tree;
  } cases[] = {
      {"\n<template>\n  <a x=\"1\"/>\n</template>\n",
       "root(#text\"\n\",template(#text\"\n  \",a[x=1](),#text\"\n\"),#text\"\n\")"},
      // Line ends are kept as written.
      {"<a>\r\n <b/>\r\n</a>", "root(a(#text\"\r\n \",b(),#text\"\r\n\"))"},
      // A repeated attribute keeps the last value at the place of the first.
      {"<a x=\"1\" y='2' x=\"3\"></a>", "root(a[x=3 y=2]())"},
      {"<a  x = \"1\"\n/>", "root(a[x=1]())"},
      {"<ns:a ns:b=\"&amp;lt;\"/>", "root(ns:a[ns:b=&amp;lt;]())"},
      // Declarations and processing instructions leave no node.
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!-- ]> --> <!ENTITY e \"x>y\">]><a/>",
       "root(a())"},
      {"<a><!-- c --><![CDATA[<raw> & ]]></a>", "root(a(#comment\"<!-- c -->\",#CDATA\"<![CDATA[<raw> & ]]>\"))"},
      {"<a>x<!1</a>", "root(a(#text\"x\",#text\"<!1\"))"},
      {" ", "root(#text\" \")"},
      {"<a/><b/>", "root(a(),b())"},
  };
  for (const Case& c : cases) {
    // A fresh root keeps one case's nodes out of the next dump.
    auto root = NewRoot();
    EXPECT_EQ(Load(c.Text, root.get()), xlSuccess) << c.Text;
    EXPECT_EQ(Dump(root.get()), c.Tree) << c.Text;
  }
}

TEST(XML, Utf8AndUtf16GiveTheSameTree) {
  const std::string preset =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root>\r\n  <template name=\"Caf\xC3\xA9 \xE2\x82\xAC\">"
      "<item id=\"1\">t\xC3\xA9xt</item></template>\r\n</root>\r\n";
  auto a = NewRoot(), b = NewRoot(), c = NewRoot();
  ASSERT_EQ(Load(preset, a.get()), xlSuccess);
  // The declaration still says utf-8 here, so the byte order mark has to win over it.
  ASSERT_EQ(Load(Utf16LEWithMark(preset), b.get()), xlSuccess);
  // The UTF-8 mark must be swallowed; kept, it would show up as an extra text node.
  ASSERT_EQ(Load("\xEF\xBB\xBF" + preset, c.get()), xlSuccess);
  EXPECT_EQ(Dump(a.get()), Dump(b.get()));
  EXPECT_EQ(Dump(a.get()), Dump(c.get()));
  TXMLElement* t = a->FindChild(u"root")->FindChild(u"template");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetAttribute(u"name"), u"Caf\u00E9 \u20AC");
}

TEST(XML, FailedLoads) {
  // Covers unclosed and crossed tags, attributes without a value or quotes, a bare "<" in text,
  // and markup cut off by the end of input. The last entry needs the s suffix: it contains zero
  // bytes, and a plain literal would end at the first one.
  const std::string cases[] = {
      "<a></b>",          "<a>",            "<a><b></a>",        "<a><a/>",        "<a x>",
      "<a x=1/>",         "<a x='1",        "<a>x < y</a>",      "</a>",           "<a/></b>",
      "<a><!-- open",     "<a><![CDATA[x",  "<a><![CDAT[x]]></a>", "<!DOCTYPE a",  "<?xml",
      "<a \xED\x9E\xA4=\"1\"/>",  // an attribute name from U+D7A4 up
      "<a x='1' %></a>",  "<",
      // Found by fuzzing: white space skipped across a refill at a tag's end.
      "\xFF\xFE<\0r\0/\xFF\xFE\0"s,
  };
  for (const std::string& text : cases) {
    auto root = NewRoot();
    EXPECT_EQ(Load(text, root.get()), xlLoadFailed) << text;
  }
  // Nodes read before the failure stay.
  auto root = NewRoot();
  // <c> is already attached when </d> fails to match it, so it stays in the tree although it was
  // never closed.
  EXPECT_EQ(Load("<a><b/><c></d>", root.get()), xlLoadFailed);
  EXPECT_EQ(Dump(root.get()), "root(a(b(),c()))");
  auto s = MakeRef<TStringStream>("<a/>");
  // A null element has its own code. Input in which no XML text can be recognized shares
  // xlNoReader with a null stream, and only text that was started and turned out malformed gives
  // xlLoadFailed.
  EXPECT_EQ(LoadXML(s.get(), nullptr), xlNoElement);
  EXPECT_EQ(LoadXML(nullptr, root.get()), xlNoReader);
  EXPECT_EQ(Load("\x01\x02\x03\x04\x05\x06", root.get()), xlNoReader);
  EXPECT_EQ(Load("", root.get()), xlNoReader);  // no text at all
}

// Hands out at most a few bytes per read, so that the reader refills its
// buffer at every position of a document.
class TTrickleStream : public TStringStream {
 public:
  TTrickleStream(const std::string& bytes, int32_t step) : TStringStream(bytes), Step(step) {}
  // Returns fewer bytes than asked for while more remain, so a reader that took a short count for
  // the end would lose the rest.
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override {
    return TStringStream::ReadData(buffer, bufferLength, offset, std::min(count, Step));
  }

 private:
  int32_t Step;
};

TEST(XML, WhiteSpaceInATagAcrossARefillKeepsNamesAndAttributes) {
  // A tag whose white space between attributes is longer than the first
  // buffer fill, at several lengths of the text before it, read in pieces
  // of several sizes: wherever the refill falls, the tree is the same.
  const std::string spaces(TXMLAnalyzer::InitialBufferSize + 3, ' ');
  for (int32_t lead : {0, 1, 7, 100}) {
    const std::string text = "<root>" + std::string(lead, 'x') + "<item id=\"7\"" + spaces + "name='n'" + spaces +
                             "/></root>";
    // 4093 and 333 are odd, so the ends of the reads do not settle on round buffer positions.
    for (int32_t step : {1 << 20, 4093, 333}) {
      auto stream = MakeRef<TTrickleStream>(text, step);
      auto root = NewRoot();
      ASSERT_EQ(LoadXML(stream.get(), root.get()), xlSuccess) << lead << " " << step;
      TXMLElement* item = root->FindChild(u"root")->FindChild(u"item");
      ASSERT_TRUE(item) << lead << " " << step;
      EXPECT_EQ(item->GetAttribute(u"id"), u"7");
      EXPECT_EQ(item->GetAttribute(u"name"), u"n");
      // Exactly two, because a name cut in half by a refill could otherwise pass as an additional
      // attribute.
      EXPECT_EQ(item->AttributeList().size(), 2u);
    }
  }
}

TEST(XML, NestingIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  auto ok = NewRoot();
  // The limit is inclusive: XMLMaxDepth open elements load and one more fails.
  EXPECT_EQ(Load(nested(XMLMaxDepth), ok.get()), xlSuccess);
  auto deep = NewRoot();
  EXPECT_EQ(Load(nested(XMLMaxDepth + 1), deep.get()), xlLoadFailed);
  auto hostile = NewRoot();
  EXPECT_EQ(Load(std::string(300000, '<') , hostile.get()), xlLoadFailed);
  // Tags left open fail at any depth, so this input and the run of "<" check that huge nesting
  // comes back with a code at all.
  std::string opens;
  for (int i = 0; i < 200000; ++i) opens += "<a>";
  EXPECT_EQ(Load(opens, hostile.get()), xlLoadFailed);
}

TEST(XML, TokensAcrossBufferRefills) {
  // A text run is cut where the buffered text ends; markup is never cut.
  std::string xs(TXMLAnalyzer::InitialBufferSize - 6, 'x');
  // Thousands of dashes but no "-->" before the real end, so the search for the end has to survive
  // both dashes and refills.
  std::string comment = "<!--" + std::string(5000, '-') + " c -->";
  auto root = NewRoot();
  ASSERT_EQ(Load("<r>" + xs + comment + "<e v='" + std::string(70000, 'v') + "'/></r>", root.get()), xlSuccess);
  TXMLElement* r = root->FindChild(u"r");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetChildCount(), 3);
  EXPECT_EQ(r->GetChild(1)->NodeName(), u"#comment");
  EXPECT_EQ(static_cast<TXMLText*>(r->GetChild(1))->RawText, Utf8ToUnicode(comment));
  EXPECT_EQ(r->GetChild(2)->GetAttribute(u"v").size(), 70000u);
  auto split = NewRoot();
  ASSERT_EQ(Load("<r>" + std::string(100000, 'y') + "</r>", split.get()), xlSuccess);
  TXMLElement* s = split->FindChild(u"r");
  // The number of pieces depends on the buffer size and may change with it; the joined Text() may
  // not.
  EXPECT_EQ(s->GetChildCount(), 2);
  EXPECT_EQ(s->Text(), String(100000, u'y'));
}

TEST(XML, EntitiesAndText) {
  struct Case {
    const char16_t* Raw;
    const char16_t* Decoded;
  } cases[] = {
      {u"&amp;lt;", u"&lt;"},  {u"&#65;&#x41;&#X61;", u"AAa"}, {u"a&foo;b", u"a;b"},
      {u"&lt;&gt;&quot;&apos;", u"<>\"'"}, {u"x & y", u"x "}, {u"&#65601;", u"A"},  // modulo 65536
      {u"&LT;", u";"},  // names are exact
      {u"plain", u"plain"},
  };
  for (const Case& c : cases) {
    String out;
    DecodeXMLEntities(out, nullptr, c.Raw);
    EXPECT_EQ(out, c.Decoded) << UnicodeToUtf8(c.Raw);
  }
  auto root = NewRoot();
  ASSERT_EQ(Load("<a v=\"&#x41;&amp;\">t&amp;<!--c--><![CDATA[d]]></a>", root.get()), xlSuccess);
  TXMLElement* a = root->FindChild(u"a");
  // GetAttribute decodes the stored raw value, and a missing attribute reads as an empty string.
  EXPECT_EQ(a->GetAttribute(u"v"), u"A&");
  EXPECT_EQ(a->GetAttribute(u"missing"), u"");
  // Text() decodes entities only in plain text; comments and CDATA sections are joined in with
  // their markup.
  EXPECT_EQ(a->Text(), u"t&<!--c--><![CDATA[d]]>");
  // The key includes "&" and ";". The storage is not passed to the decoder, so the entry stays in
  // force after this test.
  EntityStorage().AddEntity(u"&reel;", u"R");
  // The result replaces what the output string held: "root" becomes "R", not "rootR".
  DecodeXMLEntities(root->Name, a, u"&reel;");
  EXPECT_EQ(root->Name, u"R");
}

TEST(XML, FindExtractAndCopy) {
  auto root = NewRoot();
  ASSERT_EQ(Load("<x/><template id='1'/><y/><template id='2'/>", root.get()), xlSuccess);
  EXPECT_EQ(root->FindChild(u"Template"), nullptr);  // names are case-sensitive
  TXMLElement* first = root->FindChild(u"template");
  ASSERT_TRUE(first);
  // The search starts after the given child, so passing each match back in walks all children of
  // one name.
  TXMLElement* second = root->FindNextChild(u"template", first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetAttribute(u"id"), u"2");
  EXPECT_EQ(root->FindNextChild(u"template", second), nullptr);
  EXPECT_EQ(root->FindChild(u"y")->GetPrevSibling(), first);

  TRefPtr<TXMLElement> copy = TRefPtr<TXMLElement>::Adopt(root->NewSame());
  // Copies the whole subtree; the copy is still used after the original root is gone.
  copy->Assign(root.get());
  EXPECT_EQ(Dump(copy.get()), Dump(root.get()));

  // Taken out without release, the element outlives its former root.
  ASSERT_TRUE(root->ExtractChild(u"template", false));
  // With false, ExtractChild hands the tree's reference to the caller. Without this Adopt nothing
  // would release the element.
  TRefPtr<TXMLElement> kept = TRefPtr<TXMLElement>::Adopt(first);
  EXPECT_EQ(first->Parent, nullptr);
  EXPECT_EQ(root->FindChild(u"x")->GetNextSibling(), root->FindChild(u"y"));
  root.reset();
  EXPECT_EQ(kept->GetAttribute(u"id"), u"1");
  EXPECT_FALSE(copy->ExtractChild(u"none", true));
  EXPECT_TRUE(copy->ExtractChild(u"template", true));
  EXPECT_EQ(Dump(copy.get()), "root(x(),y(),template[id=2]())");
}

TEST(XML, ChildSlotsAndRefusals) {
  auto root = NewRoot();
  TXMLElement* a = root->AddNewChild(u"a");
  ASSERT_TRUE(a);
  // a sits in slot 0 and c goes to slot 3, so slots 1 and 2 stay null. GetChildCount counts them,
  // while the sibling calls step over them.
  TXMLElement* c = root->InsertNewChild(3, u"c");  // leaves two empty slots
  ASSERT_TRUE(c);
  EXPECT_EQ(root->GetChildCount(), 4);
  EXPECT_EQ(root->GetChild(1), nullptr);
  EXPECT_EQ(a->GetNextSibling(), c);
  EXPECT_EQ(c->GetPrevSibling(), a);
  // An element placed below itself would make a loop of parents, and one with two parents would
  // have two owners.
  EXPECT_FALSE(root->InsertChild(0, root.get()));  // not into itself
  EXPECT_FALSE(a->InsertChild(0, root.get()));     // nor into a descendant
  EXPECT_FALSE(root->InsertChild(0, a));           // already has a parent
  EXPECT_FALSE(root->SetEmpty(true));
  TRefPtr<TXMLText> text = MakeRef<TXMLText>(u"t");
  EXPECT_EQ(text->CheckAttributes(), -1);
  EXPECT_FALSE(text->InsertChild(0, nullptr));
  EXPECT_TRUE(root->AddText(u"tail"));
  EXPECT_FALSE(root->AddText(u""));
  EXPECT_EQ(Dump(root.get()), "root(a(),c(),#text\"tail\")");
  // Releasing a child that is still in the tree takes it out first.
  TRefObject::Free(a);
  EXPECT_EQ(Dump(root.get()), "root(c(),#text\"tail\")");
}

}  // namespace
