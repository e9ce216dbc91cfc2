/*
 * Runs small templates through TMustacheParser and compares the rendered text, or the saved bytes,
 * with what is expected. Most tests go through Render, which answers the parser's two callbacks
 * from the maps in a Values; the others set up a parser by hand to reach loading, saving and
 * escaping. The order is the same throughout: a template is set or loaded, the callbacks are
 * assigned, Execute runs, and only then is the output read.
 */
#include "documents/stores/tqMustache.h"

#include <gtest/gtest.h>

#include <map>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

struct Values {
  std::map<String, String> Value;
  std::map<String, bool> Section;
};

// Both callbacks hold v by reference, which works because the parser is used up before Render
// returns. Passing false leaves a callback unset, which is a different case from a callback that
// finds nothing.
String Render(const std::string& tmpl, const Values& v, bool withValues = true, bool withSections = true) {
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  p->Template = TByteString::FromUtf8(tmpl);
  if (withValues)
    p->OnValue = [&v](String& out, TMustacheParser*, const String& name) {
      // An unknown name leaves out as it was, and the parser then prints nothing: "{{unknown}}."
      // gives ".".
      auto it = v.Value.find(name);
      if (it != v.Value.end()) out = it->second;
    };
  if (withSections)
    p->OnSection = [&v](TMustacheParser*, const String& name) {
      auto it = v.Section.find(name);
      return it != v.Section.end() && it->second;
    };
  p->Execute();
  return p->GetText();
}

struct RenderCase {
  const char* Template;
  const char16_t* Expected;
};

TEST(Mustache, RendersTheExamples) {
  Values v;
  v.Value[u"name"] = u"World";
  v.Value[u"title"] = u"Clip";
  v.Section[u"hd"] = true;
  // The key starts with a blank because section names are looked up untrimmed: "{{# spaced}}" asks
  // for " spaced". Value names are trimmed, so "{{ name }}" asks for "name".
  v.Section[u" spaced"] = true;
  const RenderCase cases[] = {
      {"Hello {{ name }}!", u"Hello World!"},
      {"{{#hd}}HD{{/hd}}{{^hd}}SD{{/hd}}", u"HD"},
      {"{{#sd}}SD{{/sd}}{{^sd}}no SD{{/sd}}", u"no SD"},
      {"a{{! note }}b", u"ab"},
      {"{{name}", u"{{name}"},
      {"x{{}}y", u"xy"},
      {"{{unknown}}.", u"."},
      {"{{/hd}}top-level end tags are ignored", u"top-level end tags are ignored"},
      {"{{# spaced}}on{{/ spaced}}", u"on"},
      {"{{#hd}}open to the end {{name}}", u"open to the end World"},
      // Nested sections are not tracked while a section is off: the inner end
      // tag with the outer name ends the outer section.
      {"{{#off}}a{{#off}}b{{/off}}c{{/off}}d", u"cd"},
      {"{{#hd}}[{{#hd}}in{{/hd}}]{{/hd}}", u"[in]"},
  };
  // In the nested "off" case, the skip that starts at the first tag ends at the first {{/off}},
  // dropping "a" and "b". Then "c" is printed, the second {{/off}} is ignored as a top-level end
  // tag, and "d" follows, giving "cd".
  for (const auto& c : cases) EXPECT_EQ(Render(c.Template, v), c.Expected) << c.Template;
}

TEST(Mustache, WithoutCallbacks) {
  Values v;
  // Without a section callback a section counts as off, so {{#s}} is skipped and {{^s}} is
  // printed. The value tag leaves nothing between the brackets.
  EXPECT_EQ(Render("[{{a}}]{{#s}}on{{/s}}{{^s}}off{{/s}}", v, false, false), u"[]off");
}

TEST(Mustache, ValuesAreEscapedForHtmlUnlessRaw) {
  Values v;
  v.Value[u"title"] = u"<script>alert('x')</script> & \"q\"";
  EXPECT_EQ(Render("<h1>{{title}}</h1>", v),
            u"<h1>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</h1>");
  EXPECT_EQ(Render("{{{title}}}", v), v.Value[u"title"]);
  EXPECT_EQ(Render("{{& title}}", v), v.Value[u"title"]);

  // Render has no parameter for HtmlEscape, so this parser is built by hand. With the flag off,
  // even a plain {{title}} comes out unescaped.
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  p->HtmlEscape = false;
  p->Template = TByteString::FromUtf8("{{title}}");
  p->OnValue = [&v](String& out, TMustacheParser*, const String& name) { out = v.Value[name]; };
  p->Execute();
  EXPECT_EQ(p->GetText(), v.Value[u"title"]);
}

TEST(Mustache, ByteOrderMarkIsKeptOnceAndUtf8PassesThrough) {
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  TRefPtr<TMemoryStream> in = MakeRef<TMemoryStream>();
  // The literal is split after \xBF because a hex escape takes in all hex digits that follow, and
  // "caf" consists of them.
  std::string text = "\xEF\xBB\xBF" "caf\xC3\xA9 {{v}}";
  in->Write(text.data(), int32_t(text.size()), int32_t(text.size()));
  // Writing leaves the position at the end, so the stream is rewound before the template is loaded
  // from it.
  in->SetPosition(0);
  ASSERT_TRUE(p->LoadFromStream(in.get()));
  p->OnValue = [](String& out, TMustacheParser*, const String&) { out = u"\u00FC"; };
  p->Execute();
  // Execute without an offset leaves the mark out of the text, while SaveToStream below still
  // writes it, once.
  EXPECT_EQ(p->GetText(), u"caf\u00E9 \u00FC");
  TRefPtr<TMemoryStream> out = MakeRef<TMemoryStream>();
  ASSERT_TRUE(p->SaveToStream(out.get()));
  std::string saved(reinterpret_cast<const char*>(out->Memory()), size_t(out->GetSize()));
  EXPECT_EQ(saved, "\xEF\xBB\xBF" "caf\xC3\xA9 \xC3\xBC");
  // An explicit offset of 0 renders the mark like any text.
  p->Execute(0);
  // The mark comes first, so the second run began with fresh output; had it been appended, the
  // text would still start with "c".
  EXPECT_EQ(p->GetText().substr(0, 1), u"\uFEFF");
}

TEST(Mustache, DeepNestingDoesNotExhaustTheStack) {
  std::string tmpl;
  // None of these sections is closed, so all 200000 are open when "x" is reached. A parser that
  // called itself for each one would need as many stack frames.
  for (int i = 0; i < 200000; ++i) tmpl += "{{#s}}";
  tmpl += "x";
  Values v;
  v.Section[u"s"] = true;
  EXPECT_EQ(Render(tmpl, v), u"x");
}

TEST(Mustache, FileRoundTripKeepsOneByteOrderMark) {
  std::string dir = testsupport::MakeTempDir("mustache");
  testsupport::WriteFile(dir + "/page.html", "\xEF\xBB\xBF<title>{{title}}</title>{{#hd}}<b>HD</b>{{/hd}}");
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  ASSERT_TRUE(p->LoadFromFile(Utf8ToUnicode(dir + "/page.html")));
  p->OnValue = [](String& out, TMustacheParser*, const String&) { out = u"a<b>"; };
  p->OnSection = [](TMustacheParser*, const String& name) { return name == u"hd"; };
  p->Execute();
  ASSERT_TRUE(p->SaveToFile(Utf8ToUnicode(dir + "/out.html")));
  EXPECT_EQ(testsupport::ReadFile(dir + "/out.html"), "\xEF\xBB\xBF<title>a&lt;b&gt;</title><b>HD</b>");
}

TEST(Mustache, MissingFilesFail) {
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  EXPECT_FALSE(p->LoadFromFile(u"/nonexistent/template.html"));
  // A failed load must leave no partial template behind.
  EXPECT_TRUE(p->Template.IsEmpty());
  EXPECT_FALSE(p->SaveToFile(u"/nonexistent/folder/out.html"));
}

}  // namespace
