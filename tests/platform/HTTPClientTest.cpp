// The HTTP client thread with a client the test controls (the time-out
// runs short in place of 20 s, the "slow" request waits for the test), and
// the platform's client against the loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/tqHTTPGet.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winHTTPGet.h"
#include "tests/platform/LoopbackHTTPServer.h"
#include "tests/support/FreshApplication.h"

namespace {

using testsupport::LoopbackHTTPServer;

// A client whose requests do what the test says, on the worker thread.
class TFakeClient : public THTTPClient {
 public:
  std::function<std::string(TFakeClient*, const String&)> Body;
  std::atomic<bool> Aborted{false};
  void GetText(TByteString& out, const String& url) override { GetData(out, url); }
  void GetData(TByteString& out, const String& url) override {
    Aborted = false;
    out = TByteString::FromUtf8(Body(this, url));
  }
  void Download(TByteString& out, const String& url, TStream*) override { GetData(out, url); }
  void Abort() override { Aborted = true; }
};

struct TDone {
  uint8_t Status;
  std::string Result;
};

class ClientThread : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeSharedTimer();
    A = testsupport::FreshApplication();
    testsupport::DropProxyEnvironment();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> g(GateLock);
      Open = true;
    }
    Gate.notify_all();
    TAppPostMonitor* m = Thread;
    Thread = nullptr;
    TerminateAndFree(m);
    CreateHTTPClient = nullptr;
    // As the program does: the shared timer goes before the application.
    FreeSharedTimer();
    DoneWinApplicationUnit();
  }
  void UseFake(std::function<std::string(TFakeClient*, const String&)> body) {
    CreateHTTPClient = [body] {
      auto* c = new TFakeClient;
      c->Body = body;
      return static_cast<THTTPClient*>(c);
    };
  }
  void StartThread(uint32_t timeoutMs = 20000) {
    Thread = new THTTPClientThread;
    Thread->TimeoutMs = timeoutMs;
    Thread->OnDone = [this](THTTPClientThread*, uint8_t status, TByteString& result, TStream* stream) {
      Done.push_back({status, std::string(reinterpret_cast<const char*>(result.Bytes()), size_t(result.GetLength()))});
      TRefObject::Free(stream);
    };
    Thread->OnProgress = [this](THTTPClientThread*, uint32_t position, uint32_t) { Reports.push_back(position); };
    ASSERT_TRUE(Thread->Start());
  }
  bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      A->ProcessMessages(0, 0);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // The fake's slow request waits here until the test opens the gate.
  void WaitAtGate() {
    std::unique_lock<std::mutex> g(GateLock);
    AtGate = true;
    Gate.wait(g, [&] { return Open; });
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> g(GateLock);
      Open = true;
    }
    Gate.notify_all();
  }

  TWinApplication* A = nullptr;
  THTTPClientThread* Thread = nullptr;
  std::vector<TDone> Done;
  std::vector<uint32_t> Reports;
  std::mutex GateLock;
  std::condition_variable Gate;
  bool Open = false;
  bool AtGate = false;
};

TEST_F(ClientThread, AGetWhileBusyIsRefusedAndChangesNothing) {
  UseFake([this](TFakeClient*, const String& url) {
    WaitAtGate();
    return UnicodeToUtf8(url);
  });
  StartThread();
  ASSERT_TRUE(Thread->Get(u"first"));
  EXPECT_FALSE(Thread->Get(u"second"));
  OpenGate();
  ASSERT_TRUE(PumpUntil([&] { return !Done.empty() && !Thread->Busy(); }));
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, hsSucceeded);
  EXPECT_EQ(Done[0].Result, "first");
}

TEST_F(ClientThread, ATimedOutRequestReportsOnceAndTheNextGetIsAnswered) {
  std::atomic<int> calls{0};
  UseFake([&](TFakeClient*, const String& url) {
    if (calls++ == 0) WaitAtGate();  // the request that takes too long
    return UnicodeToUtf8(url);
  });
  StartThread(300);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Thread->Get(u"slow"));
  ASSERT_TRUE(PumpUntil([&] { return !Done.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Done[0].Status, hsTimedOut);
  EXPECT_TRUE(Done[0].Result.empty());
  // The worker still holds the request: no new one until it gives up.
  EXPECT_TRUE(Thread->Busy());
  EXPECT_FALSE(Thread->Get(u"meanwhile"));
  OpenGate();
  ASSERT_TRUE(PumpUntil([&] { return !Thread->Busy(); }));
  EXPECT_EQ(Done.size(), 1u);  // the late answer is dropped

  ASSERT_TRUE(Thread->Get(u"next"));
  ASSERT_TRUE(PumpUntil([&] { return Done.size() == 2; }));
  EXPECT_EQ(Done[1].Status, hsSucceeded);
  EXPECT_EQ(Done[1].Result, "next");
}

TEST_F(ClientThread, FastProgressArrivesAsFewReportsEndingWithTheLatest) {
  std::atomic<bool> burstDone{false};
  UseFake([&](TFakeClient* c, const String&) {
    for (uint32_t i = 1; i <= 5000; ++i) c->OnProgress(c, i, 5000);
    burstDone = true;
    return std::string("data");
  });
  StartThread();
  ASSERT_TRUE(Thread->Get(u"x"));
  // Nothing is delivered while the worker reports: the reports must wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!burstDone && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(PumpUntil([&] { return !Done.empty(); }));
  ASSERT_FALSE(Reports.empty());
  EXPECT_LE(Reports.size(), 2u);
  EXPECT_EQ(Reports.back(), 5000u);
  EXPECT_EQ(Done[0].Status, hsSucceeded);
}

TEST_F(ClientThread, CancelReportsCancelledAndAbortsTheClient) {
  std::atomic<bool> aborted{false};
  UseFake([&](TFakeClient* c, const String&) {
    for (int i = 0; i < 20000 && !c->Aborted; ++i) {
      c->OnProgress(c, uint32_t(i), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    aborted = c->Aborted.load();
    return std::string("partial");
  });
  StartThread();
  ASSERT_TRUE(Thread->Get(u"x"));
  ASSERT_TRUE(PumpUntil([&] { return !Reports.empty(); }));
  Thread->Cancel();
  ASSERT_TRUE(PumpUntil([&] { return !Done.empty(); }));
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(Done[0].Status, hsCancelled);
}

TEST_F(ClientThread, ThePlatformClientAnswersOnlyWholeSuccessfulBodies) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request& r) {
    if (r.Target == "/ok") return LoopbackHTTPServer::Text(200, "payload");
    if (r.Target == "/nolength") return LoopbackHTTPServer::Text(200, "streamed", false);
    if (r.Target == "/empty") return LoopbackHTTPServer::Text(200, "");
    if (r.Target == "/cut") {
      LoopbackHTTPServer::Reply cut = LoopbackHTTPServer::Text(200, std::string(3000, 'z'));
      cut.Raw.resize(cut.Raw.size() - 500);
      return cut;
    }
    return LoopbackHTTPServer::Text(404, "not here");
  });
  InitWinHTTPGetUnit();
  StartThread();
  struct Case {
    const char* path;
    uint8_t status;
    const char* result;
  } cases[] = {{"/ok", hsSucceeded, "payload"}, {"/nolength", hsSucceeded, "streamed"}, {"/missing", hsFailed, ""},
               {"/cut", hsFailed, ""},          {"/empty", hsFailed, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Done.clear();
    const std::string url = server.Url(c.path);
    ASSERT_TRUE(Thread->Get(String(url.begin(), url.end())));
    ASSERT_TRUE(PumpUntil([&] { return !Done.empty() && !Thread->Busy(); }));
    EXPECT_EQ(Done[0].Status, c.status);
    EXPECT_EQ(Done[0].Result, c.result);
  }
}

TEST_F(ClientThread, EndingTheThreadEndsItsRunningRequest) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request&) {
    LoopbackHTTPServer::Reply silent;
    silent.Hold = true;
    return silent;
  });
  InitWinHTTPGetUnit();
  StartThread();
  const std::string url = server.Url("/silent");
  ASSERT_TRUE(Thread->Get(String(url.begin(), url.end())));
  ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() == 1; }));
  // The transfer's own time-out is 30 s: the worker must not wait for it.
  TAppPostMonitor* m = std::exchange(Thread, nullptr);
  const auto start = std::chrono::steady_clock::now();
  TerminateAndFree(m);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(WinInetClient, DownloadsWholeBodiesIntoTheStreamOnly) {
  testsupport::DropProxyEnvironment();
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request& r) {
    return r.Target == "/file" ? LoopbackHTTPServer::Text(200, "file body") : LoopbackHTTPServer::Text(500, "oops");
  });
  TRefPtr<TWinInetHTTPGet> client = MakeRef<TWinInetHTTPGet>();
  std::vector<uint32_t> positions;
  client->OnProgress = [&](THTTPClient*, uint32_t p, uint32_t) { positions.push_back(p); };
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  TByteString out;
  const std::string bad = server.Url("/broken");
  client->Download(out, String(bad.begin(), bad.end()), stream.get());
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(stream->GetSize(), 0);

  const std::string url = server.Url("/file");
  client->Download(out, String(url.begin(), url.end()), stream.get());
  EXPECT_EQ(out.ToStr(), u"OK");
  EXPECT_EQ(stream->GetPosition(), 0);
  ASSERT_EQ(stream->GetSize(), 9);
  char text[9];
  ASSERT_EQ(stream->Read(text, 9, 9), 9);
  EXPECT_EQ(std::string(text, 9), "file body");
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 9u);
}

}  // namespace
