/*
 * Checks the JSON parser and the item tree it builds. Text goes through ParseJSON into a tree, and
 * Dump turns the tree back into compact text with a mark for each scalar type, so a case can
 * compare two strings. ErrorOf drives the parser directly, because ParseJSON reports a failure
 * only as null. The later tests edit trees by path and by list position, and check that names,
 * indices, parents and references stay right. New, cloned and extracted items belong to the
 * caller, who adopts them or hands them to a tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/tqUnicode.h"
#include "documents/json/tqJSON.h"
#include "documents/json/tqJSONParser.h"

namespace {

TByteString B(const std::string& s) { return TByteString::FromUtf8(s); }

// ParseJSON returns a plain pointer that the caller owns, and adopting it releases the tree when
// the test case ends.
TRefPtr<TJSONItem> Parse(const std::string& text) { return TRefPtr<TJSONItem>::Adopt(ParseJSON(B(text))); }

// The tree as compact text; scalars show their stored text.
std::string Dump(TJSONItem* item) {
  // A missing item prints as "nil", which keeps it apart from a JSON null inside the tree.
  if (!item) return "nil";
  switch (item->GetKind()) {
    case jkNull: return "null";
    case jkBool: return "b" + item->Text.ToUtf8();
    case jkString: return "\"" + item->Text.ToUtf8() + "\"";
    case jkInteger: return "i" + item->Text.ToUtf8();
    case jkFloat: return "f" + item->Text.ToUtf8();
    default: break;
  }
  // The kind decides the brackets, and an empty container reports itself as an array. That is why
  // "{}" is expected as "[]" in the tables below.
  bool object = item->GetKind() == jkObject;
  TJSONList* list = item->GetList();
  std::string out = object ? "{" : "[";
  for (int32_t i = 0; i < TJSONList::Count(list); ++i) {
    if (i) out += ",";
    if (object) out += TJSONList::GetName(list, i).ToUtf8() + ":";
    out += Dump(TJSONList::GetItem(list, i));
  }
  return out + (object ? "}" : "]");
}

// The parser's error for a text, empty when it parses.
std::u16string ErrorOf(const std::string& text) {
  // The error text lives in the parser, so it is read from there after a failed run. The builder
  // only serves to receive the values.
  TJSONParser parser;
  parser.SetText(B(text));
  auto builder = MakeRef<TJSONBuilder>();
  bool ok = parser.Parse(builder.get());
  return ok ? u"" : parser.Error;
}

TEST(JSON, ParsesValues) {
  struct Case {
    std::string Text;
    std::string Tree;
  } cases[] = {
      {"", "nil"},
      {"  5  ", "i5"},
      {"{} and more words", "[]"},  // an empty container reports 5; the rest is ignored
      {"{\"a\":1,\"b\":3,\"a\":2}", "{a:i2,b:i3}"},
      {"{abc:1, $_x\xC3\xA9: true}", "{abc:i1,$_x\xC3\xA9:b1}"},
      {"[null, TRUE, False, nUlL]", "[null,b1,b0,null]"},
      {"[1,2,]", "[i1,i2]"},
      {"-2147483648", "i-2147483648"},
      // Beyond 32 bits the value is kept, as a 64-bit text or else a float.
      {"4294967296", "i4294967296"},
      {"-9223372036854775807", "i-9223372036854775807"},
      {"1e2", "f100"},
      {"1.5e3", "f1500"},
      {"5.", "f5"},
      {".5", "f0.5"},
      {"+7", "i7"},
      {"\"\\q\"", "\"q\""},
      {"\"\\u00e9\"", "\"\xC3\xA9\""},
      {"\"ab\\u00\"", "\"ab00\""},
      {"\"\\u20ACx\\ud83d\\ude00\"", "\"\xE2\x82\xAC" "x\xED\xA0\xBD\xED\xB8\x80\""},  // each half alone
      {"\"\\t\\n\\\"\\\\\\/\\0\"", std::string("\"\t\n\"\\/") + '\0' + "\""},
      {"\"raw\x01\"", "\"raw\x01\""},
      {"[[],{},[{}]]", "[[],[],[[]]]"},
  };
  for (const Case& c : cases) {
    auto root = Parse(c.Text);
    EXPECT_EQ(Dump(root.get()), c.Tree) << c.Text;
  }
}

// Messages are compared letter for letter, so a change of wording in the parser must be made here
// as well. "nulls" fails because a literal has to end where the word ends. In "[1,{\"x\":[nope]}]"
// the error comes from the innermost value and reaches the top unchanged.
TEST(JSON, ReportsErrors) {
  struct Case {
    std::string Text;
    std::u16string Error;
  } cases[] = {
      {"   ", u"Wait for Value"},
      {"{1a:1}", u"Wait for Ident"},
      {"nul", u"Invaliv Value"},
      {"nulls", u"Invaliv Value"},
      {"[1 2]", u"Wait for \",\" or \"]\""},
      {"{\"a\":1 \"b\":2}", u"Wait for \",\" or \"}\""},
      {"{\"a\":1", u"Wait for \",\" or \"}\""},
      {"-", u"Wait for Number"},
      {".", u"Wait for Number"},
      {"1e", u"Wait for Exponent"},
      {"1e+", u"Wait for Exponent"},
      {"[", u"Wait for Value or \"]\""},
      {"{", u"Wait for Ident or \"}\""},
      {"{\"a\"", u"Wait for \":\""},
      {"{a 1}", u"Wait for \":\""},
      {"\"abc", u"Unterminated String"},
      {"{\"a", u"Wait Ident"},
      {"\"a\\", u"Wait for Escaped Char"},
      {"[1,{\"x\":[nope]}]", u"Invaliv Value"},
      {"{\"a\":}", u"Wait for Ident"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.Text), c.Error) << c.Text;
    // Items read before the error must not be returned: a failed parse gives no partial tree.
    EXPECT_EQ(ParseJSON(B(c.Text)), nullptr) << c.Text;
  }
}

TEST(JSON, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); };
  // The limit itself is still allowed, and one level more is refused with its own message.
  EXPECT_TRUE(Parse(nested(JSONMaxDepth)));
  EXPECT_EQ(ErrorOf(nested(JSONMaxDepth + 1)), u"Nesting Too Deep");
  // These brackets are never closed, so the text would fail in any case. What counts is that the
  // parser returns at all instead of using up the stack. The objects below test the same through
  // member values.
  EXPECT_FALSE(Parse(std::string(1000000, '[')));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects));
}

TEST(JSON, Accessors) {
  auto root = Parse(
      "{\"i\":42,\"big\":4294967296,\"f\":1.5,\"b\":true,\"s\":\"caf\\u00e9\",\"n\":null,\"o\":{\"x\":1},\"a\":[1]}");
  ASSERT_TRUE(root);
  TJSONList* list = root->GetList();
  auto at = [&](const char16_t* name) { return TJSONList::FindMember(list, name); };
  EXPECT_EQ(TJSONItem::GetInteger(at(u"i"), -1), 42);
  // 4294967296 is 2 to the power of 32. It does not fit a 32-bit integer, so the default comes
  // back instead of a truncated value.
  EXPECT_EQ(TJSONItem::GetInteger(at(u"big"), -1), -1);
  EXPECT_EQ(TJSONItem::GetInt64(at(u"big"), -1), 4294967296LL);
  EXPECT_EQ(TJSONItem::GetFloat(at(u"big"), 0), 4294967296.0);
  // Beyond 64 bits an integer becomes a float.
  auto huge = Parse("99999999999999999999");
  EXPECT_EQ(TJSONItem::GetKind(huge.get()), jkFloat);
  // Doubles near 1e20 lie 16384 apart, so an exact comparison would ask too much of the
  // conversion.
  EXPECT_NEAR(TJSONItem::GetFloat(huge.get(), 0), 1e20, 1e6);
  // A float is not rounded to an integer, so 1.5 gives the default. A bool does convert, to 1 for
  // true, while null and containers give the default too.
  EXPECT_EQ(TJSONItem::GetInteger(at(u"f"), -1), -1);
  EXPECT_EQ(TJSONItem::GetFloat(at(u"f"), 0), 1.5);
  EXPECT_EQ(TJSONItem::GetInteger(at(u"b"), -1), 1);
  EXPECT_EQ(TJSONItem::GetString(at(u"s")), u"caf\u00E9");
  EXPECT_EQ(TJSONItem::GetInteger(at(u"n"), -1), -1);
  EXPECT_EQ(TJSONItem::GetInteger(at(u"o"), -1), -1);
  EXPECT_TRUE(TJSONItem::IsObject(at(u"o")));
  EXPECT_TRUE(TJSONItem::IsArray(at(u"a")));
  EXPECT_FALSE(TJSONItem::IsObject(at(u"a")));
  EXPECT_EQ(TJSONItem::GetName(at(u"s")).ToUtf8(), "s");
  EXPECT_EQ(TJSONList::GetItem(list, -1), nullptr);
  EXPECT_EQ(TJSONList::GetItem(list, TJSONList::Count(list)), nullptr);
  EXPECT_EQ(TJSONList::IndexOfStr(list, u""), -1);
  EXPECT_EQ(TJSONList::IndexOfStr(list, u"I"), -1);  // names are exact
  // Nil is accepted everywhere.
  EXPECT_EQ(TJSONItem::GetKind(nullptr), jkNull);
  EXPECT_EQ(TJSONItem::GetInteger(nullptr, 7), 7);
  EXPECT_EQ(TJSONItem::GetString(nullptr), u"");
  EXPECT_EQ(TJSONItem::FindPath(nullptr, u"a"), nullptr);
  EXPECT_EQ(TJSONItem::Clone(nullptr), nullptr);
  EXPECT_EQ(TJSONList::Count(nullptr), 0);
  EXPECT_EQ(TJSONList::SetItem(nullptr, B("a"), nullptr), -1);
  EXPECT_EQ(TJSONItem::SetPath(nullptr, u"a", nullptr), nullptr);
}

TEST(JSON, Paths) {
  auto root = Parse("{\"a\":{\"b\":{\"c\":3}},\"arr\":[{\"b\":1}]}");
  ASSERT_TRUE(root);
  EXPECT_EQ(Dump(TJSONItem::FindPath(root.get(), u"a.b")), "{c:i3}");
  // Empty parts of a path are skipped, so the doubled and the trailing dot change nothing. An
  // empty path therefore leads to the item itself.
  EXPECT_EQ(Dump(TJSONItem::FindPath(root.get(), u"a..b.c.")), "i3");
  EXPECT_EQ(TJSONItem::FindPath(root.get(), u""), root.get());
  EXPECT_EQ(TJSONItem::FindPath(root.get(), u"arr.0"), nullptr);  // no element numbers
  // The path reaches the number 3 with a name left over, and a scalar has no members to search.
  EXPECT_EQ(TJSONItem::FindPath(root.get(), u"a.b.c.d"), nullptr);

  auto empty = TRefPtr<TJSONItem>::Adopt(NewJSONObject());
  // The missing container "x" is created on the way. The tree takes over the reference of the new
  // value, and the stored item is returned.
  TJSONItem* v = TJSONItem::SetPath(empty.get(), u"x.y", NewJSONInt(5));
  ASSERT_TRUE(v);
  EXPECT_EQ(Dump(empty.get()), "{x:{y:i5}}");
  // Storing under an existing name releases the old member, in its place.
  TRefPtr<TJSONItem> old = TRefPtr<TJSONItem>::Share(v);
  TJSONItem::SetPath(empty.get(), u"x.z", NewJSONBool(false));
  TJSONItem::SetPath(empty.get(), u"x.y", NewJSONValue(B("t"), jkString));
  EXPECT_EQ(Dump(empty.get()), "{x:{y:\"t\",z:b0}}");
  EXPECT_EQ(old->RefCount(), 1);
  EXPECT_EQ(old->Parent, nullptr);
  // A scalar on the way is replaced by a container (stored anew, at the end).
  TJSONItem::SetPath(empty.get(), u"x.y.deep", NewJSONNull());
  EXPECT_EQ(Dump(empty.get()), "{x:{z:b0,y:{deep:null}}}");
  // No container for the value: it is released.
  auto scalar = TRefPtr<TJSONItem>::Adopt(NewJSONInt(1));
  EXPECT_EQ(TJSONItem::SetPath(scalar.get(), u"k", NewJSONInt(2)), nullptr);
  // The trailing dot leaves no name to store the value under.
  EXPECT_EQ(TJSONItem::SetPath(empty.get(), u"x.", NewJSONInt(2)), nullptr);
  EXPECT_EQ(TJSONItem::ForcePath(scalar.get(), u"a"), nullptr);
  String path = u"p.q.r";
  // The path is passed by reference and shortened: "p" and "q" are created as containers, and only
  // "r" is left for the caller to store.
  TJSONItem* parent = TJSONItem::ForceParentPath(empty.get(), path);
  EXPECT_EQ(path, u"r");
  EXPECT_EQ(parent, TJSONItem::FindPath(empty.get(), u"p.q"));
}

TEST(JSON, ListOperationsKeepIndicesAndNames) {
  auto root = Parse("{\"a\":1,\"b\":2,\"c\":3}");
  TJSONList* list = root->GetList();
  // Insert takes no name, so the new member of this object has an empty one.
  ASSERT_TRUE(TJSONList::Insert(list, 1, NewJSONInt(9)));
  EXPECT_EQ(Dump(root.get()), "{a:i1,:i9,b:i2,c:i3}");
  // Each item knows its own position and its list. Every change to a list has to renumber the
  // items behind it, or lookups that rely on Index would hit the wrong member.
  for (int32_t i = 0; i < TJSONList::Count(list); ++i) {
    EXPECT_EQ(TJSONList::GetItem(list, i)->Index, i);
    EXPECT_EQ(TJSONList::GetItem(list, i)->Parent, list);
  }
  EXPECT_EQ(Dump(TJSONList::FindMember(list, u"c")), "i3");
  // Extract hands the list's reference to the caller, so it is adopted, not shared.
  TRefPtr<TJSONItem> b = TRefPtr<TJSONItem>::Adopt(TJSONList::Extract(list, 2));
  EXPECT_EQ(Dump(b.get()), "i2");
  EXPECT_EQ(b->Parent, nullptr);
  EXPECT_EQ(Dump(root.get()), "{a:i1,:i9,c:i3}");
  EXPECT_EQ(TJSONList::GetItem(list, 2)->Index, 2);
  auto spare = TRefPtr<TJSONItem>::Adopt(NewJSONNull());
  // The list has three items, so 3 would be the last valid position. A refused item stays
  // unattached and still belongs to the caller.
  EXPECT_FALSE(TJSONList::Insert(list, 4, spare.get()));
  EXPECT_EQ(spare->Parent, nullptr);
  EXPECT_EQ(TJSONList::SetItem(list, B("c"), nullptr), 2);  // nil deletes
  EXPECT_EQ(Dump(root.get()), "{a:i1,:i9}");
  // Moving a member within its own list; the unnamed member keeps its empty
  // name, so the container still counts as an object.
  EXPECT_EQ(TJSONList::Append(list, TJSONList::GetItem(list, 0)), 1);
  EXPECT_EQ(Dump(root.get()), "{:i9,:i1}");
  // A container cannot be stored inside itself.
  auto outer = Parse("{\"in\":{}}");
  TJSONItem* inner = TJSONList::FindMember(outer->GetList(), u"in");
  // Storing an ancestor would close a loop of parents and references, which recursive calls such
  // as Dump could never leave. The line below tries the shortest loop, an item in its own list.
  EXPECT_EQ(TJSONList::SetItem(inner->GetList(), B("loop"), outer.get()), -1);
  EXPECT_FALSE(TJSONList::Insert(inner->GetList(), 0, inner));
  TJSONList::Clear(list);
  EXPECT_EQ(TJSONList::Count(list), 0);
  // With no members left there are no names to mark it as an object, so the kind falls back to
  // array.
  EXPECT_EQ(root->GetKind(), jkArray);
}

TEST(JSON, CloneIsDeep) {
  auto root = Parse("{\"a\":[1,{\"b\":\"x\"}],\"c\":null,\"d\":2.25}");
  TRefPtr<TJSONItem> copy = TRefPtr<TJSONItem>::Adopt(TJSONItem::Clone(root.get()));
  EXPECT_EQ(Dump(copy.get()), Dump(root.get()));
  // Replacing a whole branch in the copy must leave the original's array and nested object as they
  // were.
  TJSONItem::SetPath(copy.get(), u"a", NewJSONInt(0));
  EXPECT_EQ(Dump(root.get()), "{a:[i1,{b:\"x\"}],c:null,d:f2.25}");
  EXPECT_EQ(Dump(copy.get()), "{a:i0,c:null,d:f2.25}");
}

}  // namespace
