/*
 * Checks the drop target without a second program: the choice of a drop effect, the reading of URI
 * lists and dropped text, and a target object driven by direct calls. The plain tests run tables
 * through free functions. The fixture tests create a target for the application's window, pass it
 * in-memory data through DragEnter, DragOver, Drop and DragLeave, and compare what the handlers
 * saw with the effect written back and the state left behind. Effects cross the target's interface
 * as bits (1 copy, 2 move, 4 link), while handlers receive the de constants.
 */
#include "platformui/winOsDragDrop.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/tqUnicode.h"
#include "tests/support/FreshApplication.h"

namespace {

constexpr TDropEffects kCopy = DropEffectSet(deCopy), kMove = DropEffectSet(deMove), kLink = DropEffectSet(deLink);

TEST(DropEffect, ChosenFromTheKeysAndTheAllowedEffects) {
  struct Case {
    TDropEffects allowed;
    uint8_t keys;
    int32_t expected;
  };
  // Without keys a move wins over a copy; Ctrl asks for a copy, Shift for a move, and Alt or Ctrl
  // with Shift for a link. A key whose effect the source does not allow falls back to an allowed
  // one, so Alt with copy alone gives a copy.
  for (const Case& c : {
           Case{kCopy | kMove, 0, deMove},
           Case{kCopy | kMove, dkCtrl, deCopy},
           Case{kCopy | kMove, dkShift, deMove},
           Case{kCopy | kMove | kLink, dkAlt, deLink},
           Case{kCopy | kMove | kLink, dkCtrl | dkShift, deLink},
           Case{kCopy | kMove | kLink, dkCtrl | dkAlt, deMove},
           Case{kLink, 0, deLink},
           Case{kCopy, dkAlt, deCopy},
           Case{kCopy | kMove, dkCtrl | dkLeft, deCopy},  // buttons do not count
       }) {
    EXPECT_EQ(ChooseDropEffect(c.allowed, c.keys), c.expected) << int(c.allowed) << " " << int(c.keys);
  }
  EXPECT_EQ(DropEffectsFromWord(1 | 2 | 4 | 0x80000000u), kCopy | kMove | kLink);
  EXPECT_EQ(DropEffectToWord(deLink), 4u);
}

TEST(DroppedUris, OnlyFilesOfThisMachineWhole) {
  const std::string longName(300, 'n');
  // Four entries survive: the escaped UTF-8 name, the localhost one, the one with an upper-case
  // scheme and the last one without a line end. A refused entry is dropped whole and does not
  // disturb its neighbours; %00 is refused because a zero would end the path early for the system.
  const std::string list =
      "# a comment\r\n"
      "file:///home/u/My%20Films/%C3%A9t%C3%A9%20v1.mp4\r\n"
      "file://localhost/tmp/" + longName + "\r\n"
      "FILE:///upper/case/scheme\r\n"
      "file://otherhost/etc/passwd\r\n"
      "http://example.com/x.mp4\r\n"
      "file:///bad/%zz\r\n"
      "file:///cut/%4\r\n"
      "file:///zero/%00byte\r\n"
      "file:///not/utf8/%C3%28\r\n"
      "file:///raw/bad\x8f\xcb.mp4\r\n"
      "file://relative\r\n"
      "\r\n"
      "file:///last/without/line/end";
  const std::vector<String> files = FilesFromUriList(list);
  const std::vector<String> expected = {u"/home/u/My Films/\u00e9t\u00e9 v1.mp4",
                                        Utf8ToUnicode("/tmp/" + longName), u"/upper/case/scheme",
                                        u"/last/without/line/end"};
  EXPECT_EQ(files, expected);
}

TEST(DroppedText, SplitIntoLines) {
  struct Case {
    String text;
    std::vector<String> lines;
  };
  // CR LF and LF CR count as one break, two LFs as two, so an empty line stays between them. A
  // break at the end leaves an empty last line, and text stops at its first zero.
  for (const Case& c : {
           Case{u"a\r\nb", {u"a", u"b"}},
           Case{u"a\n\nb", {u"a", u"", u"b"}},
           Case{u"a\n\rb", {u"a", u"b"}},
           Case{u"a\r\n", {u"a", u""}},
           Case{String(u"a\0b", 3), {u"a"}},
           Case{u"", {}},
       }) {
    EXPECT_EQ(SplitDroppedText(c.text), c.lines);
  }
}

class DropTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    A = testsupport::FreshApplication();
    ASSERT_NE(A, nullptr);
    InitWinOsDragDropUnit();
  }
  void TearDown() override {
    DoneWinOsDragDropUnit();
    DoneWinApplicationUnit();
  }
  struct TSite : TDropTargetSite {
    HWND W = 0;
    HWND DropWindow() override { return W; }
  };
  // The site ends with this call while the target lives on. A null from the factory passes through
  // the cast, so the tests check the result before they use it.
  TRefPtr<TWinDragDropTarget> NewTarget() {
    TSite site;
    site.W = A->GetHandle();
    TDragDropTarget* t = CreateDragDropTarget(&site);
    return TRefPtr<TWinDragDropTarget>::Adopt(static_cast<TWinDragDropTarget*>(t));
  }
  TWinApplication* A = nullptr;
};

TEST_F(DropTarget, AFileManagersDropArrivesAsFiles) {
  auto target = NewTarget();
  ASSERT_NE(target, nullptr);
  const std::string deep = "/tmp/" + std::string(290, 'd') + "/x.mp4";
  ASSERT_GT(deep.size(), 300u);
  // The UTF-8 literal is split before "ber" because b and e are hex digits and would be taken into
  // the \xBC escape.
  auto data = MakeRef<TFixedDragData>(std::map<std::string, std::string>{
      {"text/uri-list", "file:///media/Summer%20Trip%20%C3%BCber.mp4\r\nfile://" + deep + "\r\n"},
      {"text/plain;charset=utf-8", "/media/Summer Trip \xC3\xBC" "ber.mp4\n" + deep},
  });
  std::vector<String> files;
  int32_t seenEffect = -1;
  std::vector<bool> formats;
  target->OnDrop = [&](TDragDropTarget* t, TDropPoint&, TDropPoint, uint8_t, TDropEffects, int32_t& effect) {
    formats = {t->HasFormat(dfFiles), t->HasFormat(dfText), t->HasFormat(dfImage), t->HasFormat(9)};
    EXPECT_TRUE(t->GetFiles(files));
    seenEffect = effect;
    return true;
  };
  uint32_t effect = 1 | 2;
  target->DragEnter(data.get(), 0, {10, 10}, effect);
  EXPECT_EQ(effect, 0u) << "no over-handler and nothing accepted";
  effect = 1 | 2;
  // The effect word goes in as what the source allows and comes out as the answer, so it is set
  // again before each call. Ctrl turns 1 | 2 into a copy, answered as 1.
  target->Drop(data.get(), dkCtrl, {10, 10}, effect);
  EXPECT_EQ(formats, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(seenEffect, deCopy);
  EXPECT_EQ(effect, 1u);
  EXPECT_EQ(files, (std::vector<String>{u"/media/Summer Trip \u00fcber.mp4", Utf8ToUnicode(deep)}));
  EXPECT_FALSE(target->HasFormat(dfFiles)) << "the data goes with the drop";
  // Text alone arrives as its lines.
  auto text = MakeRef<TFixedDragData>(std::map<std::string, std::string>{{"UTF8_STRING", "one\r\ntwo"}});
  files.clear();
  effect = 1;
  target->DragEnter(text.get(), 0, {0, 0}, effect);
  target->Drop(text.get(), 0, {0, 0}, effect);
  EXPECT_EQ(files, (std::vector<String>{u"one", u"two"}));
  EXPECT_EQ(formats, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(target->State(), dsDropping);
}

TEST_F(DropTarget, HandlersAndAcceptedEffectsDecideTheAnswer) {
  auto target = NewTarget();
  ASSERT_NE(target, nullptr);
  auto data = MakeRef<TFixedDragData>(std::map<std::string, std::string>{{"text/plain", "x"}});
  // Without an over-handler the accepted effects decide.
  target->SetAcceptedEffects(kCopy);
  uint32_t effect = 1 | 2;
  target->DragEnter(data.get(), 0, {0, 0}, effect);
  EXPECT_EQ(effect, 1u);
  EXPECT_EQ(target->State(), dsEntering);
  // The source now allows a move alone, which shares nothing with the accepted copy, so the answer
  // is 0.
  effect = 2;
  target->DragOver(0, {0, 0}, effect);
  EXPECT_EQ(effect, 0u);
  EXPECT_EQ(target->State(), dsOver);
  // The over-handler sees the proposal and may change or decline it.
  bool accept = true;
  TDropEffects seenAllowed = 0;
  // The handler takes the decision over from the accepted effects: these still hold just a copy,
  // yet it is shown all three allowed effects and its link is answered as 4.
  target->OnDragOver = [&](TDragDropTarget*, TDropPoint&, TDropPoint, uint8_t keys, TDropEffects allowed,
                           int32_t& effect) {
    seenAllowed = allowed;
    EXPECT_EQ(effect, ChooseDropEffect(allowed, keys));
    effect = deLink;
    return accept;
  };
  effect = 1 | 2 | 4;
  target->DragOver(0, {5, 5}, effect);
  EXPECT_EQ(effect, 4u);
  EXPECT_EQ(seenAllowed, kCopy | kMove | kLink);
  accept = false;
  effect = 1;
  target->DragOver(0, {5, 5}, effect);
  EXPECT_EQ(effect, 0u);
  int leaves = 0;
  target->OnDragLeave = [&](TDragDropTarget* t) {
    EXPECT_EQ(t, target.get());
    ++leaves;
  };
  target->DragLeave();
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(target->State(), dsNone);
  std::vector<String> none;
  EXPECT_FALSE(target->GetFiles(none)) << "no drag, no data";
  // Without a drop handler nothing is dropped.
  effect = 1;
  target->Drop(data.get(), 0, {0, 0}, effect);
  EXPECT_EQ(effect, 0u);
  target->SetShowDragImage(true);
  EXPECT_FALSE(target->ShowDragImage()) << "no drag image on this system";
}

TEST_F(DropTarget, TheFactoryAndTheRegistration) {
  // SetUp has already started the unit, so it is ended here to show that the factory then gives
  // null. It is started again below for the rest of the test and for TearDown.
  DoneWinOsDragDropUnit();
  TSite site;
  site.W = A->GetHandle();
  EXPECT_EQ(CreateDragDropTarget(&site), nullptr);
  InitWinOsDragDropUnit();
  TSite windowless;
  EXPECT_EQ(CreateDragDropTarget(&windowless), nullptr);
  auto target = NewTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(FindDropTarget(A->GetHandle()), target.get());
  // Unregistering hands back the window but leaves the target alive, so SetWindow can register the
  // same object again.
  EXPECT_EQ(target->Unregister(), A->GetHandle());
  EXPECT_EQ(FindDropTarget(A->GetHandle()), nullptr);
  target->SetWindow(A->GetHandle());
  EXPECT_EQ(FindDropTarget(A->GetHandle()), target.get());
  target.reset();
  EXPECT_EQ(FindDropTarget(A->GetHandle()), nullptr) << "a freed target is not left registered";
}

}  // namespace
