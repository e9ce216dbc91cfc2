/*
 * Runs one HTTP or HTTPS request at a time through libcurl and leaves the body in memory or in a
 * file. Transfer refuses re-entry, runs Request and then calls at most one handler for the
 * outcome. Request sets the options and lets curl_easy_perform drive the callbacks of a TRequest
 * on the stack; these store the body and note why they stopped, and that reason is judged before
 * libcurl's own result. Failures are reported as WinInet codes, system error numbers or codes of
 * the component. The curl handle outlives a request only under KeepAlive, and the terminate flag
 * is atomic so that another thread can end a transfer.
 */
#include "platform/win32/HTTPGet2.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

void EnsureCurl() {
  static std::once_flag once;
  // libcurl's global set-up has to come before any handle is made; call_once lets clients created
  // on several threads share one set-up.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t NowMs() {
  // The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
  // only differences mean anything.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only and does not depend on the locale, which suits protocol names.
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The WinInet messages the program shows, in its own words.
struct TInetText {
  int32_t Code;
  const char* Text;
};

// Searched from the top, so the order is free. A code missing here, such as 12034, makes TableText
// answer null, and the caller has to find other words.
const TInetText kInetTexts[] = {
    {12001, "Больше нет доступных дескрипторов."},
    {12002, "Запрос просрочен."},
    {12003, "Сервер вернул расширенную информацию об ошибке."},
    {12004, "Произошла внутренняя ошибка."},
    {12005, "Неправильный URL-адрес."},
    {12006, "Схема URL-адреса не распознана или не поддерживается."},
    {12007, "Не удалось разрешить имя сервера."},
    {12008, "Не найден требуемый протокол."},
    {12009, "Неверное значение параметра."},
    {12010, "Неверная длина параметра для данного типа."},
    {12011, "Этот параметр нельзя установить, его можно только запросить."},
    {12012, "Поддержка Интернета завершает работу или выгружена."},
    {12013, "Неправильное имя пользователя."},
    {12014, "Неправильный пароль."},
    {12015, "Не удалось войти в систему."},
    {12016, "Запрошенная операция недопустима."},
    {12017, "Операция отменена."},
    {12018, "Тип дескриптора не подходит для этой операции."},
    {12019, "Состояние дескриптора не подходит для этой операции."},
    {12020, "Запрос нельзя выполнить через прокси-сервер."},
    {12021, "Не найдено значение в реестре."},
    {12022, "Неверный параметр в реестре."},
    {12023, "Прямой доступ к Интернету невозможен."},
    {12024, "Не задано значение контекста для асинхронной операции."},
    {12025, "Не задана функция обратного вызова для асинхронной операции."},
    {12026, "Запрос ещё не завершён."},
    {12027, "Неправильный формат запроса."},
    {12028, "Запрошенный элемент не найден."},
    {12029, "Не удалось подключиться к серверу."},
    {12030, "Соединение с сервером было разорвано."},
    {12031, "Соединение с сервером было сброшено."},
    {12032, "Требуется повторить запрос."},
    {12033, "Недопустимый запрос к прокси-серверу."},
    {12036, "Дескриптор запроса уже существует."},
    {12037, "Срок действия сертификата сервера истёк или ещё не наступил."},
    {12038, "Имя в сертификате сервера не совпадает с именем узла."},
    {12039, "Перенаправление с незащищённого соединения на защищённое."},
    {12040, "Перенаправление с защищённого соединения на незащищённое."},
    {12041, "Часть содержимого получена по незащищённому соединению."},
    {12042, "Данные формы отправляются по незащищённому соединению."},
    {12043, "Данные отправляются по незащищённому соединению."},
    {12110, "Передача по FTP уже выполняется."},
    {12111, "Сеанс FTP был прерван."},
    {12130, "Ошибка протокола Gopher."},
    {12131, "Запрошенный элемент Gopher не является файлом."},
    {12132, "Ошибка в данных Gopher."},
    {12133, "Достигнут конец данных Gopher."},
    {12134, "Неверный указатель Gopher."},
    {12135, "Неверный тип указателя Gopher."},
    {12136, "Операция возможна только для сервера Gopher+."},
    {12137, "Атрибут Gopher не найден."},
    {12138, "Неизвестный тип указателя Gopher."},
    {12150, "Не удалось найти запрошенный заголовок."},
    {12151, "Сервер не вернул заголовков."},
    {12152, "Неверный ответ сервера."},
    {12153, "Неверный заголовок."},
    {12154, "Неверный запрос сведений о заголовке."},
    {12155, "Заголовок уже существует."},
    {12156, "Не удалось выполнить перенаправление."},
};

const char* TableText(int32_t code) {
  for (const TInetText& t : kInetTexts)
    if (t.Code == code) return t.Text;
  return nullptr;
}

// The parts of a URL the transfer looks at; false when it does not parse.
struct TUrlParts {
  // Scheme and Host are in lower case and Port has the scheme's default filled in, so that Origin
  // can be compared as plain text.
  std::string Scheme, Host, User, Port;
  std::string WithoutUserInfo;
};

bool SplitUrl(const std::string& url, TUrlParts& parts) {
  CURLU* u = curl_url();
  if (!u) return false;
  // Without flags libcurl guesses no scheme, so a bare host name does not parse.
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
    char* v = nullptr;
    // A part the URL lacks leaves its string empty. The text belongs to libcurl and must go back
    // through curl_free, which accepts null.
    if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v) out = v;
    curl_free(v);
  };
  if (ok) {
    get(CURLUPART_SCHEME, parts.Scheme, 0);
    get(CURLUPART_HOST, parts.Host, 0);
    get(CURLUPART_USER, parts.User, 0);
    get(CURLUPART_PORT, parts.Port, CURLU_DEFAULT_PORT);
    for (char& c : parts.Scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : parts.Host) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The order matters: the user was read above, and the whole URL is read again only after user,
    // password and options are gone.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    get(CURLUPART_URL, parts.WithoutUserInfo, 0);
  }
  curl_url_cleanup(u);
  return ok;
}

// A Referer the caller set may carry user info; it never leaves with it.
std::string RefererWithoutUserInfo(const std::string& referer) {
  TUrlParts parts;
  return SplitUrl(referer, parts) ? parts.WithoutUserInfo : referer;
}

// Two URLs belong together when scheme, host and port agree; http with port 80 written out equals
// http without a port.
std::string Origin(const TUrlParts& p) { return p.Scheme + "://" + p.Host + ":" + p.Port; }

// WinInet's bypass list is separated by blanks or semicolons, curl's by
// commas.
std::string NoProxyList(const std::string& bypass) {
  std::string out;
  // Separators are replaced one for one: "a;b c" becomes "a,b,c".
  for (char c : bypass) out.push_back(c == ';' || c == ' ' || c == '\t' ? ',' : c);
  return out;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.zip" gives ".", "/a.zip" gives "/" and "dir/a.zip" gives "dir", so the result can always be
  // followed by a slash and a name.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Takes one header line at a time and gathers the result in head. A redirect sends several
// responses through here, and since a status line starts afresh, the last response is what
// remains.
void ParseHTTPHeaderLine(std::string_view line, THTTPResponseHead& head) {
  const std::string_view text = Trim(line);
  if (text.empty()) {
    // A blank line ends the headers only when a status line came before it.
    if (head.HaveStatus) head.Complete = true;
    return;
  }
  if (text.size() >= 5 && EqualNoCase(text.substr(0, 5), "HTTP/")) {
    // A new response: what an earlier one said does not carry over.
    head = THTTPResponseHead();
    head.HaveStatus = true;
    size_t p = text.find(' ');
    if (p == std::string_view::npos) return;
    std::string_view rest = Trim(text.substr(p + 1));
    size_t digits = 0;
    int32_t value = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
      value = value * 10 + (rest[digits++] - '0');
    // Exactly three digits, then a blank or the end: "HTTP/1.1 404 Not Found" gives 404, while
    // "2000" leaves StatusIsNumber false and Decide later refuses the response.
    if (digits == 3 && (digits == rest.size() || rest[digits] == ' ')) {
      head.StatusIsNumber = true;
      head.StatusCode = value;
    }
    return;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(text.substr(0, colon));
  const std::string_view value = Trim(text.substr(colon + 1));
  if (EqualNoCase(name, "Content-Length")) {
    uint64_t n = 0;
    bool ok = !value.empty();
    for (char c : value) {
      // The bound is tested before multiplying, so n * 10 + 9 still fits into 64 bits. One wrong
      // character makes the whole length unknown; "12a" does not count as 12.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + uint64_t(c - '0');
    }
    head.HaveLength = ok;
    head.ContentLength = ok ? n : 0;
  } else if (EqualNoCase(name, "Content-Disposition")) {
    head.ContentDisposition.assign(value);
  }
}

std::string WinInetErrorText(int32_t code, bool) {
  // A negative code stands for the current errno, so the call must come before anything that could
  // change it.
  if (code < 0) code = errno;
  if (const char* t = TableText(code)) return t;
  switch (code) {
    case HTTPErrorThreadTimeout: return "Thread timeout";
    case HTTPErrorTerminated: return "Terminated by user request";
    case HTTPErrorInvalidResponse: return "Invalid HTTP response";
    default: break;
  }
  // Numbers below 12000 that the table lacks are taken as system error numbers.
  if (code > 0 && code < 12000) {
    char buffer[256];
    // This form of strerror_r returns the text and need not have put it into the buffer, so the
    // pointer is used and not the buffer.
    const char* s = strerror_r(code, buffer, sizeof buffer);
    std::string text = s ? s : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    // The system answers an unknown number with "Unknown error"; such a text is dropped in favour
    // of the bare number below.
    if (!text.empty() && text.rfind("Unknown error", 0) != 0) return text;
  }
  return std::to_string(code);
}

// ---- the component ----------------------------------------------------------

struct THTTPGet::TRequest {
  // Why the callbacks ended the transfer. libcurl reports only that a callback stopped it, so the
  // reason is kept here for Request to tell the cases apart.
  enum TStop { stNone, stTerminated, stMaxSize, stNoLength, stStalled, stWriteFailed, stInvalid };

  THTTPGet* Self = nullptr;
  THTTPResponseHead Head;
  // Open only in file mode, and reset to -1 whenever it is closed so that it is not closed twice.
  int Fd = -1;
  bool Decided = false;
  TStop Stop = stNone;
  int WriteErrno = 0;
  int64_t LastActivity = 0;
  // No real count is negative, so the first progress call always registers as activity.
  curl_off_t LastSeen = -1;

  // Once the body starts (or the response ends without one): what the
  // headers of the final response said.
  bool Decide() {
    // Each write asks again, but the headers are judged once and the first verdict is repeated.
    if (Decided) return Stop == stNone;
    Decided = true;
    if (!Head.StatusIsNumber) {
      Stop = stInvalid;
      return false;
    }
    // Binary data needs an announced length; for other data a missing length just means a total of
    // 0, which stands for unknown.
    if (!Head.HaveLength && Self->BinaryData) {
      Stop = stNoLength;
      return false;
    }
    // The sizes are 32 bits wide: a larger length is held at the maximum and does not wrap to a
    // small number.
    Self->TotalSize_ = Head.HaveLength ? uint32_t(std::min<uint64_t>(Head.ContentLength, UINT32_MAX)) : 0;
    Self->Readed_ = 0;
    return true;
  }

  bool Block(const char* data, size_t n) {
    if (Self->FileMode_) {
      size_t done = 0;
      // write may take only part of the block, so the rest is offered again; an interrupted call
      // is simply repeated.
      while (done < n) {
        const ssize_t w = ::write(Fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          // A write that takes nothing sets no errno, so it is reported as a full disk.
          WriteErrno = w < 0 ? errno : ENOSPC;
          Stop = stWriteFailed;
          return false;
        }
        done += size_t(w);
      }
    } else {
      Self->Result_.append(data, n);
    }
    Self->Readed_ += uint32_t(n);
    // Called from inside curl_easy_perform and before the terminate flag is read, so a request to
    // end that is made in the handler takes effect with this same block.
    if (Self->OnProgress) Self->OnProgress(Self, Self->TotalSize_, Self->Readed_);
    if (Self->TerminateRequest_.load()) {
      Stop = stTerminated;
      return false;
    }
    // Tested after the block is stored, so the result can exceed the limit by up to 1,023 bytes:
    // with MaxSize 1500 and full blocks it stops at 2,048.
    if (Self->Readed_ >= Self->MaxSize) {
      Stop = stMaxSize;
      return false;
    }
    return true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<TRequest*>(user);
    // The data has no terminating zero, so its length has to go along. Returning anything but the
    // full size would make libcurl abort.
    ParseHTTPHeaderLine(std::string_view(data, size * count), r->Head);
    r->LastActivity = NowMs();
    return size * count;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<TRequest*>(user);
    const size_t n = size * count;
    r->LastActivity = NowMs();
    // The first body byte is the moment to judge the headers, before anything is stored.
    if (!r->Decide()) return CURL_WRITEFUNC_ERROR;
    // Blocks of at most 1,024 bytes, whatever curl hands over at once: the
    // progress steps and the MaxSize stop are per block.
    for (size_t at = 0; at < n; at += 1024) {
      if (!r->Block(data + at, std::min<size_t>(1024, n - at))) return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }

  static int OnXfer(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* r = static_cast<TRequest*>(user);
    // libcurl calls this about once a second even when nothing moves, so a request to end is
    // noticed on a silent connection too.
    if (r->Self->TerminateRequest_.load()) {
      r->Stop = stTerminated;
      return 1;
    }
    const int64_t now = NowMs();
    // Timeout limits silence, not the whole duration. With 30000 a slow transfer may run for many
    // minutes as long as a byte moves in either direction within each 30 seconds.
    if (dlnow + ulnow != r->LastSeen) {
      r->LastSeen = dlnow + ulnow;
      r->LastActivity = now;
    } else if (now - r->LastActivity > int64_t(r->Self->Timeout)) {
      r->Stop = stStalled;
      return 1;
    }
    return 0;
  }
};

THTTPGet::THTTPGet(TRefObject* owner) : Owner(owner) { EnsureCurl(); }

void THTTPGet::Cleanup() {
  CloseHandle();
  TRefObject::Cleanup();
}

void THTTPGet::CloseHandle() {
  // The handle owns its connection cache, so this also drops a connection kept alive.
  if (Curl_) curl_easy_cleanup(static_cast<CURL*>(Curl_));
  Curl_ = nullptr;
}

void THTTPGet::SetProxy(const std::string& text) {
  // Naming a proxy switches its use on, and clearing the name below switches back to automatic,
  // but only from ctProxy.
  if (!text.empty() && ConnectionType < ctProxy) ConnectionType = ctProxy;
  Proxy_ = text;
  if (text.empty() && ConnectionType == ctProxy) ConnectionType = ctAuto;
  // "?" is not empty and so passes the first test as well; this has to come after it to win.
  if (text == "?") ConnectionType = ctAuto;
}

void THTTPGet::Fail(int32_t code, const std::string& text) {
  ErrorCode_ = code;
  ErrorText_ = text;
  Success_ = false;
}

bool THTTPGet::Transfer(bool toFile) {
  // A call made while a transfer runs, for example from its progress handler, is refused without
  // touching the running state.
  if (Busy_) return false;
  Result_.clear();
  Success_ = false;
  FileMode_ = toFile;
  ErrorText_.clear();
  ErrorCode_ = 0;
  Busy_ = true;
  Success_ = Request();
  // Cleared once the transfer is over rather than when it starts, so that a
  // request to end it that comes from another thread just before it starts
  // is not lost.
  TerminateRequest_.store(false);
  // Already clear when the handlers run, so a new transfer started from one of them is not
  // refused.
  Busy_ = false;
  if (!Success_) {
    if (OnError) OnError(this, ErrorText_, ErrorCode_);
  } else if (FileMode_) {
    if (OnDoneFile) OnDoneFile(this, FileName, TotalSize_);
  } else if (OnDoneString) {
    OnDoneString(this, Result_);
  }
  return Success_;
}

bool THTTPGet::Request() {
  ErrorText_ = "No error";
  ErrorCode_ = 0;
  TotalSize_ = 0;
  Readed_ = 0;
  StatusCode_ = 0;
  ContentDisposition_.clear();

  TRequest r;
  r.Self = this;
  std::string tempName;
  // The target appears only once it is whole: a temporary file in its folder
  // (so the rename stays on one file system) takes the body meanwhile.
  auto dropTemp = [&] {
    // Can run more than once: the descriptor and the name are reset, so a second call does
    // nothing.
    if (r.Fd >= 0) ::close(r.Fd);
    r.Fd = -1;
    if (!tempName.empty()) ::unlink(tempName.c_str());
    tempName.clear();
  };
  if (FileMode_) {
    // "dir/a.zip" gives "dir/.a.zip.XXXXXX.part"; mkostemps fills in the X's, and its 5 is the
    // length of the ".part" that follows them.
    std::string pattern = DirectoryOf(FileName) + "/." + BaseOf(FileName) + ".XXXXXX.part";
    // An empty name or one ending in a slash names no file; the descriptor then stays -1 and the
    // error below is reported.
    if (!FileName.empty() && FileName.back() != '/') r.Fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (r.Fd < 0) {
      Fail(HTTPErrorCreateFile, "File \"" + FileName + "\" cannot be created");
      return false;
    }
    // Taken over only once the file exists, so a failed creation leaves nothing to unlink.
    tempName = pattern;
  }
  // A failed transfer keeps nothing that could pass for its result.
  auto fail = [&](int32_t code, const std::string& text) {
    dropTemp();
    Result_.clear();
    // Under KeepAlive too: after a failure the next request starts with a new handle and a new
    // connection.
    CloseHandle();
    Fail(code, text);
    return false;
  };

  TUrlParts url;
  if (!SplitUrl(URL, url)) return fail(InetErrorInvalidUrl, WinInetErrorText(InetErrorInvalidUrl));
  if (url.Scheme != "http" && url.Scheme != "https")
    return fail(InetErrorUnrecognizedScheme, WinInetErrorText(InetErrorUnrecognizedScheme));
  if (url.Host.empty()) return fail(InetErrorInvalidUrl, WinInetErrorText(InetErrorInvalidUrl));

  if (!(KeepAlive && Curl_)) {
    CloseHandle();
    // Catches a request to end that came in before the transfer; a reused handle learns of it in
    // the callbacks.
    if (TerminateRequest_.load()) return fail(HTTPErrorTerminated, "Terminated by user request");
    Curl_ = curl_easy_init();
    if (!Curl_) return fail(InetErrorInternal, WinInetErrorText(InetErrorInternal));
  } else {
    // Options go, the connection cache stays: libcurl reuses a connection
    // only for the same scheme, host, port and credentials.
    curl_easy_reset(static_cast<CURL*>(Curl_));
  }
  CURL* c = static_cast<CURL*>(Curl_);

  curl_easy_setopt(c, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a list of their own, so a server cannot lead the transfer to another kind of
  // URL, such as a local file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // An HTTP/1.0 request is not to be answered in chunks, so the size comes from Content-Length or
  // from the end of the connection.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 1024L);
  // 0 would select libcurl's own default of 300 seconds, hence at least 1.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<uint32_t>(Timeout, 1)));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, KeepAlive ? 0L : 1L);
  if (!Agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, Agent.c_str());
  // A user name inside the URL takes precedence over the one set on the component.
  if (url.User.empty() && !UserName.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, Password.c_str());
  }
  switch (ConnectionType) {
    // An empty proxy text, unlike none at all, makes libcurl ignore the environment's proxy as
    // well.
    case ctDirect: curl_easy_setopt(c, CURLOPT_PROXY, ""); break;
    case ctProxy:
      if (!Proxy_.empty()) {
        const std::string proxy = Proxy_ + ":" + std::to_string(ProxyPort);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        const std::string bypass = NoProxyList(ProxyBypass);
        // Set even when empty, so that the environment's list of exceptions does not apply to this
        // proxy.
        curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());
      }
      break;
    default: break;  // the environment's proxy settings, as libcurl reads them
  }
  if (!ProxyUser.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
    if (!ProxyPassword.empty()) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
  }
  const bool post = !PostQuery.empty();
  if (post) {
    // The size has to be set before the data: libcurl copies at the next call and would otherwise
    // measure up to the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(PostQuery.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, PostQuery.c_str());
  }
  std::string referer;
  if (!Referer.empty()) {
    // A referer left by the previous request is sent only to the same origin, so one site does not
    // learn which page of another was fetched. One set by the caller goes anywhere, after its user
    // info is removed.
    if (Referer == AutoReferer_)
      referer = Origin(url) == AutoRefererOrigin_ ? Referer : std::string();
    else
      referer = RefererWithoutUserInfo(Referer);
  }
  if (!referer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, referer.c_str());

  curl_slist* headers = nullptr;
  auto add = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact; assigning that null would
    // lose the lines gathered so far.
    if (curl_slist* n = curl_slist_append(headers, line.c_str())) headers = n;
  };
  if (!UseCache) add("Pragma: no-cache");
  if (ConnectionType != ctDirect) add("Proxy-Connection: Keep-Alive");
  if (post) {
    add("Content-Type: application/x-www-form-urlencoded");
    add("Content-Length: " + std::to_string(PostQuery.size()));
  }
  add(AcceptTypes.empty() ? std::string("Accept: */*") : "Accept: " + AcceptTypes);
  if (KeepAlive) {
    add("Connection: Keep-Alive");
    add("Keep-Alive: timeout=30");
  } else {
    add("Connection: close");
  }
  // One line only: a caller's text cannot add lines of its own.
  if (!AddHeader.empty()) add(AddHeader.substr(0, AddHeader.find_first_of("\r\n")));
  // A name without a value removes the header, so that a larger POST does not wait for the
  // server's go-ahead.
  add("Expect:");
  // libcurl keeps only the pointer, so the list must live until the transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TRequest::OnHeader);
  // r lives only for this call; the next request on a kept handle resets these pointers before it
  // performs.
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TRequest::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TRequest::OnXfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
  // Progress calls are off by default, and without them neither a stall nor a request to end would
  // be noticed while no data comes.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  ErrorText_ = "No error (init transmission)";
  r.LastActivity = NowMs();
  const CURLcode res = curl_easy_perform(c);
  // Taken off the handle before it is freed, since a kept handle would go on pointing to it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  // Done for failed transfers too, provided a status line came. The new referer is the URL that
  // was asked for, not the target of a redirect.
  if (r.Head.HaveStatus) {
    StatusCode_ = r.Head.StatusCode;
    ContentDisposition_ = r.Head.ContentDisposition;
    Referer = url.WithoutUserInfo;
    AutoReferer_ = Referer;
    AutoRefererOrigin_ = Origin(url);
  }
  // A response without a body never reaches OnWrite, so its headers are judged here; after a body
  // this only repeats the verdict.
  if (res == CURLE_OK) r.Decide();

  // The callbacks' reason comes first: a stop of their own also shows up in res, but only as a
  // general write or abort error.
  switch (r.Stop) {
    case TRequest::stTerminated: return fail(HTTPErrorTerminated, "Terminated by user request");
    case TRequest::stNoLength: return fail(InetErrorHeaderNotFound, WinInetErrorText(InetErrorHeaderNotFound));
    case TRequest::stStalled: return fail(InetErrorTimeout, WinInetErrorText(InetErrorTimeout));
    case TRequest::stInvalid: return fail(HTTPErrorInvalidResponse, "Invalid HTTP response");
    case TRequest::stWriteFailed: return fail(r.WriteErrno, WinInetErrorText(r.WriteErrno));
    // Not a failure in itself: in memory the part received is kept, but a file must still pass the
    // size check below.
    case TRequest::stMaxSize: break;
    case TRequest::stNone:
      if (res != CURLE_OK) {
        int32_t code = InetErrorInternal;
        switch (res) {
          case CURLE_UNSUPPORTED_PROTOCOL:
            // The scheme was checked above: a redirect elsewhere, or an
            // answer that is no HTTP.
            if (r.Head.StatusCode >= 300 && r.Head.StatusCode < 400) code = InetErrorRedirectFailed;
            else return fail(HTTPErrorInvalidResponse, "Invalid HTTP response");
            break;
          case CURLE_URL_MALFORMAT: code = InetErrorInvalidUrl; break;
          case CURLE_COULDNT_RESOLVE_PROXY:
          case CURLE_COULDNT_RESOLVE_HOST: code = InetErrorNameNotResolved; break;
          case CURLE_COULDNT_CONNECT: code = InetErrorCannotConnect; break;
          case CURLE_WEIRD_SERVER_REPLY: return fail(HTTPErrorInvalidResponse, "Invalid HTTP response");
          case CURLE_PARTIAL_FILE:
          case CURLE_SEND_ERROR: code = InetErrorConnectionAborted; break;
          case CURLE_RECV_ERROR: code = InetErrorConnectionReset; break;
          case CURLE_OPERATION_TIMEDOUT: code = InetErrorTimeout; break;
          case CURLE_SSL_CONNECT_ERROR: code = InetErrorSecurityChannel; break;
          case CURLE_PEER_FAILED_VERIFICATION:
          case CURLE_SSL_CACERT_BADFILE: code = InetErrorInvalidCA; break;
          case CURLE_TOO_MANY_REDIRECTS: code = InetErrorRedirectFailed; break;
          case CURLE_GOT_NOTHING: code = InetErrorInvalidServerResponse; break;
          default: break;
        }
        // libcurl's own words where the table has none; its messages name
        // no URL, so no password can appear in them.
        const char* table = TableText(code);
        // InetErrorInternal is also the start value for results not listed above, so its table
        // text is used only when memory ran out; the others keep libcurl's more exact words.
        return fail(code, table && (code != InetErrorInternal || res == CURLE_OUT_OF_MEMORY)
                              ? std::string(table)
                              : std::string(curl_easy_strerror(res)));
      }
      break;
  }

  ErrorText_ = "No error (3)";
  bool ok;
  if (!FileMode_) {
    Result_.resize(Readed_);
    // The status number plays no part here: a 404 that brings a body counts as success, while an
    // empty body is a failure.
    ok = Readed_ != 0;
    if (!ok) Fail(HTTPErrorInvalidResponse, "Nothing received");
  } else {
    ok = Readed_ == TotalSize_;
    if (!ok) Fail(HTTPErrorInvalidResponse, "File size differs from stream received");
  }
  // Catches a request to end that arrived after the last callback, before the target file is
  // replaced.
  if (ok && TerminateRequest_.load()) {
    ok = false;
    Fail(HTTPErrorTerminated, "Terminated by user request");
  }
  if (ok && FileMode_) {
    // A delayed write error may show only on closing, so the result is checked and a failed close
    // prevents the rename.
    const int closed = ::close(r.Fd);
    r.Fd = -1;
    if (closed != 0 || ::rename(tempName.c_str(), FileName.c_str()) != 0) {
      // Saved at once, because later calls may change errno.
      const int e = errno;
      ok = false;
      Fail(e, WinInetErrorText(e));
    } else {
      // The file now bears its final name, so there is nothing left for dropTemp to remove.
      tempName.clear();
    }
  }
  // Passes the error already recorded through fail, which removes the temporary file and drops the
  // partial result and the handle.
  if (!ok) return fail(ErrorCode_, ErrorText_);
  if (!KeepAlive) CloseHandle();
  return true;
}
