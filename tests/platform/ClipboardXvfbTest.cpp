// The clipboard on a real X server, with another program (a helper client
// with its own connection and thread) on the other side of the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/text/tqUnicode.h"
#include "host/window/HostSelection.h"
#include "imaging/codecs/SysPngLoader.h"
#include "imaging/tqImage.h"
#include "platform/win32/winClipbrd.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XHelperClient.h"
#include "tests/support/XvfbServer.h"

namespace {

using testsupport::XHelperClient;

// Counts whatever reaches it; it is hung on the change event alone, so the arguments go unchecked.
class TChanges : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject*, uint32_t, int64_t) override { ++Count; }
};

// Copies by range, so zero bytes in a picture or an HTML block survive.
std::string Str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// One X server serves the whole suite, while each test gets its own display connection,
// application, clipboard unit and helper. The helper works on its own thread and connection; the
// test thread pumps messages meanwhile, which both answers the helper's requests and delivers news
// of a change of owner.
class ClipboardX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::SuiteXvfb::Start(640, 480, 24); }
  static void TearDownTestSuite() { testsupport::SuiteXvfb::Stop(); }

  void SetUp() override {
    testsupport::XvfbServer* server = testsupport::SuiteXvfb::Server();
    // Without a server the tests are skipped with the reason. TearDown still runs after a skip,
    // with nothing set up.
    if (!server) GTEST_SKIP() << testsupport::SuiteXvfb::Error();
    ASSERT_TRUE(HostOpenX11Display(server->Display()));
    A = testsupport::FreshApplication();
    ASSERT_NE(A, nullptr);
    // Generous for a loaded machine; the tests of silence set their own.
    HostSelectionSetTimeout(5000);
    InitWinClipbrdUnit(nullptr);
    // The tests of nested opening cast this pointer without a check, so its type is settled here.
    ASSERT_NE(dynamic_cast<TClipboard*>(Clipboard), nullptr);
    Changes = MakeRef<TChanges>();
    Clipboard->AddHandler(kClipboardChangedEvent, Changes.get());
    Helper = std::make_unique<XHelperClient>();
    ASSERT_TRUE(Helper->Open(server->Display()));
  }
  void TearDown() override {
    // Takes things down in the reverse of SetUp: helper, handler, clipboard unit, timer,
    // application, and the display last.
    Helper.reset();
    Changes.reset();
    DoneWinClipbrdUnit();
    FreeSharedTimer();
    DoneWinApplicationUnit();
    HostCloseDisplay();
    // The timeout is not tied to the display or the unit, so the value set by a test would
    // otherwise stay for the tests that follow.
    HostSelectionSetTimeout(1000);
  }

  // Pumps our messages (the selection's events among them) until the
  // helper's work is done.
  template <class T>
  T Await(std::future<T> f) {
    // Simply waiting on the future would block both sides: the helper may be waiting for data that
    // only this thread, by pumping, can serve.
    return testsupport::AwaitPumping(A, std::move(f));
  }
  bool PumpUntil(const std::function<bool()>& done, double seconds = 10) {
    return testsupport::PumpUntil(A, done, seconds);
  }
  void PumpFor(double seconds) { PumpUntil([] { return false; }, seconds); }

  // The helper's reading of one target of the clipboard.
  bool HelperReads(const std::string& target, std::string& data, std::string* type = nullptr) {
    // The helper's thread writes data and type through these references, so they may be read only
    // after Await has returned.
    XHelperClient* h = Helper.get();
    return Await(h->Run([h, target, &data, type] { return h->Read("CLIPBOARD", target, data, type); }));
  }
  // The serving is copied into the task, so the caller's may go away. True means that the helper
  // took the selection; our side learns of the loss through an event, so callers that owned it
  // pump before they read.
  bool HelperOwns(XHelperClient::Serving s) {
    XHelperClient* h = Helper.get();
    return Await(h->Run([h, s] { return h->Own("CLIPBOARD", s); }));
  }

  TWinApplication* A = nullptr;
  TRefPtr<TChanges> Changes;
  std::unique_ptr<XHelperClient> Helper;
};

TEST_F(ClipboardX11, OurTextReachesTheOtherProgramExactly) {
  std::string big(1 << 20, 'x');
  // Marks at steps of 997 fall at uneven places within the pieces, and their letters vary (997 %
  // 26 = 9 gives 'j'), so a lost or swapped piece changes the text.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  const struct {
    const char* name;
    String text;
    // The literals are split before an "e" because a hex escape swallows all hex digits that
    // follow, and "e" is one.
    std::string utf8;
  } cases[] = {
      {"non-ASCII", u"Grüße, 世界 — ok", "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C \xE2\x80\x94 ok"},
      {"1 MB in pieces", Utf8ToUnicode(big), big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clipboard->SetText(c.text);
    // Ownership is taken within SetText itself, with no pumping needed.
    EXPECT_TRUE(HostClipboardOwned());
    std::string got, type;
    ASSERT_TRUE(HelperReads("UTF8_STRING", got, &type));
    EXPECT_EQ(type, "UTF8_STRING");
    EXPECT_EQ(got.size(), c.utf8.size());
    EXPECT_TRUE(got == c.utf8);
    ASSERT_TRUE(HelperReads("text/plain;charset=utf-8", got));
    EXPECT_TRUE(got == c.utf8);
    // Our own reading comes from memory and gives the same text.
    EXPECT_TRUE(Clipboard->GetText() == c.text);
  }
  // Both large reads are finished, so no transfer may still be kept for them.
  EXPECT_EQ(HostSelectionTransfers(), 0u);
  // Latin-1 readers get what Latin-1 holds.
  Clipboard->SetText(u"Grüße €");
  std::string latin;
  ASSERT_TRUE(HelperReads("STRING", latin));
  // The umlaut and the sharp s have one-byte codes in Latin-1; the euro sign has none and becomes
  // a question mark.
  EXPECT_EQ(latin, "Gr\xFC\xDF" "e ?");
  std::string targets;
  ASSERT_TRUE(HelperReads("TARGETS", targets));
  std::vector<std::string> names;
  // The target list comes as atoms of 4 bytes each; a shorter remainder at the end is ignored.
  for (size_t i = 0; i + 4 <= targets.size(); i += 4) {
    uint32_t a;
    std::memcpy(&a, targets.data() + i, 4);
    // Atoms belong to the server, so the helper's connection resolves the same names ours would.
    // The name is allocated by Xlib and has to be released with XFree.
    char* n = XGetAtomName(Helper->Dpy(), a);
    names.push_back(n ? n : "");
    if (n) XFree(n);
  }
  for (const char* want : {"TARGETS", "UTF8_STRING", "STRING", "text/plain;charset=utf-8", "MULTIPLE"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  // Two targets in one request.
  std::string a, b;
  XHelperClient* h = Helper.get();
  // One request asks for two conversions, and each must come back in its own encoding.
  ASSERT_TRUE(Await(h->Run([h, &a, &b] { return h->ReadMultiple("UTF8_STRING", "STRING", a, b); })));
  EXPECT_EQ(a, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(b, "Gr\xFC\xDF" "e ?");
}

TEST_F(ClipboardX11, TheOtherProgramsTextIsReadByUs) {
  std::string big(1 << 20, 'q');
  // A single odd letter among equal ones shows a shift in position that the length alone would
  // hide.
  big[12345] = 'Z';
  const struct {
    const char* name;
    XHelperClient::Serving serving;
    String want;
  } cases[] = {
      {"UTF-8", {{{"UTF8_STRING", "h\xC3\xA9llo \xE2\x9C\x93"}}}, u"héllo ✓"},
      {"only Latin-1", {{{"STRING", "caf\xE9"}}}, u"café"},
      {"only the MIME name", {{{"text/plain;charset=utf-8", "mime"}}}, u"mime"},
      {"1 MB in pieces", {{{"UTF8_STRING", big}}, 4096, 65536}, Utf8ToUnicode(big)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HelperOwns(c.serving));
    // Until the loss of ownership is noticed, GetText would answer from our own memory and not ask
    // the helper.
    ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
    EXPECT_TRUE(Clipboard->GetText() == c.want);
  }
}

TEST_F(ClipboardX11, EachCopyIsOneChangeEvent) {
  // Events caused by the set-up must be past before counting begins.
  PumpFor(0.3);
  Changes->Count = 0;
  // Ours: the timer's check and the owner change both see it.
  Clipboard->SetText(u"one");
  // Waits long enough for both sources to report the same copy; if they were not merged, the count
  // would be 2.
  PumpFor(0.5);
  EXPECT_EQ(Changes->Count, 1);
  // Another program's: XFixes tells.
  ASSERT_TRUE(HelperOwns({{{"UTF8_STRING", "two"}}}));
  ASSERT_TRUE(PumpUntil([this] { return Changes->Count == 2; }));
  PumpFor(0.5);
  EXPECT_EQ(Changes->Count, 2);
  Clipboard->SetText(u"three");
  PumpFor(0.5);
  // Taking the selection back from another program must count once as well, just like the first
  // copy.
  EXPECT_EQ(Changes->Count, 3);
  EXPECT_TRUE(Clipboard->GetText() == u"three");
}

TEST_F(ClipboardX11, OurPictureArrivesAsPngAndBmp) {
  auto dib = TRefPtr<TFastDIB>::Adopt(new TFastDIB);
  // Three pixels of 24 bits are 9 bytes, padded to 12 a row.
  ASSERT_TRUE(dib->SetSize(3, 2, 24));
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t i = 0; i < 9; ++i) dib->Rows[size_t(r)][i] = uint8_t(10 * r + i);
  // Made before the bitmap is released to the image, after which dib is null.
  const std::vector<uint8_t> block = DibToClipboard(dib.get());
  TImage* image = ImageFromBitmap(WrapFastDIB(dib.release(), true), true, {});
  ASSERT_NE(image, nullptr);
  Clipboard->SetImage(image);
  TRefObject::Free(image);
  std::string bmp, png, type;
  ASSERT_TRUE(HelperReads("image/bmp", bmp, &type));
  EXPECT_EQ(type, "image/bmp");
  // 14 bytes of file header and a block of 40 + 2 * 12 bytes make 78.
  ASSERT_EQ(bmp.size(), 14 + block.size());
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_TRUE(std::vector<uint8_t>(bmp.begin() + 14, bmp.end()) == block);
  ASSERT_TRUE(HelperReads("image/png", png));
  // The PNG signature takes 8 bytes and the IHDR chunk 25, so 33 bytes hold no pixels yet.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Width and height are big-endian 4-byte numbers at 16 and 20, so their lowest bytes stand at 19
  // and 23.
  EXPECT_EQ(uint8_t(png[19]), 3);  // width
  EXPECT_EQ(uint8_t(png[23]), 2);  // height
  // The closing chunk is 12 bytes: length, name and checksum of 4 each. Its name therefore starts
  // 8 bytes before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  // Our own list, asked through the server as any reader asks.
  const std::vector<std::string> targets = HostClipboardTargets();
  for (const char* want : {"TARGETS", "image/png", "image/bmp"})
    EXPECT_NE(std::find(targets.begin(), targets.end(), want), targets.end()) << want;
}

TEST_F(ClipboardX11, PicturesAndRawFormatsOfTheOtherProgram) {
  std::vector<uint8_t> good(40 + 16);  // two rows of 6 bytes padded to 8
  TBitmapInfoHeader h;
  h.Width = 2;
  h.Height = 2;
  h.BitCount = 24;
  std::memcpy(good.data(), &h, 40);
  const std::vector<uint8_t> goodFile = BmpFileFromDib(good);
  // The header is reused and changed step by step, so the order counts: the last case copies it
  // with 8 bits and run-length compression and resets only what it needs.
  h.BitCount = 7;
  std::vector<uint8_t> badBits = good;
  std::memcpy(badBits.data(), &h, 40);
  h.BitCount = 8;
  h.Compression = BI_RLE8;
  std::vector<uint8_t> badRle(40);
  std::memcpy(badRle.data(), &h, 40);
  badRle.resize(40 + 1024);
  // A run of nine pixels in a row of two, then the end mark.
  for (uint8_t b : {9, 1, 0, 1}) badRle.push_back(b);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    bool read;
  } cases[] = {
      {"whole", goodFile, true},
      {"truncated", std::vector<uint8_t>(goodFile.begin(), goodFile.end() - 5), false},
      {"bad bit count", BmpFileFromDib(badBits), false},
      {"broken run-length data", BmpFileFromDib(badRle), false},
      {"a huge claimed size", BmpFileFromDib([&] {
         TBitmapInfoHeader x = h;
         x.Compression = BI_RGB;
         x.Width = 1 << 20;
         x.Height = 1 << 20;
         // The table is complete but only 16 bytes of pixels follow, against the 2^40 that the
         // sides call for. The reader must refuse before it allocates that much.
         std::vector<uint8_t> v(40 + 1024 + 16);
         std::memcpy(v.data(), &x, 40);
         return v;
       }()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HelperOwns({{{"image/bmp", Str(c.file)}}}));
    ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
    TImage* got = Clipboard->GetImage();
    EXPECT_EQ(got != nullptr, c.read);
    if (got) TRefObject::Free(got);
  }
  // A PNG-only picture is read through the PNG reader; a broken one gives
  // nil.
  RegisterPngLoaders();
  auto dib = TRefPtr<TFastDIB>::Adopt(new TFastDIB);
  ASSERT_TRUE(dib->SetSize(4, 3, 24));
  const std::vector<uint8_t> png = PngFromDib(dib.get());
  // The first 40 bytes hold the signature, the whole IHDR and 7 bytes of what follows: the size is
  // known but the pixels are not there.
  for (const auto& [file, read] : {std::pair{png, true}, std::pair{std::vector<uint8_t>(png.begin(), png.begin() + 40), false}}) {
    ASSERT_TRUE(HelperOwns({{{"image/png", Str(file)}}}));
    ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
    TImage* got = Clipboard->GetImage();
    EXPECT_EQ(got != nullptr, read);
    if (got) {
      EXPECT_EQ(got->Width(), 4);
      EXPECT_EQ(got->Height(), 3);
      TRefObject::Free(got);
    }
  }
  // Rich text and HTML come back as the bytes stood, zeros included.
  static const char kHtml[] = "Version:0.9\r\nStartFragment:0000000105\r\n<!--StartFragment--><b>x</b>\0\0";
  // The literal ends in two written zeros and the one the compiler adds. Subtracting 1 drops only
  // the last, where a length found by searching for a zero would lose all three.
  const std::string html(kHtml, sizeof kHtml - 1);
  ASSERT_TRUE(HelperOwns({{{"text/html", html}, {"text/rtf", "{\\rtf1 x}"}}}));
  ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
  std::string data;
  ASSERT_TRUE(Clipboard->GetFormatData(cfkHTML, data));
  EXPECT_EQ(data, html);
  ASSERT_TRUE(Clipboard->GetFormatData(cfkRichText, data));
  EXPECT_EQ(data, "{\\rtf1 x}");
  EXPECT_FALSE(Clipboard->GetFormatData(7, data));
  // Nested opening holds one reading of the clipboard.
  TClipboard* c = static_cast<TClipboard*>(Clipboard);
  // Taken just before the opens, so that the reads above, which open the store themselves, do not
  // enter the difference.
  const int32_t opens = c->StoreOpens();
  ASSERT_TRUE(c->Open());
  ASSERT_TRUE(c->Open());
  EXPECT_TRUE(Clipboard->GetFormatData(cfkRichText, data));
  c->Close();
  EXPECT_EQ(c->OpenCount(), 1);
  c->Close();
  EXPECT_EQ(c->OpenCount(), 0);
  EXPECT_EQ(c->StoreOpens(), opens + 1);
}

TEST_F(ClipboardX11, OwnersThatMisbehaveEndTheReadInTime) {
  // Short, because each of these owners is waited for until the time runs out.
  HostSelectionSetTimeout(300);
  std::string big(200000, 'b');
  const struct {
    const char* name;
    XHelperClient::Serving serving;
  } cases[] = {
      {"never answers", {{{"UTF8_STRING", "x"}}, 0, 4096, SIZE_MAX, -1, true}},
      {"stops sending pieces", {{{"UTF8_STRING", big}}, 1000, 4096, 3}},
      {"vanishes in a transfer", {{{"UTF8_STRING", big}}, 1000, 4096, 2, -1, false, true}},
      {"claims a huge transfer", {{{"UTF8_STRING", big}}, 1000, 4096, SIZE_MAX, long(1) << 30}},
      {"trickles one byte at a time", {{{"UTF8_STRING", big}}, 1000, 1, SIZE_MAX, -1, false, false, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HelperOwns(c.serving));
    ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
    const auto start = std::chrono::steady_clock::now();
    // A transfer that breaks off gives no text at all, not the part that had arrived. The
    // trickling owner has always just sent something, so a wait that began anew with each piece
    // would follow it through all 200000 bytes.
    const String got = Clipboard->GetText();
    EXPECT_TRUE(got.empty()) << got.size();
    // Bounded by the waits, not by the owner.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Whatever the owner did, a good owner is read afterwards.
    ASSERT_TRUE(HelperOwns({{{"UTF8_STRING", "fine"}}}));
    EXPECT_TRUE(Clipboard->GetText() == u"fine");
  }
}

TEST_F(ClipboardX11, AnUnfinishedTransferDoesNotWriteIntoTheNextRead) {
  // The owner's first transfer is refused after its first piece and never
  // ended by the owner; the next content must arrive as it is.
  XHelperClient::Serving first{{{"UTF8_STRING", std::string(200000, 'o')}}, 1000, 4096, SIZE_MAX, long(1) << 30};
  ASSERT_TRUE(HelperOwns(first));
  EXPECT_TRUE(Clipboard->GetText().empty());
  // The letters differ from the first content, so a piece of the old transfer landing in this read
  // would show.
  const std::string next(100000, 'n');
  XHelperClient::Serving second{{{"UTF8_STRING", next}}, 1000, 4096};
  second.KeepOldTransfers = true;
  // Repeated because a leftover piece may arrive late and hit a later read than the next one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(HelperOwns(second));
    EXPECT_TRUE(Clipboard->GetText() == Utf8ToUnicode(next)) << i;
  }
}

TEST_F(ClipboardX11, AReaderThatGoesSilentIsDropped) {
  HostSelectionSetTimeout(300);
  Clipboard->SetText(Utf8ToUnicode(std::string(1 << 20, 'r')));
  std::string got;
  XHelperClient* h = Helper.get();
  // The helper leaves the transfer partway, so its read reports failure while our side still has
  // pieces to send.
  EXPECT_FALSE(Await(h->Run([h, &got] { return h->Read("CLIPBOARD", "UTF8_STRING", got, nullptr, 2); })));
  // First the abandoned transfer must be seen, then it must go. Without the first wait, a count of
  // zero could also mean that none had begun.
  ASSERT_TRUE(PumpUntil([] { return HostSelectionTransfers() == 1; }, 5));
  ASSERT_TRUE(PumpUntil([] { return HostSelectionTransfers() == 0; }, 10));
  // The clipboard serves the next reader whole.
  HostSelectionSetTimeout(5000);
  ASSERT_TRUE(HelperReads("UTF8_STRING", got));
  EXPECT_EQ(got.size(), size_t(1) << 20);
}

TEST_F(ClipboardX11, AtExitAClipboardManagerGetsOurContent) {
  XHelperClient* h = Helper.get();
  // Without a manager nothing waits.
  Clipboard->SetText(u"kept");
  EXPECT_FALSE(HostClipboardSaveToManager(2000));
  ASSERT_TRUE(Await(h->Run([h] { return h->BecomeManager(); })));
  // Shutting the unit down performs the hand-over. TearDown calls it again, so a second call has
  // to be harmless.
  DoneWinClipbrdUnit();
  // Read without pumping or waiting: the content must be with the manager by the time the shutdown
  // returns.
  const auto saved = h->Saved();
  const auto it = saved.find("UTF8_STRING");
  ASSERT_NE(it, saved.end());
  EXPECT_EQ(it->second, "kept");
  EXPECT_EQ(saved.count("text/plain;charset=utf-8"), 1u);
}

}  // namespace
