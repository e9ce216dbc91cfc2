// Menu descriptions (entries addressed by a clamped index, deep copies, the
// selection visible only during its event) and the menu services through a
// recording subclass: menu-bar entries with one rebuild per update, and
// pop-ups shown from the application's queue, never inside the caller.
#include "controls/tqMenuServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controls/tqFormServices.h"
#include "controls/tqFrameDialogs.h"
#include "core/log/tqLog.h"
#include "tests/support/FreshApplication.h"

namespace {

class TRecordingItem : public TMainMenuItem {
 public:
  int32_t Changes = 0, DescChanges = 0;
  void Changed() override { ++Changes; }
  void MenuDescChanged() override { ++DescChanges; }
};

class TRecordingMenus : public TMenuServices {
 public:
  // Goes up by one for each UpdateMenuBar call, so a test can tell one combined rebuild from
  // several.
  int32_t Rebuilds = 0;
  // The recorded pointers hold no reference, so recording a pop-up leaves the reference counts
  // that the tests compare unchanged.
  std::vector<std::pair<TPoint, TMenuDesc*>> Shown;
  std::function<void(TMenuDesc*)> Choose;
  // Both arguments are ignored. Every entry these services make is a TRecordingItem, which is what
  // makes the static_cast in the bar test valid.
  TMainMenuItem* CreateMainMenuItem(int32_t, const String&) override { return new TRecordingItem; }
  void ShowPopup(int32_t X, int32_t Y, TMenuDesc* Desc) override {
    Shown.push_back({TPoint{X, Y}, Desc});
    // Choose stands in for the user picking an entry while the pop-up is open, so it runs inside
    // ShowPopup and after the request is recorded. Left unset, the pop-up closes without a choice.
    if (Choose) Choose(Desc);
  }
  void UpdateMenuBar() override { ++Rebuilds; }
};

// Index 0 has id 10 and no name, index 1 has a name and id 0, and index 2 is the separator. The
// tests below rely on these positions, and on the result carrying a single reference.
TRefPtr<TMenuDesc> ThreeItems() {
  auto d = MakeRef<TMenuDesc>(u"m");
  d->AddItem(u"&Open", 10)->AddNamedItem(u"Save", u"save")->AddSeparator();
  return d;
}

struct TSelectLog : TEventHandler {
  std::vector<std::tuple<uint32_t, int32_t, std::string>> Seen;
  void HandleEvent(TRefObject* Sender, uint32_t Id, int64_t Param) override {
    // The event passes the description's address as its integer parameter. The selection has to be
    // read here, because it is back to -1 once Select returns.
    auto* d = reinterpret_cast<TMenuDesc*>(Param);
    String wide;
    d->GetSelectedName().GetStr(wide);
    // Copies character by character into narrow chars, which is exact only for ASCII names such as
    // "save".
    const std::string name(wide.begin(), wide.end());
    Seen.emplace_back(Id, d->GetSelectedId(), name);
  }
};

}  // namespace

TEST(MenuDesc, EntriesAreAddressedByAClampedIndex) {
  auto d = ThreeItems();
  d->SetShortCut(0x4F, 8, kLastMenuItem);
  EXPECT_EQ(0x4F, d->Items[2].ShortCut.Key) << "the entry just appended";
  EXPECT_EQ(15, d->Items[2].ShortCut.Mask);
  // -1 is not another way to say kLastMenuItem: it addresses no entry, so the loop below must find
  // every entry without the key and without flags.
  d->SetShortCut(0x53, 8, -1);
  d->SetItemFlags(mfChecked, -1);
  for (const TMenuItemDesc& item : d->Items) {
    EXPECT_NE(0x53, item.ShortCut.Key);
    EXPECT_EQ(0, item.Flags);
  }
  struct Case {
    // With three entries, 99 is cut to the last index, 2, while anything below zero becomes -1,
    // meaning no default.
    int32_t in, want;
  } cases[] = {{-5, -1}, {99, 2}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    d->SetDefaultIndex(c.in);
    EXPECT_EQ(c.want, d->DefaultIndex) << c.in;
  }
  auto empty = MakeRef<TMenuDesc>();
  auto* sub = new TMenuDesc(u"sub");
  // Share adds a second reference, so the count can still be read after SetSubMenu has consumed
  // the one that came from new.
  auto watch = TRefPtr<TMenuDesc>::Share(sub);
  empty->SetSubMenu(sub, 0);
  EXPECT_EQ(1, watch->RefCount()) << "no entry took it: released";
  EXPECT_EQ(String(u"-"), d->Items[2].Caption);
  EXPECT_EQ(0, d->Items[2].Id);
}

TEST(MenuDesc, AssignCopiesSubmenusDeeply) {
  auto src = ThreeItems();
  auto* sub = new TMenuDesc(u"recent");
  sub->AddItem(u"a.txt", 1);
  // The description takes over the reference from new; the raw pointer sub stays usable only as
  // long as src keeps the entry.
  src->SetSubMenu(sub, 0);
  auto copy = MakeRef<TMenuDesc>();
  copy->Assign(src.get());
  ASSERT_EQ(3, copy->ItemCount());
  ASSERT_NE(nullptr, copy->Items[0].SubMenu);
  EXPECT_NE(sub, copy->Items[0].SubMenu);
  EXPECT_EQ(String(u"recent"), copy->Items[0].SubMenu->MenuName);
  // Two different changes are made: adding an entry would show up in a shared submenu, and editing
  // a caption would show up in shared entries. The source must still have one entry, "a.txt".
  copy->Items[0].SubMenu->AddItem(u"b.txt", 2);
  copy->Items[0].SubMenu->Items[0].Caption = u"changed";
  EXPECT_EQ(1, sub->ItemCount());
  EXPECT_EQ(String(u"a.txt"), sub->Items[0].Caption);
}

TEST(MenuDesc, TheSelectionIsVisibleOnlyDuringItsEvent) {
  auto d = ThreeItems();
  auto* sub = new TMenuDesc(u"sub");
  sub->AddItem(u"x", 77);
  d->SetSubMenu(sub, 0);
  auto log = MakeRef<TSelectLog>();
  // The submenu is attached before this call, so that registering with true reaches it as well.
  // The 500 given here comes back as the event's id.
  d->AddSelectHandler(log.get(), true, 500);
  d->AddSelectHandler(nullptr, true, 1);  // ignored
  EXPECT_EQ(-1, d->GetSelectedId());
  d->Select(0);
  d->Select(1);
  sub->Select(0);
  // An index out of range still fires the event, which is why four records are expected, the last
  // with id -1.
  d->Select(7);  // no such entry
  ASSERT_EQ(4u, log->Seen.size());
  EXPECT_EQ(std::make_tuple(500u, 10, std::string()), log->Seen[0]);
  EXPECT_EQ(std::make_tuple(500u, 0, std::string("save")), log->Seen[1]) << "a named entry has id 0";
  EXPECT_EQ(std::make_tuple(500u, 77, std::string()), log->Seen[2]) << "registered on the submenu too";
  EXPECT_EQ(-1, std::get<1>(log->Seen[3]));
  EXPECT_EQ(-1, d->GetSelectedId());
  EXPECT_EQ(-1, d->SelectedIndex);
}

TEST(MenuDesc, ASelectionRestoresItsIndexWhenAHandlerThrowsOrReleasesTheDescription) {
  // Held by a raw pointer with a single reference, so that the releasing handler further down can
  // drop the last one.
  auto* d = new TMenuDesc;
  d->AddItem(u"a", 1);
  struct TThrower : TEventHandler {
    void HandleEvent(TRefObject*, uint32_t, int64_t) override { throw std::runtime_error("x"); }
  };
  auto t = MakeRef<TThrower>();
  d->AddSelectHandler(t.get(), false, 13);
  // The index must be put back while the exception passes through Select, not only on a normal
  // return.
  EXPECT_THROW(d->Select(0), std::runtime_error);
  EXPECT_EQ(-1, d->SelectedIndex);
  // Without this the second Select would call the throwing handler again.
  d->RemoveHandlerAll(t.get());
  struct TReleaser : TEventHandler {
    // The sender is the description itself, so this ends its life while Select is still running.
    // The test must not touch or release d after that call.
    void HandleEvent(TRefObject* S, uint32_t, int64_t) override { TRefObject::Release(S); }
  };
  auto r = MakeRef<TReleaser>();
  d->AddSelectHandler(r.get(), false, 13);
  d->Select(0);  // the last reference goes inside the event: ASan sees any use after
}

TEST(MenuServicesBar, EntriesRenumberAndOneUpdateRebuildsOnce) {
  auto m = MakeRef<TRecordingMenus>();
  auto* desc = new TMenuDesc;
  auto watch = TRefPtr<TMenuDesc>::Share(desc);
  // Position 1 is beyond the end of an empty bar, so nothing is inserted. The true argument hands
  // the description over, and it is released even though the call fails.
  EXPECT_EQ(nullptr, m->InsertMainItem(1, u"bad", desc, true));
  EXPECT_EQ(1, watch->RefCount()) << "a handed-over description is released";
  TMainMenuItem* file = m->AddMainItem(u"File", nullptr, false);
  TMainMenuItem* help = m->AddMainItem(u"Help", nullptr, false);
  // Inserting at 1 moves Help from 1 to 2. With false the caller keeps its own reference and the
  // entry adds another, giving 2.
  TMainMenuItem* edit = m->InsertMainItem(1, u"Edit", watch.get(), false);
  ASSERT_NE(nullptr, edit);
  EXPECT_EQ(2, watch->RefCount());
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), (std::vector<int32_t>{file->Index, edit->Index, help->Index}));
  // One rebuild for each successful insertion; the refused one caused none.
  EXPECT_EQ(3, m->Rebuilds);
  m->Rebuilds = 0;
  auto* rec = static_cast<TRecordingItem*>(edit);
  m->BeginUpdate();
  file->SetHidden(true);
  edit->SetHidden(true);
  help->SetHidden(true);
  edit->SetHidden(true);  // no change
  EXPECT_EQ(0, m->Rebuilds);
  // The outermost EndUpdate returns 0 and performs the single rebuild held back since BeginUpdate.
  EXPECT_EQ(0, m->EndUpdate());
  EXPECT_EQ(1, m->Rebuilds);
  // The counter was not reset after insertion, so 1 means that neither creating the entry nor
  // hiding it a second time was reported as a change.
  EXPECT_EQ(1, rec->Changes);
  edit->SetCaption(u"Edit");  // same text
  edit->SetDisabled(true);
  EXPECT_EQ(2, rec->Changes);
  // The pointer file is dead after this line; the remaining entries move down to 0 and 1.
  TRefObject::Release(file);  // releasing an entry removes it
  EXPECT_EQ(2, m->MainItemCount());
  EXPECT_EQ(0, edit->Index);
  EXPECT_EQ(1, help->Index);
  m.reset();
  EXPECT_EQ(1, watch->RefCount()) << "the services released their entries and these their descriptions";
}

class MenuPopups : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    testsupport::FreshApplication();
  }
  void TearDown() override {
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  // Runs several rounds instead of one, because a request goes through a second posting before its
  // reference is given back.
  void Drain() {
    for (int i = 0; i < 20; ++i) WinApplication()->ProcessMessages(0, 0);
  }
};

TEST_F(MenuPopups, APostedPopupShowsFromTheQueueAndItsChoiceFiresTheEvent) {
  auto m = MakeRef<TRecordingMenus>();
  auto d = ThreeItems();
  auto log = MakeRef<TSelectLog>();
  d->AddSelectHandler(log.get(), false, mdItemSelected);
  m->Choose = [](TMenuDesc* Desc) { Desc->Select(0); };
  m->PopupMenu(30, 40, d.get(), false);
  EXPECT_TRUE(m->Shown.empty()) << "never shown inside the caller";
  EXPECT_TRUE(m->IsPopupPending());
  // One reference belongs to the test and one to the waiting request, which keeps the description
  // alive if the caller lets go early.
  EXPECT_EQ(2, d->RefCount());
  Drain();
  ASSERT_EQ(1u, m->Shown.size());
  EXPECT_EQ((TPoint{30, 40}), m->Shown[0].first);
  EXPECT_FALSE(m->IsPopupPending());
  ASSERT_EQ(1u, log->Seen.size());
  EXPECT_EQ(10, std::get<1>(log->Seen[0]));
  EXPECT_EQ(-1, d->GetSelectedId());
  EXPECT_EQ(1, d->RefCount()) << "the queue released its reference after the second posting";
}

TEST_F(MenuPopups, EmptyDescriptionsShowNothingAndTwoRequestsShowTwice) {
  auto m = MakeRef<TRecordingMenus>();
  auto* empty = new TMenuDesc;
  auto watch = TRefPtr<TMenuDesc>::Share(empty);
  // An empty description is dropped at once instead of being queued, and because it was handed
  // over with true, its reference is released.
  m->PopupMenu(0, 0, empty, true);
  EXPECT_FALSE(m->IsPopupPending());
  EXPECT_EQ(1, watch->RefCount());
  m->PopupMenu(0, 0, nullptr, true);
  auto d = ThreeItems();
  // The second request does not replace the first, even for the same description: both are shown,
  // in the order they were made.
  m->PopupMenu(1, 1, d.get(), false);
  m->PopupMenu(2, 2, d.get(), false);
  Drain();
  ASSERT_EQ(2u, m->Shown.size());
  EXPECT_EQ((TPoint{2, 2}), m->Shown[1].first);
  EXPECT_EQ(1, d->RefCount());
}

TEST_F(MenuPopups, ServicesThatGoBeforeTheQueueRunsLeakNothing) {
  auto m = MakeRef<TRecordingMenus>();
  auto d = ThreeItems();
  m->PopupMenu(1, 1, d.get(), false);
  m->PopupMenu(2, 2, d.get(), false);
  // The requests are still queued here. The recording goes away with the services, so the
  // reference count is the only thing left to check.
  m.reset();
  Drain();
  EXPECT_EQ(1, d->RefCount()) << "the dropped requests gave back their references";
}

TEST(FormServicesMenus, APopupWithoutMenuServicesIsRefusedAndAnOwnedDescriptionReleased) {
  auto* d = new TMenuDesc;
  d->AddItem(u"a", 1);
  auto watch = TRefPtr<TMenuDesc>::Share(d);
  // Refusal does not give ownership back: with true the description is released although the
  // result is false, so a caller must not release it again.
  EXPECT_FALSE(ShowPopupMenu(nullptr, d, 0, 0, true));
  EXPECT_EQ(1, watch->RefCount());
}

TEST(FrameDialogs, WithoutFactoriesExecuteAnswersFalseAndLogsOnce) {
  std::vector<String> lines;
  // The sink refers to the local vector, so it has to be removed before the test returns.
  SetDebugOutputSink([&](const String& s) { lines.push_back(s); });
  auto open = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  // A leftover name shows that a failed Execute clears FileName instead of leaving the old choice.
  open->FileName = u"stale";
  EXPECT_FALSE(open->Execute());
  EXPECT_TRUE(open->FileName.empty());
  auto save = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  auto folder = TRefPtr<TFrameFormFolderDialog>::Adopt(CreateFolderDialog(nullptr));
  EXPECT_FALSE(save->Execute());
  EXPECT_FALSE(folder->Execute());
  SetDebugOutputSink(nullptr);
  // Not exactly one, because an earlier test in the same process may already have used up the
  // message.
  EXPECT_LE(lines.size(), 1u) << "said once per process";
}

TEST(FrameDialogs, AnInstalledFactoryMakesTheDialogAndExecuteReadsItsFiles) {
  struct TScripted : TFrameFormOpenDialog {
    using TFrameFormOpenDialog::TFrameFormOpenDialog;
    std::vector<String> Answer;
    bool Confirm = true;
    bool DoExecute(TFrameControl*) override {
      Files = Answer;
      return Confirm;
    }
  };
  TScripted* made = nullptr;
  // The factory slot is shared by the process and the lambda refers to the local made, so the slot
  // is emptied as soon as the dialog exists.
  OpenDialogFactory() = [&](TFormServices* S) { return made = new TScripted(S, nullptr); };
  auto dlg = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  OpenDialogFactory() = nullptr;
  ASSERT_EQ(made, dlg.get());
  struct Case {
    std::vector<String> files;
    bool confirm, want;
    const char16_t* name;
  } cases[] = {
      {{u"/a/1.mp4", u"/a/2.mp4", u"/a/3.mp4"}, true, true, u"/a/1.mp4"},
      {{u"/a/1.mp4"}, false, false, u""},  // cancelled
      {{}, true, false, u""},              // confirmed with nothing
  };
  // The same dialog serves all cases in order, so the cancelled one must also clear the name left
  // by the successful one. FileName is the first of the files, and success needs both a
  // confirmation and at least one file.
  for (const Case& c : cases) {
    made->Answer = c.files;
    made->Confirm = c.confirm;
    EXPECT_EQ(c.want, dlg->Execute());
    EXPECT_EQ(String(c.name), dlg->FileName);
    if (c.want) {
      EXPECT_EQ(c.files, dlg->Files);
    }
  }
}
