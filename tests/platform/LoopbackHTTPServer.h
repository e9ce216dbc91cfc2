// A tiny HTTP server on 127.0.0.1 for the HTTP tests: it listens on a free
// port, answers each request with what the test's handler returns, counts
// connections and keeps every request it read. Nothing leaves the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The environment's proxy settings would take loopback requests elsewhere.
inline void DropProxyEnvironment() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                        "NO_PROXY"})
    unsetenv(v);
}

// One thread accepts connections and each connection gets a worker thread of its own, so the
// handler runs on worker threads and may run on several at once. Lock_ guards Clients_, Workers_
// and Requests_; Stop_ and the wake pipe tell all the threads to end.
class LoopbackHTTPServer {
 public:
  struct Request {
    int Connection = 0;  // 1 for the first connection accepted
    std::string Method, Target, Head, Body;
    // The value of a header (first of that name, case ignored), or "".
    std::string Header(const std::string& name) const {
      // The search starts at the CRLF that ends the request line, so the request line is not taken
      // for a header. Serve keeps the last header's CRLF in Head; after that line at + 2 equals
      // Head.size() and the loop ends.
      size_t at = Head.find("\r\n");
      while (at != std::string::npos && at + 2 < Head.size()) {
        const size_t end = Head.find("\r\n", at + 2);
        const std::string line = Head.substr(at + 2, end - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
          size_t v = colon + 1;
          while (v < line.size() && line[v] == ' ') ++v;
          return line.substr(v);
        }
        at = end;
      }
      return std::string();
    }
  };
  struct Reply {
    std::string Raw;         // status line, headers and body as sent
    bool KeepOpen = false;   // wait for another request on the connection
    bool Hold = false;       // after Raw, send nothing more until the server ends
    int PauseMs = 0;         // between 1,024-byte pieces of Raw
  };
  using Handler = std::function<Reply(const Request&)>;

  // HTTP/1.0 closes after a reply unless keep-alive is announced, hence the extra header. Without
  // a length the client learns the end of the body only from the close.
  static Reply Text(int status, const std::string& body, bool withLength = true, bool keepOpen = false) {
    Reply r;
    r.Raw = "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n";
    if (withLength) r.Raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (keepOpen) r.Raw += "Connection: keep-alive\r\n";
    r.Raw += "\r\n" + body;
    r.KeepOpen = keepOpen;
    return r;
  }

  explicit LoopbackHTTPServer(Handler handler) : Handler_(std::move(handler)) {
    Listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back once bind has run.
    a.sin_port = 0;
    ::bind(Listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(Listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&a), &len);
    Port_ = ntohs(a.sin_port);
    if (::pipe(Wake_) != 0) Wake_[0] = Wake_[1] = -1;
    // Started last, because the thread uses the listening socket and the pipe at once.
    Acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackHTTPServer() {
    // Stop_ is set before the byte is written, so a thread woken by the pipe already sees it. The
    // byte is not read by anyone: the pipe stays readable and wakes the acceptor and every held
    // worker.
    Stop_.store(true);
    if (Wake_[1] >= 0 && ::write(Wake_[1], "x", 1) < 0) {
    }
    // Once the acceptor has ended, nothing adds to Clients_ or Workers_ any more.
    Acceptor_.join();
    {
      std::lock_guard<std::mutex> g(Lock_);
      // Wakes workers blocked in recv or send. The workers close the sockets themselves.
      for (int fd : Clients_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without Lock_, since a worker takes that lock in its last step. The pipe is closed
    // only afterwards, because held workers poll it.
    for (std::thread& t : Workers_) t.join();
    ::close(Listen_);
    ::close(Wake_[0]);
    ::close(Wake_[1]);
  }

  int Port() const { return Port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port_) + path; }
  int Connections() const { return Connections_.load(); }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(Lock_);
    return Requests_;
  }

 private:
  void AcceptLoop() {
    while (!Stop_.load()) {
      pollfd p[2] = {{Listen_, POLLIN, 0}, {Wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0) continue;
      if (p[1].revents) break;
      const int fd = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = ++Connections_;
      // Held until the worker is stored, so a connection that ends at once can't look for its
      // socket before it is listed.
      std::lock_guard<std::mutex> g(Lock_);
      Clients_.push_back(fd);
      Workers_.emplace_back([this, fd, n] {
        Serve(fd, n);
        // Removing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that was closed and given out again.
        std::lock_guard<std::mutex> g2(Lock_);
        for (size_t i = 0; i < Clients_.size(); ++i)
          if (Clients_[i] == fd) {
            Clients_.erase(Clients_.begin() + long(i));
            break;
          }
        ::close(fd);
      });
    }
  }

  // Waits until the server ends (or the peer goes).
  void HoldUntilStop(int fd) {
    while (!Stop_.load()) {
      pollfd p[2] = {{fd, POLLIN, 0}, {Wake_[0], POLLIN, 0}};
      // The 50 ms limit makes the loop look at Stop_ again even when nothing happens on either
      // descriptor.
      if (::poll(p, 2, 50) > 0) {
        if (p[1].revents) return;
        char c[256];
        if (p[0].revents && ::recv(fd, c, sizeof c, 0) <= 0) return;
      }
    }
  }

  void Serve(int fd, int connection) {
    // Bytes read beyond one request stay here and begin the next one on the same connection.
    std::string in;
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, size_t(got));
      }
      Request r;
      r.Connection = connection;
      // For "GET /a HTTP/1.0", "Host: x" and the blank line, end is 24: Head gets 26 bytes, with
      // the last header's CRLF, and 28 bytes leave the buffer. The spaces at 3 and 6 then give the
      // target "/a".
      r.Head = in.substr(0, end + 2);
      in.erase(0, end + 4);
      const size_t sp1 = r.Head.find(' '), sp2 = r.Head.find(' ', sp1 + 1);
      r.Method = r.Head.substr(0, sp1);
      r.Target = r.Head.substr(sp1 + 1, sp2 - sp1 - 1);
      // A missing header gives "", which atoll turns into 0: no body is waited for.
      const size_t length = size_t(std::atoll(r.Header("Content-Length").c_str()));
      while (in.size() < length) {
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, size_t(got));
      }
      r.Body = in.substr(0, length);
      in.erase(0, length);
      {
        std::lock_guard<std::mutex> g(Lock_);
        // Recorded before the handler runs and with the lock released again, so a handler may call
        // Requests() and finds the current request there.
        Requests_.push_back(r);
      }
      const Reply reply = Handler_(r);
      // A Raw of 2,500 bytes goes out as 1,024, 1,024 and 452 bytes, with a pause before the
      // second and the third.
      for (size_t at = 0; at < reply.Raw.size(); at += 1024) {
        if (at && reply.PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.PauseMs));
        if (Stop_.load()) return;
        const std::string piece = reply.Raw.substr(at, 1024);
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // test process.
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
      }
      if (reply.Hold) return HoldUntilStop(fd);
      // Closing only the sending side shows the client the end of the reply. The socket is still
      // read until the client goes, as a full close with unread bytes could reset the connection
      // and lose the reply.
      if (!reply.KeepOpen) {
        ::shutdown(fd, SHUT_WR);
        HoldUntilStop(fd);
        return;
      }
    }
  }

  Handler Handler_;
  int Listen_ = -1;
  int Wake_[2] = {-1, -1};
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::atomic<int> Connections_{0};
  std::thread Acceptor_;
  std::mutex Lock_;
  std::vector<int> Clients_;
  std::vector<std::thread> Workers_;
  std::vector<Request> Requests_;
};

}  // namespace testsupport
