/*
 * Tests the file dialogs from the small text functions up to a real dialog program. Plain tests
 * check the option flags, the filters, the program arguments and the reading of answers. One
 * fixture answers the dialogs through a hook, which lets a test look at the request without
 * starting a program. Another starts an X server and puts scripted programs on the PATH, so that
 * Execute runs a child process and reads its output. The last tests check the functions behind the
 * drawn dialog. Hooks, factories and environment variables belong to the whole process, so a test
 * that sets them affects the later ones unless they are put back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "controls/tqFrameDialogs.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "platform/tqApplication.h"
#include "platform/win32/winApplication.h"
#include "platformui/winDialogs.h"
#include "platformui/winFrameDialogs.h"
#include "platformui/winVistaFileDialogs.h"
#include "platformui/winXPFileDialogs.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

// After the others: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Collects the debug log's lines while it lives.
struct TLogLines {
  std::vector<String> Lines;
  TLogLines() {
    TLog* log = new TLog();
    // The log's callback holds a pointer to this object, so the object must stay where it is while
    // the log is in use.
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  // The default log is put back before Lines is destroyed, so that no later line is written into a
  // dead vector.
  ~TLogLines() { SetDefaultDebugLog(); }
  bool Has(const String& part) const {
    for (const String& l : Lines)
      if (l.find(part) != String::npos) return true;
    return false;
  }
};

TEST(DialogOptions, EachOptionMapsToItsFlags) {
  struct Case {
    int32_t option;
    uint32_t classic, item;
  };
  // A 0 in the last column marks an option that the item dialog has no flag for; such an option
  // changes the classic dialog alone.
  for (const Case& c : {
           Case{doReadOnly, OFN_READONLY, 0},
           Case{doOverwritePrompt, OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT},
           Case{doNoChangeDir, OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},
           Case{doAllowMultiSelect, OFN_ALLOWMULTISELECT, FOS_ALLOWMULTISELECT},
           Case{doExtensionDifferent, OFN_EXTENSIONDIFFERENT, FOS_STRICTFILETYPES},
           Case{doNoNetworkButton, OFN_NONETWORKBUTTON, 0},
           Case{doNoDereferenceLinks, OFN_NODEREFERENCELINKS, FOS_NODEREFERENCELINKS},
           Case{doEnableSizing, OFN_ENABLESIZING, 0},
           Case{doForceShowHidden, OFN_FORCESHOWHIDDEN, FOS_FORCESHOWHIDDEN},
       }) {
    EXPECT_EQ(ClassicDialogFlags(DialogOption(c.option)), c.classic) << c.option;
    EXPECT_EQ(ItemDialogFlags(DialogOption(c.option)), c.item) << c.option;
  }
  // The whole set, and nothing from bits beyond it.
  uint32_t classic = 0, item = 0;
  // The expected values are joined from the table itself, so setting all 32 bits must give exactly
  // the flags listed there. The mask 0xFFE00000 holds bits 21 to 31, which stand for no option.
  for (const TDialogOptionFlags& f : kDialogOptionFlags) classic |= f.Classic, item |= f.Item;
  EXPECT_EQ(ClassicDialogFlags(0xFFFFFFFFu), classic);
  EXPECT_EQ(ItemDialogFlags(0xFFFFFFFFu), item);
  EXPECT_EQ(ClassicDialogFlags(0xFFE00000u), 0u);
  // A new save dialog hides the read-only box and may be sized.
  auto d = MakeRef<TSaveDialog>(HWND(0));
  EXPECT_EQ(d->Options, DialogOption(doHideReadOnly) | DialogOption(doEnableSizing));
}

TEST(DialogFilter, SplitIntoTypes) {
  struct Case {
    String filter;
    std::vector<TFileType> types;
  };
  // The text is read in pairs of description and patterns. "A||B|*.b" gives the pairs (A, nothing)
  // and (B, *.b): the first is dropped without shifting the second. A pair without a description
  // shows its patterns instead.
  for (const Case& c : {
           Case{u"A|*.a|B|*.b", {{u"A", u"*.a"}, {u"B", u"*.b"}}},
           Case{u"Video files|*.mp4;*.avi|All files|*.*", {{u"Video files", u"*.mp4;*.avi"}, {u"All files", u"*.*"}}},
           Case{u"A|*.a|B", {{u"A", u"*.a"}}},     // a description without patterns
           Case{u"A|*.a|", {{u"A", u"*.a"}}},      // a trailing bar
           Case{u"A||B|*.b", {{u"B", u"*.b"}}},    // an empty pattern
           Case{u"|*.x", {{u"*.x", u"*.x"}}},      // no description
           Case{u"", {}},
       }) {
    EXPECT_EQ(SplitFilterText(c.filter), c.types) << UnicodeToUtf8(c.filter);
  }
}

TEST(DialogFilter, PatternsAsTheDialogProgramReadsThem) {
  using V = std::vector<std::string>;
  // The second argument asks for patterns that match either case. Each ASCII letter becomes a
  // class, so "*.MP4" turns into "*.[mM][pP]4", while digits and accented letters stay as they
  // are. "*.*" becomes "*", because on this system a name without a dot has to match it too.
  // Blanks around a pattern and empty patterns are dropped.
  EXPECT_EQ(DialogPatterns(u"*.mp4;*.avi", false), (V{"*.mp4", "*.avi"}));
  EXPECT_EQ(DialogPatterns(u"*.MP4; *.m2ts", true), (V{"*.[mM][pP]4", "*.[mM]2[tT][sS]"}));
  EXPECT_EQ(DialogPatterns(u"*.*", true), (V{"*"}));
  EXPECT_EQ(DialogPatterns(u"[ab]*.x", true), (V{"[ab]*.x"})) << "a pattern with a class stays as written";
  EXPECT_EQ(DialogPatterns(u"*.\u00e9t\u00e9", true), (V{"*.\xc3\xa9[tT]\xc3\xa9"}));
  EXPECT_EQ(DialogPatterns(u";;", true), V{});
}

TEST(DialogProgram, ArgumentsForZenityAndKdialog) {
  const std::string folder = testsupport::MakeTempDir("args");
  const TDialogProgram zenity{TDialogProgramKind::Zenity, "/bin/zenity"};
  const TDialogProgram kdialog{TDialogProgramKind::KDialog, "/bin/kdialog"};
  using V = std::vector<std::string>;
  // The type index counts from 1, so 2 means B. The programs have no argument for a preselected
  // type; B is therefore moved to the front of the list.
  TItemDialogRequest open =
      MakeItemDialogRequest(false, FOS_NOCHANGEDIR | FOS_ALLOWMULTISELECT, u"A|*.a|B|*.b;*.c", 2, u"Pick", u"",
                            U(folder), u"clip.mp4");
  // Zenity gets one argument per type, with patterns for either case, and a line break as
  // separator so that a name may hold a bar. FOS_NOCHANGEDIR leads to no argument.
  EXPECT_EQ(DialogProgramArgs(zenity, open),
            (V{"/bin/zenity", "--file-selection", "--multiple", "--separator=\n", "--title=Pick",
               "--filename=" + folder + "/clip.mp4", "--file-filter=B | *.[bB] *.[cC]", "--file-filter=A | *.[aA]"}));
  // Kdialog takes the start path and the filter by position, with the types joined by line breaks
  // into one argument and the patterns as written.
  EXPECT_EQ(DialogProgramArgs(kdialog, open),
            (V{"/bin/kdialog", "--title", "Pick", "--multiple", "--separate-output", "--getopenfilename",
               folder + "/clip.mp4", "B (*.b *.c)\nA (*.a)"}));

  // The default extension "a" is not passed on; it is added to the answer afterwards. An empty
  // title drops the title option, but kdialog's start path has a fixed position, so "." fills it
  // when there is no folder or name.
  TItemDialogRequest save = MakeItemDialogRequest(true, FOS_OVERWRITEPROMPT, u"A|*.a", 1, u"", u"a", u"", u"");
  EXPECT_EQ(DialogProgramArgs(zenity, save),
            (V{"/bin/zenity", "--file-selection", "--save", "--confirm-overwrite", "--file-filter=A | *.[aA]"}));
  EXPECT_EQ(DialogProgramArgs(kdialog, save), (V{"/bin/kdialog", "--getsavefilename", ".", "A (*.a)"}));

  // A folder has no file types; an index beyond the list preselects the
  // first; a folder that does not exist is not given.
  TItemDialogRequest pick = MakeItemDialogRequest(false, FOS_PICKFOLDERS, u"A|*.a", 7, u"", u"", U(folder), u"");
  // The slash at the end marks the path as a folder to start in, not as a name inside its parent.
  EXPECT_EQ(DialogProgramArgs(zenity, pick),
            (V{"/bin/zenity", "--file-selection", "--directory", "--filename=" + folder + "/"}));
  EXPECT_EQ(DialogProgramArgs(kdialog, pick), (V{"/bin/kdialog", "--getexistingdirectory", folder + "/"}));
  TItemDialogRequest gone = MakeItemDialogRequest(false, 0, u"A|*.a|B|*.b", 9, u"", u"", u"/no/such/folder", u"");
  EXPECT_TRUE(gone.Folder.empty());
  EXPECT_EQ(DialogProgramArgs(zenity, gone),
            (V{"/bin/zenity", "--file-selection", "--file-filter=A | *.[aA]", "--file-filter=B | *.[bB]"}));
}

TEST(DialogProgram, TheFolderComesFromTheFileNameWhenNoneIsGiven) {
  // The folder must really exist, since a request leaves out one that does not. The path is split
  // after its last slash, which stays with the folder.
  const std::string folder = testsupport::MakeTempDir("Videos");
  const TItemDialogRequest r =
      MakeItemDialogRequest(false, 0, u"", 1, u"", u"", u"", U(folder + "/clip.mp4"));
  EXPECT_EQ(r.Folder, U(folder + "/"));
  EXPECT_EQ(r.Name, u"clip.mp4");
}

TEST(DialogProgram, TheAnswerIsReadLineByLineAndDoubtfulNamesAreRefused) {
  const std::string folder = testsupport::MakeTempDir("answer");
  // The byte 0xFF cannot occur in UTF-8, so the third name has no proper text form. It still has
  // to come back as the same bytes, or the file could not be opened.
  const std::string a = folder + "/a.mp4", b = folder + "/b c.mp4", raw = folder + "/raw\xff.mp4";
  for (const std::string& f : {a, b, raw}) testsupport::WriteFile(f, "x");
  TItemDialogRequest open, multi, save;
  multi.Flags = FOS_ALLOWMULTISELECT;
  save.Save = true;
  struct Case {
    const TItemDialogRequest* request;
    std::string output;
    bool ok;
    std::vector<String> paths;
  };
  // A line break inside a name looks just like the separator between names, so doubtful answers
  // are refused whole. A single request takes one line. A multiple one needs absolute paths of
  // existing files, so "gone" before a good path spoils both. A save may name a file that does not
  // exist yet.
  for (const Case& c : {
           Case{&open, a + "\n", true, {U(a)}},
           Case{&open, a, true, {U(a)}},  // the last line end is optional
           Case{&multi, a + "\n" + b + "\n", true, {U(a), U(b)}},
           Case{&open, raw + "\n", true, {PathFromOS(raw)}},  // bytes kept exactly
           Case{&save, folder + "/new.mp4\n", true, {U(folder + "/new.mp4")}},
           Case{&open, "", false, {}},
           Case{&open, "\n", false, {}},
           Case{&open, a + "\n" + b + "\n", false, {}},         // two where one was asked
           Case{&save, folder + "/x\ny.mp4\n", false, {}},     // a name with a line break
           Case{&multi, folder + "/gone\n" + a + "\n", false, {}},  // a piece of a name
           Case{&multi, a + "\nrest.mp4\n", false, {}},         // not an absolute path
           Case{&open, a + std::string(1, '\0') + "\n", false, {}},
       }) {
    // The list starts with an old entry to show that a refusal empties it too. The reason is
    // filled in for each refusal, even for an empty answer, and stays empty on success.
    std::vector<String> paths{u"old"};
    String why;
    EXPECT_EQ(ParseDialogAnswer(c.output, *c.request, paths, why), c.ok) << c.output;
    EXPECT_EQ(paths, c.paths) << c.output;
    EXPECT_EQ(why.empty(), c.ok) << c.output;
  }
}

TEST(DialogProgram, TheDefaultExtensionIsAddedOnlyToANameWithoutOne) {
  struct Case {
    String path, ext, expected;
  };
  // A dot counts as the start of an extension when it stands in the last part of the path and is
  // not that part's first character. So ".hidden" becomes ".hidden.mp4", while "clip.mkv" keeps
  // its own. The extension may be given with or without its dot.
  for (const Case& c : {
           Case{u"/v/clip", u"mp4", u"/v/clip.mp4"},
           Case{u"/v/clip", u".mp4", u"/v/clip.mp4"},
           Case{u"/v/clip.mkv", u"mp4", u"/v/clip.mkv"},
           Case{u"/v.d/clip", u"mp4", u"/v.d/clip.mp4"},  // a dot in the folder is no extension
           Case{u"/v/.hidden", u"mp4", u"/v/.hidden.mp4"},
           Case{u"/v/clip", u"", u"/v/clip"},
       }) {
    EXPECT_EQ(AddDefaultExtension(c.path, c.ext), c.expected) << UnicodeToUtf8(c.path);
  }
}

TEST(ClassicDialog, FilterAndFileBuffers) {
  // With the text's own end, the pattern is followed by three zeros.
  EXPECT_EQ(ClassicFilterBuffer(u"A|*.a"), String(u"A\0*.a\0\0", 7));
  // The buffer has a fixed size of the limit plus two characters, 262 here, whatever the name's
  // length. A short name is followed by a zero; a name of 300 characters is cut and fills all 262.
  const String file = ClassicFileBuffer(u"clip.mp4", kClassicMaxPath);
  EXPECT_EQ(file.size(), size_t(kClassicMaxPath + 2));
  EXPECT_EQ(file.substr(0, 9), String(u"clip.mp4\0", 9));
  EXPECT_EQ(ClassicFileBuffer(String(300, u'n'), kClassicMaxPath), String(262, u'n')) << "cut";
  // Without a given extension the file name's own is used, with its dot; a given one is taken as
  // it stands.
  EXPECT_EQ(ClassicDefaultExtension(u"", u"/v/clip.mp4"), u".mp4");
  EXPECT_EQ(ClassicDefaultExtension(u"mkv", u"/v/clip.mp4"), u"mkv");
}

TEST(ClassicDialog, TheAnswerBufferBecomesPaths) {
  struct Case {
    String buffer;
    bool multiple;
    std::vector<String> paths;
  };
  // A multiple selection is a folder followed by names, each ended by a zero, with one more zero
  // at the end. If just one part is present, it is already the full path. A single selection ends
  // at its first zero, so the "b" behind it is ignored. The lengths are spelled out because a
  // literal would otherwise end at its first zero.
  for (const Case& c : {
           Case{String(u"/V\0a.mp4\0b.mp4\0\0", 17), true, {u"/V/a.mp4", u"/V/b.mp4"}},
           Case{String(u"/V/\0a.mp4\0\0", 11), true, {u"/V/a.mp4"}},
           Case{String(u"/V/a.mp4\0\0", 10), true, {u"/V/a.mp4"}},  // one file of a multiple selection
           Case{String(u"/V/a.mp4\0b\0\0", 12), false, {u"/V/a.mp4"}},
           Case{String(u"/V\0sub/a.mp4\0\0", 14), true, {u"/V/a.mp4"}},  // only the last component
           Case{String(u"\0\0", 2), false, {}},
       }) {
    std::vector<String> list;
    ParseClassicSelection(c.buffer, c.multiple, list);
    EXPECT_EQ(list, c.paths);
  }
  // What the drawn dialog writes reads back as what it chose.
  std::vector<String> list;
  ParseClassicSelection(ClassicSelectionBuffer(u"/V", {u"a.mp4", u"b.mp4"}), true, list);
  EXPECT_EQ(list, (std::vector<String>{u"/V/a.mp4", u"/V/b.mp4"}));
  list.clear();
  ParseClassicSelection(ClassicSelectionBuffer(u"/V", {u"a.mp4"}), true, list);
  EXPECT_EQ(list, (std::vector<String>{u"/V/a.mp4"}));
}

TEST(ClassicDialog, TheRecordIsFilledAsTheDialogReadsIt) {
  TClassicDialogRecord seen;
  // The record is copied before the answer is written into it, so that the checks below see what
  // the dialog was given.
  auto dialog = [&](TClassicDialogRecord& r) {
    seen = r;
    r.File = ClassicSelectionBuffer(u"/V", {u"a.mp4", u"b.mp4"});
    return true;
  };
  std::vector<String> results{u"old"};
  String name = u"/W/clip.mp4";
  ASSERT_TRUE(RunClassicDialog(dialog, HWND(7), DialogOption(doAllowMultiSelect), u"A|*.a", 1, u"", u"/W",
                               u"", results, true, name));
  EXPECT_EQ(seen.Owner, HWND(7));
  EXPECT_EQ(seen.MaxFile, kClassicMaxMultiple);
  // No default extension was passed, so it comes from the name "/W/clip.mp4". A multiple selection
  // also gets the larger file buffer, and the flags beyond OFN_ALLOWMULTISELECT are added by
  // RunClassicDialog itself.
  EXPECT_EQ(seen.DefExt, u".mp4");
  EXPECT_EQ(seen.Flags, OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_ENABLEHOOK |
                            OFN_ENABLETEMPLATE);
  EXPECT_EQ(seen.TemplateName, u"TQDLGTEMPLATE");
  // The old entry is replaced rather than kept in front, and the name becomes the first chosen
  // file.
  EXPECT_EQ(results, (std::vector<String>{u"/V/a.mp4", u"/V/b.mp4"}));
  EXPECT_EQ(name, u"/V/a.mp4");
  // Cancelled: the list is empty and the name kept.
  EXPECT_FALSE(RunClassicDialog([](TClassicDialogRecord&) { return false; }, 0, 0, u"", 1, u"", u"", u"",
                                results, false, name));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(name, u"/V/a.mp4");
}

// ---- the dialogs behind the facades, answered by the scripted hook ----

class FacadeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::FreshApplication();
    // Installs the factories that CreateOpenDialog, CreateSaveDialog and CreateFolderDialog go
    // through; TearDown clears them again.
    InitWinFrameDialogsUnit();
  }
  void TearDown() override {
    // The hook set by Answer points to this fixture, so it must be gone before the fixture is
    // destroyed.
    DialogAnswerHook() = nullptr;
    OpenDialogFactory() = nullptr;
    SaveDialogFactory() = nullptr;
    FolderDialogFactory() = nullptr;
  }
  // Answers with the paths (none: cancel), keeps the request and what was
  // true while the dialog ran.
  void Answer(std::vector<String> Paths) {
    // The paths are captured by value, because the hook runs later, inside Execute, when Answer
    // has long returned.
    DialogAnswerHook() = [this, Paths](const TItemDialogRequest& r, std::vector<String>& out) {
      Seen = r;
      LoopsDuring = ModalLoopCount();
      // A dialog may move the process's folder; the caller must not see it.
      if (chdir("/") != 0) return false;
      out = Paths;
      return !Paths.empty();
    };
  }
  TItemDialogRequest Seen;
  // The start value cannot be a real count, so it shows when the hook did not run.
  int32_t LoopsDuring = -1;
};

TEST_F(FacadeDialogs, OpenCarriesItsFlagsAndReturnsEveryFile) {
  const String before = GetCurrentFolder(false);
  for (bool multiple : {false, true}) {
    auto d = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
    ASSERT_NE(nullptr, dynamic_cast<TWinOpenDialog*>(d.get()));
    d->Options = multiple ? uint32_t(odAllowMultiSelect) : 0u;
    d->Filter = u"A|*.a|B|*.b";
    d->FilterIndex = 2;
    // The hook's paths do not pass the checks made on a program's output, so three files come back
    // even in the round without multiple selection. What differs between the rounds is the flag in
    // the request.
    Answer({u"/v/1.a", u"/v/2.a", u"/v/3.a"});
    ASSERT_TRUE(d->Execute());
    EXPECT_EQ(Seen.Flags, FOS_NOCHANGEDIR | (multiple ? FOS_ALLOWMULTISELECT : 0u));
    EXPECT_FALSE(Seen.Save);
    EXPECT_EQ(Seen.Types, (std::vector<TFileType>{{u"A", u"*.a"}, {u"B", u"*.b"}}));
    EXPECT_EQ(Seen.TypeIndex, 2);
    EXPECT_EQ(d->Files.size(), 3u);
    EXPECT_EQ(d->FileName, u"/v/1.a");
    // The count is taken inside the hook: the dialog raises it to 1 while it runs and has lowered
    // it again when Execute returns.
    EXPECT_EQ(LoopsDuring, 1);
    EXPECT_EQ(ModalLoopCount(), 0);
    EXPECT_EQ(GetCurrentFolder(false), before);
  }
}

TEST_F(FacadeDialogs, SaveCarriesOverwriteOrNothingAndAddsTheExtension) {
  for (bool confirm : {false, true}) {
    auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
    d->Options = confirm ? 1u : 0u;
    d->FileName = u"proposed.mp4";
    d->DefaultExt = u"mp4";
    Answer({u"/v/typed"});
    ASSERT_TRUE(d->Execute());
    // A new save dialog starts with its own options, but the facade's options replace them, so
    // without a wish to confirm the flags are 0.
    EXPECT_EQ(Seen.Flags, confirm ? FOS_OVERWRITEPROMPT : 0u) << "the new dialog's defaults are not kept";
    EXPECT_TRUE(Seen.Save);
    EXPECT_EQ(Seen.Name, u"proposed.mp4");
    EXPECT_EQ(d->FileName, u"/v/typed.mp4");
  }
}

TEST_F(FacadeDialogs, FolderCarriesOnlyPickFolders) {
  // A real folder is needed here, because a missing one would not reach the request.
  const std::string start = testsupport::MakeTempDir("start");
  auto d = TRefPtr<TFrameFormFolderDialog>::Adopt(CreateFolderDialog(nullptr));
  d->Folder = U(start);
  Answer({u"/chosen"});
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(Seen.Flags, FOS_PICKFOLDERS);
  EXPECT_EQ(Seen.Folder, U(start));
  EXPECT_EQ(d->Folder, u"/chosen");
}

TEST_F(FacadeDialogs, CancelKeepsTheFacadesFields) {
  const String before = GetCurrentFolder(false);
  auto open = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  open->FileName = u"/v/was.a";
  auto save = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  save->FileName = u"/v/was.mp4";
  auto folder = TRefPtr<TFrameFormFolderDialog>::Adopt(CreateFolderDialog(nullptr));
  folder->Folder = u"/v";
  // One hook serves the three dialogs. A cancel empties the open dialog's file name and list,
  // while the save and folder dialogs keep the values they had.
  Answer({});
  EXPECT_FALSE(open->Execute());
  EXPECT_TRUE(open->Files.empty());
  EXPECT_EQ(open->FileName, u"") << "an open dialog has no file after a cancel";
  EXPECT_FALSE(save->Execute());
  EXPECT_EQ(save->FileName, u"/v/was.mp4");
  EXPECT_FALSE(folder->Execute());
  EXPECT_EQ(folder->Folder, u"/v");
  EXPECT_EQ(GetCurrentFolder(false), before);
  EXPECT_EQ(ModalLoopCount(), 0);
}

TEST_F(FacadeDialogs, AFailingSaveDialogIsACancelWithALine) {
  TLogLines log;
  // The exception comes from inside the dialog, while the modal loop count is raised. The dialog
  // has to catch it, log its text, lower the count and report a cancel, so that the caller never
  // sees it.
  DialogAnswerHook() = [](const TItemDialogRequest&, std::vector<String>&) -> bool {
    throw std::runtime_error("broken");
  };
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  d->FileName = u"/v/was.mp4";
  EXPECT_FALSE(d->Execute());
  EXPECT_EQ(d->FileName, u"/v/was.mp4");
  EXPECT_EQ(ModalLoopCount(), 0) << "lowered again when the dialog raised";
  EXPECT_TRUE(log.Has(u"broken"));
}

TEST_F(FacadeDialogs, TheOwnerIsTheApplicationsWindowWithoutAForm) {
  // The dialog itself replaces a null owner with the application's window; GetDialogOwnerWindow
  // without a form still returns 0.
  auto d = MakeRef<TOpenDialog>(HWND(0));
  EXPECT_EQ(d->Owner, WinApplication()->GetHandle());
  EXPECT_NE(d->Owner, HWND(0));
  EXPECT_EQ(GetDialogOwnerWindow(nullptr, nullptr), HWND(0));
}

}  // namespace

// ---- the dialog programs, on a display of our own ----

// One X server for the tests that start dialog programs: they are only
// started where there is a display.
class DialogProgramDisplay : public ::testing::Test {
 protected:
  // A failure is remembered as text, and SetUp then skips each test with it. The fixed words in
  // front keep the text non-empty even when the server started but the connection failed without a
  // message.
  static void SetUpTestSuite() {
    Server = new testsupport::XvfbServer();
    std::string error;
    if (Server->Start(800, 600, 24, error) && HostOpenX11Display(Server->Display())) return;
    Skip = "no X server for this test: " + error;
  }
  // The connection is closed before the server it talks to is deleted, and later tests get the
  // headless host.
  static void TearDownTestSuite() {
    HostCloseDisplay();
    HostUseHeadless();
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    testsupport::FreshApplication();
    InitWinFrameDialogsUnit();
    // The value is copied into a string, because the pointer from getenv may no longer hold after
    // setenv changes the variable.
    const char* path = std::getenv("PATH");
    SavedPath = path ? path : "";
    // The dialog programs are child processes and find the test's server through this variable.
    setenv("DISPLAY", Server->Display().c_str(), 1);
    Bin = testsupport::MakeTempDir("bin");
    // The PATH holds nothing but this new folder, so a program is found just when a test has put
    // one there, even on a machine where the real ones are installed.
    setenv("PATH", Bin.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    OpenDialogFactory() = nullptr;
    SaveDialogFactory() = nullptr;
    FolderDialogFactory() = nullptr;
    DrawnFileDialogHook() = nullptr;
  }
  // A fake program that records its arguments, waits for a file when told
  // to, writes the scripted answer and ends with the scripted code.
  void Fake(const std::string& name, const std::string& answer, int code) {
    // The script finds its data beside itself by its own name. It sets its own PATH, since the
    // test's has no cat or sleep. Arguments are written with a zero after each, which keeps those
    // that contain line breaks apart. A yes/no question goes to a separate file, is added to
    // earlier ones, and ends with the code from the reply file. The wait gives up after 2000 steps
    // of 0.01 seconds, about 20 seconds.
    const std::string file = Bin + "/" + name;
    testsupport::WriteFile(Bin + "/" + name + ".answer", answer);
    testsupport::WriteFile(file,
                           "#!/bin/sh\n"
                           "PATH=/usr/bin:/bin\n"
                           "d=$(dirname \"$0\"); n=$(basename \"$0\")\n"
                           "if [ \"$1\" = --question ] || [ \"$1\" = --warningyesno ]; then\n"
                           "  printf '%s\\0' \"$@\" >> \"$d/$n.questions\"; exit $(cat \"$d/$n.reply\")\n"
                           "fi\n"
                           "printf '%s\\0' \"$@\" > \"$d/$n.argv\"\n"
                           "if [ -f \"$d/wait-for\" ]; then w=$(cat \"$d/wait-for\"); i=0\n"
                           "  while [ ! -f \"$w\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; fi\n"
                           "cat \"$d/$n.answer\"\n"
                           "exit " + std::to_string(code) + "\n");
    chmod(file.c_str(), 0755);
  }
  std::vector<std::string> Argv(const std::string& name) {
    std::vector<std::string> args;
    const std::string text = testsupport::ReadFile(Bin + "/" + name + ".argv");
    // Cuts the text at the zeros the script wrote. The list starts with the first real argument,
    // because the script does not record its own name.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
  bool HasArg(const std::string& name, const std::string& arg) {
    for (const std::string& a : Argv(name))
      if (a == arg) return true;
    return false;
  }
  // The position of the first argument that starts with the prefix, -1 when
  // none does.
  int ArgAt(const std::string& name, const std::string& prefix) {
    // Searching backwards from position 0 can match at the very start alone, which makes rfind a
    // test for a prefix.
    const auto args = Argv(name);
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].rfind(prefix, 0) == 0) return int(i);
    return -1;
  }

  // Both are shared by the suite: Server is created and deleted by the suite's own set-up and
  // tear-down, and a non-empty Skip means that there is no usable display.
  static testsupport::XvfbServer* Server;
  static std::string Skip;
  std::string SavedPath, Bin;
};
testsupport::XvfbServer* DialogProgramDisplay::Server = nullptr;
std::string DialogProgramDisplay::Skip;

TEST_F(DialogProgramDisplay, ZenityGetsTheTypesInOrderAndAnswersEveryFile) {
  const std::string folder = testsupport::MakeTempDir("picked");
  std::string answer;
  // The files are really created because an open dialog refuses an answer that names a missing
  // one. The name with a blank shows that the answer is split at line breaks alone.
  for (const char* n : {"1.b", "2.b", "3 three.b"}) {
    testsupport::WriteFile(folder + "/" + n, "x");
    answer += folder + "/" + n + "\n";
  }
  Fake("zenity", answer, 0);
  const String before = GetCurrentFolder(false);
  auto d = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  d->Options = odAllowMultiSelect;
  d->Filter = u"A|*.a|B|*.b";
  d->FilterIndex = 2;
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(d->Files, (std::vector<String>{U(folder + "/1.b"), U(folder + "/2.b"), U(folder + "/3 three.b")}));
  EXPECT_EQ(d->FileName, U(folder + "/1.b"));
  const int b = ArgAt("zenity", "--file-filter=B | "), a = ArgAt("zenity", "--file-filter=A | ");
  // Checked first because a missing argument gives -1: with b at 0 or more, a missing A also fails
  // the next check.
  ASSERT_GE(b, 0);
  EXPECT_GT(a, b) << "the preselected type comes first";
  EXPECT_TRUE(HasArg("zenity", "--multiple"));
  EXPECT_TRUE(HasArg("zenity", "--separator=\n"));
  EXPECT_EQ(GetCurrentFolder(false), before);
}

TEST_F(DialogProgramDisplay, ANameTheExtensionMakesIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string folder = testsupport::MakeTempDir("replace");
  testsupport::WriteFile(folder + "/there.mp4", "keep");
  struct Case {
    std::string answer;
    uint32_t options;
    const char* reply;  // nil: no question may be asked
    bool confirmed;
    std::string name;
  };
  // The program can ask about the name it was given, "there", but the dialog turns that into
  // "there.mp4", which exists. So the dialog has to ask again when option 1, the overwrite prompt,
  // is set. The reply is the exit code of that question: 0 replaces the file, 1 keeps the old name
  // and ends as a cancel. No question comes when the answer already had its extension, the option
  // is off or the new name is free.
  for (const Case& c : {
           Case{folder + "/there\n", 1, "1", false, "/v/was.mp4"},
           Case{folder + "/there\n", 1, "0", true, folder + "/there.mp4"},
           Case{folder + "/there.mp4\n", 1, nullptr, true, folder + "/there.mp4"},  // the program asked itself
           Case{folder + "/there\n", 0, nullptr, true, folder + "/there.mp4"},      // nobody asked for it
           Case{folder + "/new\n", 1, nullptr, true, folder + "/new.mp4"},
       }) {
    for (const char* program : {"zenity", "kdialog"}) {
      SCOPED_TRACE(std::string(program) + " " + c.answer);
      // Zenity is preferred when both programs are there, so it is removed before each round; in
      // the kdialog round just kdialog can answer.
      unlink((Bin + "/zenity").c_str());
      // The script adds to this file, so questions left from the row before would count as new
      // ones.
      unlink((Bin + "/" + program + ".questions").c_str());
      Fake(program, c.answer, 0);
      // Where no question is expected the reply is still "1", so one that is asked all the same
      // would refuse the name and fail the check on Execute.
      testsupport::WriteFile(Bin + "/" + program + ".reply", c.reply ? c.reply : "1");
      auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
      d->FileName = u"/v/was.mp4";
      d->DefaultExt = u"mp4";
      d->Options = c.options;
      EXPECT_EQ(d->Execute(), c.confirmed);
      EXPECT_EQ(d->FileName, U(c.name));
      EXPECT_EQ(testsupport::FileExists(Bin + "/" + program + ".questions"), c.reply != nullptr);
      if (c.reply) {
        const std::string asked = testsupport::ReadFile(Bin + "/" + program + ".questions");
        EXPECT_NE(asked.find("there.mp4 already exists"), std::string::npos) << asked;
      }
    }
  }
  // The dialog just picks a name; even a confirmed replacement must leave the file's content
  // alone.
  EXPECT_EQ(testsupport::ReadFile(folder + "/there.mp4"), "keep");
}

TEST_F(DialogProgramDisplay, KdialogWhenThereIsNoZenity) {
  const std::string file = testsupport::MakeTempDir("kd") + "/typed";
  Fake("kdialog", file + "\n", 0);
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  d->Filter = u"Videos|*.mp4;*.mkv";
  d->DefaultExt = u"mp4";
  d->Title = u"Save as";
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(d->FileName, U(file + ".mp4"));
  // No folder or name was set, so the start path is ".". The extension is missing here because the
  // program is not told about it; the dialog adds it to the answer.
  EXPECT_EQ(Argv("kdialog"),
            (std::vector<std::string>{"--title", "Save as", "--getsavefilename", ".", "Videos (*.mp4 *.mkv)"}));
}

TEST_F(DialogProgramDisplay, CancelAndFailureKeepTheFieldsAndSayWhy) {
  struct Case {
    std::string answer;
    int code;
    const char16_t* logged;  // nil: nothing to say
  };
  const std::string folder = testsupport::MakeTempDir("fail");
  // Exit code 1 is the user's cancel and leaves no log line, even when a path was written. Another
  // code, two lines for one file or an answer ten bytes above the limit also end as a cancel, but
  // with a line that says why.
  for (const Case& c : {
           Case{"", 1, nullptr},
           Case{folder + "/x.mp4\n", 1, nullptr},  // cancel wins over what was written
           Case{"", 5, u"exit code 5"},
           Case{folder + "/a\n" + folder + "/b\n", 0, u"line break"},
           Case{std::string(kMaxDialogAnswerBytes + 10, 'a'), 0, u"longer than"},
       }) {
    // A new collector for each row, so that lines from the row before cannot satisfy or spoil the
    // check.
    TLogLines log;
    Fake("zenity", c.answer, c.code);
    auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
    d->FileName = u"/v/was.mp4";
    EXPECT_FALSE(d->Execute()) << c.code;
    EXPECT_EQ(d->FileName, u"/v/was.mp4");
    if (c.logged) EXPECT_TRUE(log.Has(c.logged)) << UnicodeToUtf8(c.logged);
    else EXPECT_TRUE(log.Lines.empty());
  }
  EXPECT_EQ(ModalLoopCount(), 0);
}

TEST_F(DialogProgramDisplay, TheOwnerTakesNoInputAndTheLoopRunsWhileTheProgramAsks) {
  const std::string folder = testsupport::MakeTempDir("own");
  testsupport::WriteFile(folder + "/f.mp4", "x");
  const std::string seen = folder + "/seen";
  // The script reads this path and waits until the file exists. The posted call below creates it,
  // so the program can finish in time only if the dialog's loop keeps handling calls meanwhile.
  testsupport::WriteFile(Bin + "/wait-for", seen);
  Fake("zenity", folder + "/f.mp4\n", 0);
  const HWND owner = HostCreateWindow(u"owner", 100, 100, HostDefWindowProc);
  ASSERT_NE(owner, HWND(0));
  // Both start with values that fail the checks, so a posted call that did not run cannot go
  // unnoticed.
  bool enabledDuring = true;
  int32_t loops = -1;
  // Runs inside the dialog's loop; the program waits for its file.
  Application()->PostCall(TEventMethod(&loops,
                                       [&](TRefObject*, uint32_t, TEventParam) {
                                         enabledDuring = HostIsWindowEnabled(owner);
                                         loops = ModalLoopCount();
                                         testsupport::WriteFile(seen, "");
                                       }),
                          nullptr, 0, nullptr);
  auto d = MakeRef<TOpenDialog>(owner);
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(d->FileName, U(folder + "/f.mp4"));
  EXPECT_FALSE(enabledDuring);
  EXPECT_EQ(loops, 1);
  EXPECT_TRUE(HostIsWindowEnabled(owner)) << "enabled again afterwards";
  HostDestroyWindow(owner);
}

TEST_F(DialogProgramDisplay, WithoutADialogProgramTheDrawnDialogAsks) {
  bool asked = false;
  // No script was written, so no program is found on the PATH and this hook is asked. It answers
  // in the classic form, a folder and a name, which the dialog joins to "/v/typed".
  DrawnFileDialogHook() = [&](TClassicDialogRecord& r, bool Save) {
    asked = true;
    EXPECT_TRUE(Save);
    r.File = ClassicSelectionBuffer(u"/v", {u"typed"});
    return true;
  };
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  ASSERT_TRUE(d->Execute());
  EXPECT_TRUE(asked);
  EXPECT_EQ(d->FileName, u"/v/typed");
}

// The top-level window of that name, 0 when there is none (yet).
Window FindNamedWindow(Display* d, const char* name) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  // Looks at the root's direct children, which is where top-level windows are when no window
  // manager puts them into frames.
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    XWindowAttributes a{};
    if (XFetchName(d, children[i], &title) && title) {
      // The window must be viewable, not just created: giving the input focus to one that is not
      // is an X error, which by default ends the process.
      if (std::string(title) == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
        found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST_F(DialogProgramDisplay, TheRealZenityClosesOnEscape) {
  // Brings the system's programs back into reach for this test; TearDown sets the saved PATH
  // afterwards.
  setenv("PATH", "/usr/bin:/bin", 1);
  if (FindDialogProgram().Kind != TDialogProgramKind::Zenity) GTEST_SKIP() << "zenity is not installed";
  // No accessibility bus to wait for on a private server.
  setenv("NO_AT_BRIDGE", "1", 1);
  const char* title = "reeltune escape test";
  // Both flags are shared between the test and the thread that presses the key, so they are
  // atomic.
  std::atomic<bool> done{false}, mapped{false};
  // Another connection finds the dialog's window and presses Escape in it
  // until the dialog is gone; a dialog that never shows ends the wait.
  std::thread presser([&] {
    Display* d = XOpenDisplay(Server->Display().c_str());
    if (!d) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The key is pressed again in each round, because a first press may come before the dialog is
    // ready to take it. After 30 seconds the loop ends even without a window.
    while (!done && std::chrono::steady_clock::now() < until) {
      if (const Window w = FindNamedWindow(d, title)) {
        mapped = true;
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
        XTestFakeKeyEvent(d, escape, True, 0);
        XTestFakeKeyEvent(d, escape, False, 0);
        XFlush(d);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!done && Application()) Application()->Terminate();
    XCloseDisplay(d);
  });
  auto d = MakeRef<TOpenDialog>(HWND(0));
  d->Title = Utf8ToUnicode(title);
  d->FileName = u"/v/was.mp4";
  const bool confirmed = d->Execute();
  // Set before the join, or the thread would go on looking for the window until its time is up.
  done = true;
  presser.join();
  // Decided after the join, since leaving the test with a running thread object would end the
  // whole process.
  if (!mapped) GTEST_SKIP() << "zenity showed no window on the test's X server";
  EXPECT_FALSE(confirmed);
  EXPECT_TRUE(d->Files.empty());
  EXPECT_EQ(ModalLoopCount(), 0);
}

namespace {

TEST(DrawnDialogModel, TheFolderListShowsFoldersFirstAndTheTypesFiles) {
  const std::string root = testsupport::MakeTempDir("list");
  // The names cover hidden entries, mixed case and a byte that is not UTF-8, so that one folder
  // serves the different listings below.
  for (const char* d : {"b-dir", "A-dir", ".hidden-dir"}) mkdir((root + "/" + d).c_str(), 0755);
  for (const char* f : {"z.MP4", "a.mp4", "c.avi", "notes.txt", ".hidden.mp4", "raw\xff.mp4"})
    testsupport::WriteFile(root + "/" + f, "x");
  const String raw = PathFromOS("raw\xff.mp4");
  using E = std::vector<TFolderEntry>;
  const E folders{{u"A-dir", true}, {u"b-dir", true}};
  // Builds the expected list: folders come before files, and the hidden folder leads when hidden
  // entries are asked for.
  auto with = [&](E files, bool hidden = false) {
    E all = hidden ? E{{u".hidden-dir", true}} : E{};
    all.insert(all.end(), folders.begin(), folders.end());
    all.insert(all.end(), files.begin(), files.end());
    return all;
  };
  // The patterns apply to files alone and match either case, so "z.MP4" is listed under "*.mp4"
  // and both folders stay. The third argument shows hidden entries, the fourth leaves the files
  // out.
  EXPECT_EQ(ListDialogFolder(U(root), u"*.mp4;*.avi", false, false).Entries,
            with({{u"a.mp4", false}, {u"c.avi", false}, {raw, false}, {u"z.MP4", false}}));
  EXPECT_EQ(ListDialogFolder(U(root), u"*.txt", true, false).Entries,
            with({{u"notes.txt", false}}, true));
  EXPECT_EQ(ListDialogFolder(U(root), u"", false, true).Entries, folders);
  // The shown name has a replacement character for the bad byte and would not open the file; the
  // entry's own name has to be used for that.
  EXPECT_EQ(DialogDisplayName(raw), u"raw\ufffd.mp4");
  EXPECT_EQ(OSPathOf(raw), "raw\xff.mp4") << "handed back byte for byte";

  // A missing folder and a plain file in its place both give an empty list with a message naming
  // the path. An empty folder also gives an empty list, but without a message, so the two can be
  // told apart.
  for (const std::string& bad : {root + "/gone", root + "/notes.txt"}) {
    const TFolderListing l = ListDialogFolder(U(bad), u"", false, false);
    EXPECT_TRUE(l.Entries.empty());
    EXPECT_NE(l.Error.find(U(bad)), String::npos) << UnicodeToUtf8(l.Error);
  }
  const std::string empty = testsupport::MakeTempDir("empty");
  EXPECT_EQ(ListDialogFolder(U(empty), u"", false, false).Error, u"");
}

TEST(DrawnDialogModel, TheTypedNameIsJudgedByTheFlags) {
  const std::string root = testsupport::MakeTempDir("typed");
  mkdir((root + "/sub").c_str(), 0755);
  testsupport::WriteFile(root + "/there.mp4", "x");
  const String folder = U(root);
  // Plain has no flags and an extension with its dot, strict demands that file and folder exist,
  // and overwrite asks before replacing.
  TClassicDialogRecord plain, strict, overwrite;
  plain.DefExt = u".mp4";
  strict.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  overwrite.Flags = OFN_OVERWRITEPROMPT;
  overwrite.DefExt = u"mp4";
  struct Case {
    const TClassicDialogRecord* record;
    bool save;
    String typed;
    TNameAction action;
    String path;
  };
  // An existing folder is entered before any extension is added, so "sub" does not become
  // "sub.mp4", even when saving. "there" becomes "there.mp4", which exists and is put to the user
  // under the overwrite flag; without that flag it is accepted at once. An absolute name is not
  // joined to the folder. A refused name still reports its path, except when nothing was typed.
  for (const Case& c : {
           Case{&plain, true, u"new", TNameAction::Accept, folder + u"/new.mp4"},
           Case{&plain, true, u"sub", TNameAction::EnterFolder, folder + u"/sub"},
           Case{&plain, false, folder + u"/sub", TNameAction::EnterFolder, folder + u"/sub"},
           Case{&overwrite, true, u"there", TNameAction::ConfirmOverwrite, folder + u"/there.mp4"},
           Case{&plain, true, u"there.mp4", TNameAction::Accept, folder + u"/there.mp4"},
           Case{&strict, false, u"there.mp4", TNameAction::Accept, folder + u"/there.mp4"},
           Case{&strict, false, u"missing.mp4", TNameAction::Refuse, folder + u"/missing.mp4"},
           Case{&strict, false, u"nodir/x.mp4", TNameAction::Refuse, folder + u"/nodir/x.mp4"},
           Case{&plain, false, u"missing.mp4", TNameAction::Accept, folder + u"/missing.mp4"},
           Case{&plain, true, u"", TNameAction::Refuse, u""},
       }) {
    const TNameDecision d = DecideTypedName(folder, c.typed, *c.record, c.save);
    EXPECT_EQ(int(d.Action), int(c.action)) << UnicodeToUtf8(c.typed);
    EXPECT_EQ(d.Path, c.path) << UnicodeToUtf8(c.typed);
    EXPECT_EQ(d.Why.empty(), c.action != TNameAction::Refuse) << UnicodeToUtf8(c.typed);
  }
}

TEST(DrawnDialogModel, ThePreviewIsCentredAndLabelled) {
  // The box is 157 wide and 165 high. A picture of 100 by 50 leaves 57 and 115 over; half of each,
  // rounded down, is 28 and 57, which puts its corner at 3 + 28 = 31 and 35 + 57 = 92. A picture
  // of the box's own size fills it exactly.
  EXPECT_EQ(PreviewPlacement({100, 50}, {3, 35, 160, 200}), (TRect{31, 92, 131, 142}));
  EXPECT_EQ(PreviewPlacement({157, 165}, {3, 35, 160, 200}), (TRect{3, 35, 160, 200}));
  EXPECT_EQ(PreviewSizeText(640, 480), u"(640x480)");
}

}  // namespace
