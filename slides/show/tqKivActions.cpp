/*
 * Turns the text of an action into a command code with an argument, and that into a filled
 * TKivActionInfo. ParseActionText tries the whole-text table before the table of beginnings;
 * TKivActionInfo::Parse then maps the code to a kind and index. Text that matches neither table
 * ends as a copy of the empty info.
 */
#include "slides/show/tqKivActions.h"

#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"

namespace {

// Text must be in lower case, because it is compared with the lowered input. The parenthesis in
// the argument commands keeps "runapp(" from matching "runappandexit(".
struct TCommand {
  const char16_t* Text;
  int32_t Code;
};

// Matched as the whole text, in this order.
constexpr TCommand PlainCommands[] = {
    {u"exit", acExit},
    {u"nextslide", acNextSlide},
    {u"prevslide", acPrevSlide},
    {u"help", acHelp},
    {u"gotofirstslide", acGotoFirstSlide},
    {u"pause", acPause},
    {u"print", acPrint},
    {u"stop", acStop},
    {u"closedialog", acCloseDialog},
    {u"saveslide", acSaveSlide},
    {u"changeprinter", acChangePrinter},
};

// Matched as the beginning of the text, in this order.
constexpr TCommand ArgumentCommands[] = {
    {u"gotoslide(", acGotoSlide},
    {u"openwebsite(", acOpenWebSite},
    {u"writeemail(", acWriteEmail},
    {u"runapp(", acRunApp},
    {u"runappandexit(", acRunAppAndExit},
    {u"runpresentation(", acRunPresentation},
    {u"runpresentationandreturn(", acRunPresentationAndReturn},
    {u"opendialog(", acOpenDialog},
};

// Text[Start, End) or empty when the range is empty (a command cut short,
// such as "openwebsite(" alone).
String Slice(const String& Text, size_t Start, size_t End) {
  // Clamping the end and testing the range first keep substr from being called with a start past
  // the text.
  if (End > Text.size()) End = Text.size();
  return Start < End ? Text.substr(Start, End - Start) : String();
}

}  // namespace

void ParseActionText(const String& Text, int32_t& Code, String& Argument) {
  Code = acNone;
  Argument.clear();
  // Only the matching uses the lowered copy; the argument is cut from Text and keeps its letter
  // case.
  const String lower = LowerCase(Text);
  for (const TCommand& c : PlainCommands)
    if (lower == c.Text) {
      Code = c.Code;
      return;
    }
  for (const TCommand& c : ArgumentCommands) {
    const std::u16string_view command(c.Text);
    if (lower.compare(0, command.size(), command) != 0) continue;
    Code = c.Code;
    const size_t open = command.size();  // one past the parenthesis
    // A slide number stands bare, so only the closing parenthesis is dropped: "gotoslide(12)"
    // gives units 10 to 12. The other arguments lose one more unit at each end, the place of the
    // quotes: runapp("a.exe") gives units 8 to 13, a.exe.
    if (c.Code == acGotoSlide)
      Argument = Text.size() >= 1 ? Slice(Text, open, Text.size() - 1) : String();
    else
      Argument = Text.size() >= 2 ? Slice(Text, open + 1, Text.size() - 2) : String();
    return;
  }
}

void TKivActionInfo::Init(TKivActionInfo& Info, int32_t Kind, int32_t Index, const String& Argument) {
  Info.Kind = Kind;
  Info.Index = Index;
  Info.Argument = Argument;
}

void TKivActionInfo::Parse(TKivActionInfo& Info, const String& Text) {
  int32_t code = acNone;
  String argument;
  ParseActionText(Text, code, argument);
  switch (code) {
    case acExit: Init(Info, akExit, 0, String()); break;
    case acNextSlide: Init(Info, akNextSlide, 0, String()); break;
    case acPrevSlide: Init(Info, akPrevSlide, 0, String()); break;
    case acHelp: Init(Info, akHelp, 0, String()); break;
    // Shares its kind with the numbered jump, told apart only by index 0 and an empty argument.
    case acGotoFirstSlide: Init(Info, akGotoSlide, 0, String()); break;
    case acPause: Init(Info, akPause, 0, String()); break;
    case acPrint: Init(Info, akPrint, 0, String()); break;
    case acStop: Init(Info, akStop, 0, String()); break;
    case acCloseDialog: Init(Info, akCloseDialog, 0, String()); break;
    case acSaveSlide: Init(Info, akSaveSlide, 0, String()); break;
    case acChangePrinter: Init(Info, akChangePrinter, 0, String()); break;
    case acGotoSlide: {
      int32_t number = 0;
      // An argument that is no number gives index -1, while its text is still kept.
      Init(Info, akGotoSlide, TryStrToInt(argument, number) ? number : -1, argument);
      break;
    }
    case acOpenWebSite: Init(Info, akOpenWebSite, 0, argument); break;
    case acWriteEmail: Init(Info, akWriteEmail, 0, argument); break;
    case acRunApp: Init(Info, akRunApp, 0, argument); break;
    case acRunAppAndExit: Init(Info, akRunAppAndExit, 0, argument); break;
    case acRunPresentation: Init(Info, akRunPresentation, 0, argument); break;
    case acRunPresentationAndReturn: Init(Info, akRunPresentationAndReturn, 0, argument); break;
    case acOpenDialog: Init(Info, akOpenDialog, 0, argument); break;
    default: Info = EmptyActionInfo(); break;
  }
}

// Built on the first call and alive until the program ends, so the reference may be kept.
const TKivActionInfo& EmptyActionInfo() {
  static const TKivActionInfo empty;
  return empty;
}
