// The HTTP transfer component against a loopback server the tests start:
// request lines and headers as sent, lengths, limits, time-outs, connection
// reuse and what crosses to another server, proxies, file transfers that
// leave nothing half-written, and the error codes with their texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/process/HostProcess.h"
#include "platform/win32/HTTPGet2.h"
#include "tests/platform/LoopbackHTTPServer.h"

namespace {

using testsupport::LoopbackHTTPServer;
using Reply = LoopbackHTTPServer::Reply;
using Req = LoopbackHTTPServer::Request;

class HTTPGet : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::DropProxyEnvironment();
    Dir = std::filesystem::temp_directory_path() /
          ("reeltune-http-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Get = MakeRef<THTTPGet>();
  }
  void TearDown() override {
    Get.reset();
    std::filesystem::remove_all(Dir);
  }
  // The names in the test's folder: a transfer must leave only what it
  // finished.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path Dir;
  TRefPtr<THTTPGet> Get;
};

std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

TEST_F(HTTPGet, APostSendsItsFormWithTheHeaderLinesInOrder) {
  LoopbackHTTPServer server([](const Req&) { return LoopbackHTTPServer::Text(200, "fine"); });
  Get->URL = server.Url("/form");
  Get->PostQuery = "a=1&b=2";
  Get->AddHeader = "X-Extra: yes\r\nX-Injected: no";
  std::string done;
  Get->OnDoneString = [&](THTTPGet*, const std::string& r) { done = r; };
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(done, "fine");
  EXPECT_EQ(Get->StatusCode(), 200);
  const Req r = server.Requests().at(0);
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.Body, "a=1&b=2");
  EXPECT_NE(r.Head.find(" HTTP/1.0\r\n"), std::string::npos);
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)");
  const char* order[] = {"Pragma: no-cache",
                         "Proxy-Connection: Keep-Alive",
                         "Content-Type: application/x-www-form-urlencoded",
                         "Content-Length: 7",
                         "Accept: */*",
                         "Connection: Keep-Alive",
                         "Keep-Alive: timeout=30",
                         "X-Extra: yes"};
  size_t last = 0;
  for (const char* line : order) {
    const size_t at = r.Head.find(std::string("\r\n") + line + "\r\n");
    ASSERT_NE(at, std::string::npos) << line << " in\n" << r.Head;
    EXPECT_GT(at, last) << line;
    last = at;
  }
  // An extra header is one line: a line break in it cannot add another.
  EXPECT_EQ(r.Header("X-Injected"), "");
  EXPECT_EQ(r.Head.find("Expect:"), std::string::npos);
}

TEST_F(HTTPGet, GetDirectWithCacheAndWithoutKeepAlive) {
  LoopbackHTTPServer server([](const Req&) { return LoopbackHTTPServer::Text(200, "x"); });
  Get->URL = server.Url("/");
  Get->ConnectionType = ctDirect;
  Get->UseCache = true;
  Get->KeepAlive = false;
  Get->AcceptTypes = "";
  ASSERT_TRUE(Get->Transfer(false));
  const Req r = server.Requests().at(0);
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Header("Pragma"), "");
  EXPECT_EQ(r.Header("Proxy-Connection"), "");
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Connection"), "close");
}

TEST_F(HTTPGet, AMissingLengthFailsOnlyForBinaryData) {
  struct Case {
    bool withLength, binary, ok;
  } cases[] = {{true, true, true}, {false, true, false}, {false, false, true}, {true, false, true}};
  LoopbackHTTPServer server([](const Req& r) { return LoopbackHTTPServer::Text(200, "body", r.Target == "/len"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.withLength) + std::to_string(c.binary));
    Get->URL = server.Url(c.withLength ? "/len" : "/nolen");
    Get->BinaryData = c.binary;
    int32_t code = -1;
    std::string text;
    Get->OnError = [&](THTTPGet*, const std::string& t, int32_t n) {
      text = t;
      code = n;
    };
    EXPECT_EQ(Get->Transfer(false), c.ok);
    if (c.ok) {
      EXPECT_EQ(Get->Result(), "body");
    } else {
      EXPECT_EQ(code, 12150);
      EXPECT_EQ(text, "Не удалось найти запрошенный заголовок.");
    }
  }
}

TEST_F(HTTPGet, MaxSizeStopsAfterTheFirstBlockThatReachesIt) {
  LoopbackHTTPServer server([](const Req&) { return LoopbackHTTPServer::Text(200, Body(10000)); });
  Get->URL = server.Url("/big");
  Get->MaxSize = 1000;
  std::vector<uint32_t> seen;
  Get->OnProgress = [&](THTTPGet*, uint32_t total, uint32_t readed) {
    EXPECT_EQ(total, 10000u);
    seen.push_back(readed);
  };
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 1000u);
  EXPECT_LE(seen.back(), 1000u + 1024u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], 1000u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_LE(seen[i] - (i ? seen[i - 1] : 0), 1024u);
  EXPECT_EQ(Get->Result(), Body(10000).substr(0, seen.back()));
}

TEST_F(HTTPGet, FileTransfersAppearOnlyWhenWhole) {
  LoopbackHTTPServer server([](const Req& r) {
    if (r.Target == "/whole") return LoopbackHTTPServer::Text(200, Body(3000));
    if (r.Target == "/nolen") return LoopbackHTTPServer::Text(200, Body(3000), false);
    Reply cut = LoopbackHTTPServer::Text(200, Body(3000));
    cut.Raw.resize(cut.Raw.size() - 1000);  // the server goes after 2,000 of 3,000 bytes
    return cut;
  });
  const std::string target = (Dir / "out.bin").string();
  Get->FileName = target;
  Get->BinaryData = false;
  std::string doneName;
  uint32_t doneSize = 0;
  Get->OnDoneFile = [&](THTTPGet*, const std::string& n, uint32_t s) {
    doneName = n;
    doneSize = s;
  };

  Get->URL = server.Url("/whole");
  ASSERT_TRUE(Get->Transfer(true)) << Get->ErrorText();
  EXPECT_EQ(doneName, target);
  EXPECT_EQ(doneSize, 3000u);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Body(3000));
  EXPECT_EQ(Files(), std::vector<std::string>{"out.bin"});
  std::filesystem::remove(target);

  struct Case {
    const char* path;
    int32_t code;
  } failures[] = {{"/nolen", 16004}, {"/cut", 12030}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    Get->URL = server.Url(c.path);
    EXPECT_FALSE(Get->Transfer(true));
    EXPECT_EQ(Get->ErrorCode(), c.code) << Get->ErrorText();
    EXPECT_TRUE(Files().empty()) << Files().front();
  }
  EXPECT_EQ(Get->ErrorText(), "Соединение с сервером было разорвано.");
  Get->URL = server.Url("/nolen");
  Get->Transfer(true);
  EXPECT_EQ(Get->ErrorText(), "File size differs from stream received");

  // A target that cannot be made.
  Get->FileName = (Dir / "missing" / "out.bin").string();
  Get->URL = server.Url("/whole");
  EXPECT_FALSE(Get->Transfer(true));
  EXPECT_EQ(Get->ErrorCode(), 16002);
  EXPECT_EQ(Get->ErrorText(), "File \"" + Get->FileName + "\" cannot be created");
}

TEST_F(HTTPGet, ATruncatedTextBodyIsAFailure) {
  LoopbackHTTPServer server([](const Req&) {
    Reply cut = LoopbackHTTPServer::Text(200, Body(500));
    cut.Raw.resize(cut.Raw.size() - 100);
    return cut;
  });
  Get->URL = server.Url("/cut");
  EXPECT_FALSE(Get->Transfer(false));
  EXPECT_EQ(Get->ErrorCode(), 12030);
  EXPECT_TRUE(Get->Result().empty());
}

TEST_F(HTTPGet, KeepAliveReusesOnlyTheSameServersConnection) {
  auto handler = [](const Req&) { return LoopbackHTTPServer::Text(200, "hello", true, true); };
  LoopbackHTTPServer a(handler), b(handler);
  std::string url = a.Url("/one");
  url.insert(7, "joe:secret@");
  Get->URL = url;
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  Get->URL = a.Url("/two");
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(a.Connections(), 1);
  std::vector<Req> ra = a.Requests();
  ASSERT_EQ(ra.size(), 2u);
  EXPECT_EQ(ra[0].Header("Authorization"), "Basic am9lOnNlY3JldA==");
  // The automatic Referer: the first URL, without its user info.
  EXPECT_EQ(ra[1].Header("Referer"), a.Url("/one"));
  EXPECT_EQ(Get->Referer, a.Url("/two"));

  Get->URL = b.Url("/three");
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(b.Connections(), 1);
  const Req rb = b.Requests().at(0);
  EXPECT_EQ(rb.Header("Authorization"), "");
  EXPECT_EQ(rb.Header("Referer"), "");

  // A Referer the caller sets goes as set, but never with user info.
  Get->Referer = "http://ann:pw@elsewhere.example/page";
  ASSERT_TRUE(Get->Transfer(false));
  EXPECT_EQ(b.Requests().at(1).Header("Referer"), "http://elsewhere.example/page");

  // After a failure the next request opens new handles.
  Get->URL = b.Url("/x");
  Get->BinaryData = true;
  Get->MaxSize = 0xFFFFFFFFu;
  LoopbackHTTPServer c([](const Req&) { return LoopbackHTTPServer::Text(200, "", false); });
  Get->URL = c.Url("/nolength");
  EXPECT_FALSE(Get->Transfer(false));
  Get->URL = b.Url("/again");
  ASSERT_TRUE(Get->Transfer(false));
  EXPECT_EQ(b.Connections(), 2);
}

TEST_F(HTTPGet, CredentialsOfTheComponentWhenTheUrlHasNone) {
  LoopbackHTTPServer server([](const Req&) { return LoopbackHTTPServer::Text(200, "ok"); });
  Get->URL = server.Url("/");
  Get->UserName = "Aladdin";
  Get->Password = "open sesame";
  ASSERT_TRUE(Get->Transfer(false));
  EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST_F(HTTPGet, ProxySettingsAndAbsoluteRequests) {
  Get->SetProxy("?");
  EXPECT_EQ(Get->ConnectionType, ctAuto);
  Get->SetProxy("127.0.0.1");
  EXPECT_EQ(Get->ConnectionType, ctProxy);
  Get->SetProxy("");
  EXPECT_EQ(Get->ConnectionType, ctAuto);
  Get->ConnectionType = ctDirect;
  Get->SetProxy("127.0.0.1");
  EXPECT_EQ(Get->ConnectionType, ctProxy);

  LoopbackHTTPServer proxy([](const Req&) { return LoopbackHTTPServer::Text(200, "via proxy"); });
  Get->ProxyPort = proxy.Port();
  Get->ProxyUser = "pu";
  Get->ProxyPassword = "pp";
  Get->URL = "http://films.example.invalid/reel?id=3";
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(Get->Result(), "via proxy");
  const Req r = proxy.Requests().at(0);
  EXPECT_EQ(r.Target, "http://films.example.invalid/reel?id=3");
  EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic cHU6cHA=");
  EXPECT_EQ(r.Header("Proxy-Connection"), "Keep-Alive");

  // A host on the bypass list is reached directly.
  LoopbackHTTPServer direct([](const Req&) { return LoopbackHTTPServer::Text(200, "direct"); });
  Get->ProxyBypass = "other.invalid;127.0.0.1";
  Get->URL = direct.Url("/d");
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(Get->Result(), "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(HTTPGet, SilentServersEndTheTransferWithinTheTimeout) {
  LoopbackHTTPServer server([](const Req& r) {
    Reply reply;
    if (r.Target == "/midway") {
      reply = LoopbackHTTPServer::Text(200, Body(4000));
      reply.Raw.resize(2500);
    }
    reply.Hold = true;  // and then nothing, the connection kept open
    return reply;
  });
  for (const char* path : {"/never", "/midway"}) {
    SCOPED_TRACE(path);
    Get->URL = server.Url(path);
    Get->Timeout = 400;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Get->Transfer(false));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Get->ErrorCode(), 12002);
    EXPECT_EQ(Get->ErrorText(), "Запрос просрочен.");
    EXPECT_GE(s, 0.4);
    EXPECT_LT(s, 20.0);  // ended by the time-out, not by the server's end
  }
}

TEST_F(HTTPGet, RedirectsAreFollowedWithinLimitsAndOnlyToHttp) {
  LoopbackHTTPServer server([](const Req& r) {
    Reply reply;
    if (r.Target == "/moved") reply.Raw = "HTTP/1.0 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n";
    else if (r.Target == "/loop") reply.Raw = "HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
    else if (r.Target == "/file")
      reply.Raw = "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
    else if (r.Target == "/missing") reply = LoopbackHTTPServer::Text(404, "no such page");
    else reply = LoopbackHTTPServer::Text(200, "the end");
    return reply;
  });
  Get->URL = server.Url("/moved");
  ASSERT_TRUE(Get->Transfer(false)) << Get->ErrorText();
  EXPECT_EQ(Get->Result(), "the end");
  EXPECT_EQ(Get->StatusCode(), 200);

  for (const char* path : {"/loop", "/file"}) {
    SCOPED_TRACE(path);
    Get->URL = server.Url(path);
    EXPECT_FALSE(Get->Transfer(false));
    EXPECT_EQ(Get->ErrorCode(), 12156);
    EXPECT_TRUE(Get->Result().empty());
  }
  EXPECT_LE(server.Requests().size(), 2u + 12u + 1u);

  // The component passes any status on; the client decides what counts.
  Get->URL = server.Url("/missing");
  ASSERT_TRUE(Get->Transfer(false));
  EXPECT_EQ(Get->StatusCode(), 404);
}

TEST_F(HTTPGet, TerminateFromAProgressCallbackAndBusyRefusal) {
  LoopbackHTTPServer server([](const Req&) {
    Reply reply = LoopbackHTTPServer::Text(200, Body(8000));
    reply.PauseMs = 20;
    return reply;
  });
  Get->URL = server.Url("/slow");
  Get->FileName = (Dir / "slow.bin").string();
  bool nested = true;
  Get->OnProgress = [&](THTTPGet* g, uint32_t, uint32_t readed) {
    nested = g->Transfer(false);
    if (readed >= 2000) g->Terminate();
  };
  EXPECT_FALSE(Get->Transfer(true));
  EXPECT_FALSE(nested);
  EXPECT_EQ(Get->ErrorCode(), 16003);
  EXPECT_EQ(Get->ErrorText(), "Terminated by user request");
  EXPECT_LT(Get->Readed(), 8000u);
  EXPECT_TRUE(Files().empty());

  // A request to end that comes (from another thread) just before a
  // transfer starts ends that transfer; the one after runs.
  Get->OnProgress = nullptr;
  Get->Terminate();
  EXPECT_FALSE(Get->Transfer(false));
  EXPECT_EQ(Get->ErrorCode(), 16003);
  EXPECT_TRUE(Get->Transfer(false)) << Get->ErrorText();
}

TEST_F(HTTPGet, BadUrlsAndUnreachableServers) {
  // A port that was free a moment ago: nothing listens there.
  int closedPort;
  {
    LoopbackHTTPServer gone([](const Req&) { return Reply(); });
    closedPort = gone.Port();
  }
  struct Case {
    std::string url;
    int32_t code;
    const char* text;
  } cases[] = {
      {"", 12005, "Неправильный URL-адрес."},
      {"no scheme at all", 12005, "Неправильный URL-адрес."},
      {"ftp://127.0.0.1/x", 12006, "Схема URL-адреса не распознана или не поддерживается."},
      {"file:///etc/passwd", 12006, "Схема URL-адреса не распознана или не поддерживается."},
      {"http://joe:hunter2@127.0.0.1:" + std::to_string(closedPort) + "/", 12029, "Не удалось подключиться к серверу."},
  };
  Get->ConnectionType = ctDirect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Get->URL = c.url;
    EXPECT_FALSE(Get->Transfer(false));
    EXPECT_EQ(Get->ErrorCode(), c.code);
    EXPECT_EQ(Get->ErrorText(), c.text);
    EXPECT_EQ(Get->ErrorText().find("hunter2"), std::string::npos);
  }
}

TEST_F(HTTPGet, ATlsPeerWithoutATrustedCertificateIsRefused) {
  const std::string key = (Dir / "key.pem").string(), cert = (Dir / "cert.pem").string();
  int code = -1;
  ASSERT_TRUE(HostRunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
                             true, &code));
  ASSERT_EQ(code, 0);
  int port;
  {
    LoopbackHTTPServer probe([](const Req&) { return Reply(); });
    port = probe.Port();
  }
  pid_t pid = 0;
  ASSERT_TRUE(HostSpawnProcess({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                "-cert", cert, "-key", key},
                               pid));
  // Ready once it takes connections.
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ready = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (ready) {
    Get->ConnectionType = ctDirect;
    Get->URL = "https://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_FALSE(Get->Transfer(false));
    EXPECT_EQ(Get->ErrorCode(), 12045) << Get->ErrorText();
    EXPECT_TRUE(Get->Result().empty());
  }
  ::kill(pid, SIGTERM);
  int exitCode = 0;
  HostWaitProcess(pid, exitCode);
  ASSERT_TRUE(ready) << "the TLS server did not start";
}

TEST(HTTPHeaderLines, StatusLengthAndDisposition) {
  struct Case {
    std::vector<std::string> lines;
    bool number;
    int32_t status;
    bool haveLength;
    uint64_t length;
    std::string disposition;
  } cases[] = {
      {{"HTTP/1.0 200 OK\r\n", "Content-Length: 42\r\n", "\r\n"}, true, 200, true, 42, ""},
      {{"HTTP/1.1 404\r\n", "content-length:7"}, true, 404, true, 7, ""},
      {{"HTTP/1.0 abc Bad\r\n"}, false, 0, false, 0, ""},
      {{"HTTP/1.0 2000 Long\r\n"}, false, 0, false, 0, ""},
      {{"HTTP/1.0 200 OK", "Content-Length: -5"}, true, 200, false, 0, ""},
      {{"HTTP/1.0 200 OK", "Content-Length: 99999999999999999999999"}, true, 200, false, 0, ""},
      {{"HTTP/1.0 200 OK", "Content-Disposition:  attachment; filename=\"../../x\" "}, true, 200, false, 0,
       "attachment; filename=\"../../x\""},
      // A redirect's length does not survive into the next response.
      {{"HTTP/1.0 302 Found", "Content-Length: 0", "", "HTTP/1.0 200 OK"}, true, 200, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    THTTPResponseHead head;
    for (const std::string& l : c.lines) ParseHTTPHeaderLine(l, head);
    EXPECT_EQ(head.StatusIsNumber, c.number);
    EXPECT_EQ(head.StatusCode, c.status);
    EXPECT_EQ(head.HaveLength, c.haveLength);
    EXPECT_EQ(head.ContentLength, c.length);
    EXPECT_EQ(head.ContentDisposition, c.disposition);
  }
}

TEST(WinInetErrorTexts, TableOwnSystemAndNumber) {
  EXPECT_EQ(WinInetErrorText(12002), "Запрос просрочен.");
  EXPECT_EQ(WinInetErrorText(12030), "Соединение с сервером было разорвано.");
  EXPECT_EQ(WinInetErrorText(12150), "Не удалось найти запрошенный заголовок.");
  EXPECT_EQ(WinInetErrorText(16003), "Terminated by user request");
  EXPECT_EQ(WinInetErrorText(2), "No such file or directory");
  EXPECT_EQ(WinInetErrorText(12034), "12034");  // a gap of the table
  EXPECT_EQ(WinInetErrorText(12157), "12157");
  errno = ENOENT;
  EXPECT_EQ(WinInetErrorText(-1), "No such file or directory");
}

}  // namespace
