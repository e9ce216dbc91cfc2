/*
 * Feeds action texts to two parsers and checks what comes out. TKivActionInfo::Parse fills a
 * record with a kind, an index and an argument, while ParseActionText fills a code and an
 * argument. Texts are written as UTF-8 and converted on the way in. Where outputs are filled with
 * stale values first, a field the parser forgets to write fails the test.
 */
#include "slides/show/tqKivActions.h"

#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"

namespace {

struct TActionCase {
  const char* Text;
  int32_t Kind;
  int32_t Index;
  const char* Argument;
};

// Command names match in any letter case, but arguments keep theirs. For gotoslide the index is
// the parsed number, negative ones included. Text that is no number, or one past the int32_t range
// such as 99999999999, gives -1 while Argument still holds the text.
TEST(Actions, CommandTable) {
  const TActionCase cases[] = {
      {"exit", akExit, 0, ""},
      {"NextSlide", akNextSlide, 0, ""},
      {"PREVSLIDE", akPrevSlide, 0, ""},
      {"help", akHelp, 0, ""},
      {"GotoFirstSlide", akGotoSlide, 0, ""},
      {"pause", akPause, 0, ""},
      {"print", akPrint, 0, ""},
      {"stop", akStop, 0, ""},
      {"closedialog", akCloseDialog, 0, ""},
      {"saveslide", akSaveSlide, 0, ""},
      {"changeprinter", akChangePrinter, 0, ""},
      {"gotoslide(5)", akGotoSlide, 5, "5"},
      {"GotoSlide(-3)", akGotoSlide, -3, "-3"},
      {"gotoslide(x)", akGotoSlide, -1, "x"},
      {"gotoslide()", akGotoSlide, -1, ""},
      {"gotoslide(99999999999)", akGotoSlide, -1, "99999999999"},
      {"openwebsite(\"Site\")", akOpenWebSite, 0, "Site"},
      {"OpenWebSite(\"http://Example.org/A\")", akOpenWebSite, 0, "http://Example.org/A"},
      {"writeemail(\"Me@Host\")", akWriteEmail, 0, "Me@Host"},
      {"runapp(\"Tool\")", akRunApp, 0, "Tool"},
      {"runappandexit(\"Tool\")", akRunAppAndExit, 0, "Tool"},
      {"runpresentation(\"Show\")", akRunPresentation, 0, "Show"},
      {"runpresentationandreturn(\"Show\")", akRunPresentationAndReturn, 0, "Show"},
      {"opendialog(\"About\")", akOpenDialog, 0, "About"},
      // Plain commands must be the whole text.
      {"nextslide ", akNone, 0, ""},
      {" nextslide", akNone, 0, ""},
      {"nextslides", akNone, 0, ""},
      {"", akNone, 0, ""},
      {"jump", akNone, 0, ""},
      // A command with parentheses cut short has no argument.
      {"openwebsite(", akOpenWebSite, 0, ""},
      {"openwebsite(\"", akOpenWebSite, 0, ""},
      {"gotoslide(", akGotoSlide, -1, ""},
  };
  for (const TActionCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TKivActionInfo info;
    // Parse has to overwrite all three fields: an akNone row expects 0 and an empty argument, not
    // the 99 and "stale" put here.
    TKivActionInfo::Init(info, 99, 99, u"stale");
    TKivActionInfo::Parse(info, Utf8ToUnicode(c.Text));
    EXPECT_EQ(info.Kind, c.Kind);
    EXPECT_EQ(info.Index, c.Index);
    EXPECT_EQ(UnicodeToUtf8(info.Argument), c.Argument);
  }
}

// Codes tell gotofirstslide and gotoslide(1) apart, while both have the kind akGotoSlide in the
// table above.
TEST(Actions, CodesDifferFromKinds) {
  struct {
    const char* Text;
    int32_t Code;
  } cases[] = {{"exit", acExit},           {"nextslide", acNextSlide}, {"prevslide", acPrevSlide},
               {"gotofirstslide", acGotoFirstSlide}, {"gotoslide(1)", acGotoSlide}, {"print", acPrint},
               {"runpresentationandreturn(\"a\")", acRunPresentationAndReturn}, {"changeprinter", acChangePrinter},
               {"nothing", acNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t code = -1;
    String argument = u"stale";
    ParseActionText(Utf8ToUnicode(c.Text), code, argument);
    EXPECT_EQ(code, c.Code);
    // The argument is compared for unrecognised text alone, where the stale value must be cleared.
    if (c.Code == acNone) {
      EXPECT_TRUE(argument.empty());
    }
  }
}

TEST(Actions, EmptyRecordIsNoAction) {
  EXPECT_EQ(EmptyActionInfo().Kind, akNone);
  EXPECT_EQ(EmptyActionInfo().Index, 0);
  EXPECT_TRUE(EmptyActionInfo().Argument.empty());
  TKivActionInfo info;
  // An unknown name loses its well-formed argument too, so the record equals the empty one.
  TKivActionInfo::Parse(info, u"unknown(\"x\")");
  EXPECT_EQ(info, EmptyActionInfo());
}

}  // namespace
