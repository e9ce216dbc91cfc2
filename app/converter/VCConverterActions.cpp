/*
 * Holds the converter window's command layer and its built-in data. CreateConverterActions fills
 * an action set from one table, then loads shortcuts and captions; SetConverterHandlers ties the
 * set to a window, so that a command runs through ExecuteConverterAction and its state is
 * refreshed by UpdateConverterAction. The menus and the menu bar are lists of ids over that same
 * set, which therefore has to exist first. Apart from this, the code formats times and supplies
 * two project texts and a small bitmap, each built on first use and then shared.
 */
#include "app/converter/VCConverterActions.h"

#include <cstring>
#include <string>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"

// ---- time text --------------------------------------------------------------

String PadTwoDigits(int64_t Value) { return (Value <= 9 ? u"0" : u"") + Utf8ToUnicode(std::to_string(Value)); }

// Cuts off the part below a second and shows hours only when there are some: 65999 gives "01:05",
// 3725000 gives "1:02:05". The sign is kept even if the rest rounds down to zero, so -500 gives
// "-00:00".
String FormatTimeMs(int64_t Ms) {
  // The magnitude in unsigned arithmetic: the most negative value has none
  // as a signed number.
  const uint64_t a = Ms < 0 ? 0 - static_cast<uint64_t>(Ms) : static_cast<uint64_t>(Ms);
  // Each of these is a running total, not a clock field: 3725 s give m = 62 and h = 1. Hence the %
  // 60 when the text is put together; without hours m is below 60 already.
  const uint64_t s = a / 1000, m = s / 60, h = m / 60;
  String text = Ms < 0 ? u"-" : u"";
  if (h > 0)
    text += Utf8ToUnicode(std::to_string(h)) + u":" + PadTwoDigits(static_cast<int64_t>(m % 60)) + u":" +
            PadTwoDigits(static_cast<int64_t>(s % 60));
  else
    text += PadTwoDigits(static_cast<int64_t>(m)) + u":" + PadTwoDigits(static_cast<int64_t>(s % 60));
  return text;
}

namespace videoconverter {

namespace {

struct TActionDef {
  uint32_t Id;
  const char16_t* Name;
};

// In this order: a name given twice (the context menu's entries) is found
// through its later action, and the shortcut table tries later actions
// first, so a shortcut of "Menu_File_ExtractAudio" acts on the context
// target.
constexpr TActionDef kActions[] = {
    {cmdFile, u"Menu_File"},
    {cmdFileAdd, u"Menu_File_Add"},
    {cmdFileInfo, u"Menu_File_Info"},
    {cmdFileConvert, u"Menu_File_Convert"},
    {cmdFileExtractAudio, u"Menu_File_ExtractAudio"},
    {cmdFileExit, u"Menu_File_Exit"},
    {cmdSettings, u"Menu_Settings"},
    {cmdDarkMode, u"Menu_DarkMode"},
    {cmdDarkModeFalse, u"Menu_DarkMode_False"},
    {cmdDarkModeTrue, u"Menu_DarkMode_True"},
    {cmdLanguage, u"Menu_Language"},
    {cmdLanguageItems, u"Menu_Language_Items"},
    {cmdHelp, u"Menu_Help"},
    {cmdHelpWebsite, u"Menu_Help_Website"},
    {cmdHelpAbout, u"Menu_Help_About"},
    {cmdVCMacMenu, u"Menu_VCMacMenu"},
    {cmdMacHideVC, u"MacMenu_HideVC"},
    {cmdMacHideOthers, u"MacMenu_HideOthers"},
    {cmdMacShowAll, u"MacMenu_ShowAll"},
    {cmdFileRemove, u"Menu_File_Remove"},
    {cmdContextExtractAudio, u"Menu_File_ExtractAudio"},
    {cmdContextInfo, u"Menu_File_Info"},
};

// Marks a gap between entries in the id lists below. Command ids are unsigned 32-bit values, so a
// negative number cannot collide with one.
constexpr int64_t kSeparator = -1;

// Appends the lowest Bytes bytes of V, low byte first, whatever the machine's own byte order: 1078
// (0x436) in four bytes becomes 36 04 00 00.
void PutLe(std::string& Out, uint32_t V, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
}

}  // namespace

String TranslateMenuText(const String& Key) { return TranslateText(u"Menu", Key, Key); }

// The action's name serves as the translation key and is not changed here, so the captions can be
// set again after a change of language. Actions that share a name get the same caption.
void SetConverterCaptions(TActionsSet* Set) {
  if (!Set) return;
  for (TAction* a = Set->Head; a; a = a->Next) {
    // The language entry is left out because its captions are supplied one by one through
    // ItemCaption in UpdateConverterAction.
    if (a == Set->Unknown || a->CommandId == cmdLanguageItems) continue;
    a->SetLiteralCaption(TranslateMenuText(a->Name.ToStr()));
  }
}

TActionsSet* CreateConverterActions(const String& FileName) {
  auto* set = new TActionsSet(nullptr, u"Actions");
  for (const TActionDef& d : kActions) set->AddAction(d.Id, d.Name);
  // Outside input: LoadShortcuts skips what does not parse, one part at a
  // time, and a missing file or section leaves the commands without keys.
  set->LoadShortcuts(FileName, kShortcutSection);
  SetConverterCaptions(set);
  return set;
}

void UpdateConverterAction(TConverterCommands& Window, TAction* Action) {
  // Until the list is ready the action keeps the state it had.
  if (!Action || !Window.ListReady()) return;
  switch (Action->CommandId) {
    case cmdLanguageItems: {
      const std::vector<String> names = Window.LanguageNames();
      const String current = Window.CurrentLanguageName();
      // Without languages the item would show a bare action name.
      Action->Hidden = names.empty();
      if (names.empty()) {
        // An earlier update may have left a count and a callback for languages that no longer
        // exist, so both are cleared.
        Action->RepeatCount = 0;
        Action->ItemCaption = nullptr;
        break;
      }
      Action->RepeatCount = static_cast<int32_t>(names.size());
      // The names and the current language are captured by value: the callback outlives this
      // function's locals. It shows the state of the latest update, not of the moment it is
      // called.
      Action->ItemCaption = [names, current](String& Caption, TAction* A, int32_t SubIndex, bool&) {
        const bool inRange = SubIndex >= 0 && SubIndex < static_cast<int32_t>(names.size());
        Caption = inRange ? names[static_cast<size_t>(SubIndex)] : String();
        // One action stands for all language items, so Radio and Checked are set afresh on each
        // call, for the item asked about. An index out of range gets an empty caption and no check
        // mark.
        A->Radio = true;
        A->Checked = inRange && SameTextIgnoreCase(Caption, current);
      };
      break;
    }
    case cmdFileExtractAudio:
    case cmdFileInfo:
    case cmdContextExtractAudio:
    case cmdContextInfo:
      // Both conditions are needed: together they mean that the current file is the one selected.
      // With three files selected, or with another file selected than the current one, the command
      // is disabled.
      Action->Disabled = !(Window.CurrentFileSelected() && Window.SelectedFileCount() == 1);
      break;
    default:
      break;
  }
}

void ExecuteConverterAction(TConverterCommands& Window, TAction* Action) {
  if (!Action) return;
  switch (Action->CommandId) {
    case cmdFileInfo: Window.ShowFileInfo(Window.CurrentFileIndex()); break;
    case cmdFileAdd: Window.AddFilesFromDialog(); break;
    case cmdFileConvert: Window.CreateTasks(); break;
    case cmdFileExtractAudio: Window.ExtractAudio(Window.CurrentFileIndex()); break;
    case cmdHelpWebsite: Window.OpenWebPage(); break;
    case cmdHelpAbout: Window.ShowAbout(); break;
    // The index counts the repeated items, in the order LanguageNames gave when
    // UpdateConverterAction set them up.
    case cmdLanguageItems: Window.SetLanguage(Action->SelectedSubIndex); break;
    case cmdDarkModeTrue: Window.SetAppearance(true); break;
    case cmdDarkModeFalse: Window.SetAppearance(false); break;
    case cmdFileExit: Window.CloseWindow(); break;
    case cmdFileRemove: Window.RemoveSelected(); break;
    case cmdContextInfo: {
      const int32_t at = Window.ContextTargetIndex();
      // A negative index means there is no context target, and the command then does nothing.
      if (at >= 0) Window.ShowFileInfo(at);
      break;
    }
    case cmdContextExtractAudio: {
      const int32_t at = Window.ContextTargetIndex();
      if (at >= 0) Window.ExtractAudio(at);
      break;
    }
    default: break;
  }
}

// The handlers keep the bare Window pointer, so the window must outlive them or be detached first
// by a call with a null Window.
void SetConverterHandlers(TActionsSet* Set, TConverterCommands* Window) {
  if (!Set) return;
  if (!Window) {
    Set->SetHandlers(nullptr, nullptr);
    return;
  }
  Set->SetHandlers([Window](TActionsSet*, TAction* A) { ExecuteConverterAction(*Window, A); },
                   [Window](TActionsSet*, TAction* A) { UpdateConverterAction(*Window, A); });
}

TConverterMenus CreateConverterMenus(TActionsSet* Set, bool Dark) {
  TConverterMenus m;
  if (!Set) return m;
  m.File = Set->CreateList({cmdFileAdd, cmdFileInfo, cmdFileExtractAudio, cmdFileConvert, kSeparator, cmdFileExit});
  // A single id is enough: RepeatCount turns it into one item per language.
  m.Languages = Set->CreateList({cmdLanguageItems});
  m.Appearance = Set->CreateList({cmdDarkModeTrue, cmdDarkModeFalse});
  m.Settings = Set->CreateList({cmdLanguage, cmdDarkMode});
  // The sublists hang on actions inside the Settings list, so all three lists are created before
  // they are joined.
  m.Settings->SetSubList(Set->FindAction(cmdLanguage), m.Languages);
  m.Settings->SetSubList(Set->FindAction(cmdDarkMode), m.Appearance);
  m.Help = Set->CreateList({cmdHelpWebsite, kSeparator, cmdHelpAbout});
  m.Context = Set->CreateList({cmdFileRemove, kSeparator, cmdContextExtractAudio, kSeparator, cmdContextInfo});
  // Exactly one of the two appearance items starts checked. ExecuteConverterAction does not move
  // the mark itself.
  if (TAction* a = Set->FindAction(cmdDarkModeTrue)) a->Checked = Dark;
  if (TAction* a = Set->FindAction(cmdDarkModeFalse)) a->Checked = !Dark;
  return m;
}

// Menus has to come from the same Set, since the titles are looked up there. The context menu is
// not part of the bar.
void AddConverterMenuBar(TMainMenuActionsHelper* Helper, TActionsSet* Set, const TConverterMenus& Menus) {
  if (!Helper || !Set) return;
  Helper->AddMenu(Set->FindAction(cmdFile), Menus.File);
  Helper->AddMenu(Set->FindAction(cmdSettings), Menus.Settings);
  Helper->AddMenu(Set->FindAction(cmdHelp), Menus.Help);
}

// ---- built-in data ----------------------------------------------------------

namespace {

// The UTF-8 byte order mark, which has to be the very first bytes of a project text.
constexpr const char* kBom = "\xEF\xBB\xBF";

// What both projects share before their slide: a 1920 x 1080 screen that
// stops at the end, on black, without music.
constexpr const char* kProjectMain =
    "[Main]\r\n"
    "MinorVersion=34\r\n"
    "projectname=VideoPrj\r\n"
    "opt_scr_width=1920\r\n"
    "opt_scr_height=1080\r\n"
    "AspectRatio=16-9\r\n"
    "opt_repeat=stop\r\n"
    "opt_bcolor=0\r\n";

}  // namespace

const std::string& BuiltInEmptyProject() {
  // The slide count under [Times] has to agree with the [SlideN] sections, here just one.
  static const std::string text = std::string(kBom) + kProjectMain +
                                  "[Slide1]\r\n"
                                  "bstyle=1\r\n"
                                  "bcolor=0\r\n"
                                  "object Container:Root\r\n"
                                  "end\r\n"
                                  "[Times]\r\n"
                                  "opt_synchpos1=0\r\n"
                                  "opt_slidescount=1\r\n";
  return text;
}

// Its video is a main clip (ImageIndex 1), so that the conversion builder's
// clip filler puts a file into it.
const std::string& BuiltInVideoProject() {
  static const std::string text = std::string(kBom) + kProjectMain +
                                  "[Slide1]\r\n"
                                  "bstyle=1\r\n"
                                  "bcolor=0\r\n"
                                  "object TheEffect:AnEffect\r\n"
                                  "  ref=fade\r\n"
                                  "  time=0\r\n"
                                  "end\r\n"
                                  "object Container:Root\r\n"
                                  "  object MainVideo:Video\r\n"
                                  "    ImageIndex=1\r\n"
                                  "    FitMode=PlaceInto\r\n"
                                  "    AutoRotate=1\r\n"
                                  "    FileName=\r\n"
                                  "    Duration=\r\n"
                                  "  end\r\n"
                                  "end\r\n"
                                  "[Times]\r\n"
                                  "opt_synchpos1=0\r\n"
                                  "opt_slidescount=1\r\n";
  return text;
}

// A 32-bit BMP of 16 x 16 pixels, made in memory: 54 bytes of headers and 1024 of pixels, 1078 in
// all. The fields have no names in the file, so their order and widths below must stay exact.
const std::string& BuiltInOptionBitmap() {
  static const std::string bmp = [] {
    constexpr uint32_t kSide = 16, kPixels = kSide * kSide * 4, kHeaders = 14 + 40;
    std::string b;
    b.reserve(kHeaders + kPixels);
    b += "BM";
    PutLe(b, kHeaders + kPixels, 4);
    PutLe(b, 0, 4);
    PutLe(b, kHeaders, 4);
    PutLe(b, 40, 4);
    PutLe(b, kSide, 4);
    PutLe(b, kSide, 4);  // bottom-up rows
    PutLe(b, 1, 2);
    PutLe(b, 32, 2);
    PutLe(b, 0, 4);  // no compression
    PutLe(b, kPixels, 4);
    PutLe(b, 3780, 4);  // 96 DPI in pixels per metre
    PutLe(b, 3780, 4);
    PutLe(b, 0, 4);
    PutLe(b, 0, 4);
    // A grey dot of radius 5 on transparency, premultiplied, blue first.
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        // Doubled coordinates keep the centre, which lies between pixels 7 and 8, in whole
        // numbers: 7 gives -1 and 8 gives 1. Radius 5 becomes 10, hence 100. In row 7, x = 12
        // gives 81 + 1 = 82 and is inside; x = 13 gives 121 + 1 = 122 and is outside.
        const int dx = 2 * static_cast<int>(x) - 15, dy = 2 * static_cast<int>(y) - 15;
        const bool in = dx * dx + dy * dy <= 100;
        // Full alpha leaves the grey as it is when premultiplied, and outside the dot the colour
        // must be 0 along with the alpha. A dot pixel is stored as 80 80 80 FF.
        const uint32_t v = in ? 0x80 : 0, alpha = in ? 0xFF : 0;
        PutLe(b, v | (v << 8) | (v << 16) | (alpha << 24), 4);
      }
    return b;
  }();
  return bmp;
}

}  // namespace videoconverter
