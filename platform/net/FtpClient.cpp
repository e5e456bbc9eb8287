/*
 * Speaks FTP over TLS through one libcurl easy handle driven by a multi handle, so a waiting call
 * can still run user-interface events. Connecting sets the options that later requests share; each
 * request then builds a URL from the server and the remembered folder and runs in one common loop.
 * Callbacks put the incoming bytes into a string for listings or a descriptor for downloads. While
 * a request runs, a busy flag turns away other requests, and a disconnect is noted and carried out
 * afterwards. Entry lookups use the matches of the latest count, so a count must come first.
 */
#include "platform/net/FtpClient.h"

#include <curl/curl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/net/FtpListing.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/UserHook.h"

namespace net {
namespace {

// A listing larger than this is refused rather than held in memory.
constexpr size_t kMaxListingBytes = 16u << 20;
// How often, at most, pending events run while a request waits.
constexpr int kEventIntervalMs = 20;
// The longest the multi loop sleeps between looks at its sockets.
constexpr int kPollMs = 50;

// libcurl's global state is set up once per process, before any handle.
void InitCurlOnce() {
  // A static local is initialized once even when several threads arrive together, so later calls
  // cost only a check.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port" as the authority of a URL;
// empty when the text is no host.
std::string UrlAuthority(const std::string& host) {
  if (host.empty()) return {};
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // The text goes unescaped into a URL, where any of these characters would end the host part or
    // change its meaning: "a@b" would turn "a" into a user name.
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') return {};
  }
  std::string name = host, port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return {};
    name = host.substr(0, close + 1);
    std::string rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      port = rest.substr(1);
    }
  } else {
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
      // A second colon outside brackets means a bare IPv6 address such as "::1", whose port could
      // not be told from its last group.
      if (host.find(':', colon + 1) != std::string::npos) return {};
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
  }
  if (name.empty() || name == "[]") return {};
  // Refuses "host:", where a port was announced but not given.
  if (host.find(':') != std::string::npos && host.front() != '[' && port.empty()) return {};
  // The length is checked before atoi, so at most five digits are converted and cannot overflow;
  // "99999" then fails the range check.
  if (!port.empty() && (!IsDigits(port) || port.size() > 5 || std::atoi(port.c_str()) < 1 ||
                        std::atoi(port.c_str()) > 65535))
    return {};
  return port.empty() ? name : name + ":" + port;
}

std::string Escape(CURL* easy, const std::string& text) {
  // Escapes "/" too, so callers split a path into segments first. The result belongs to libcurl
  // and goes back through curl_free.
  char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace

// The state behind one client. libcurl holds pointers to this object and to errorBuffer, so it
// must stay at one address for as long as the easy handle lives.
struct CurlFtpClient::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string authority;   // "host:port" of the URLs
  std::string folder;      // current remote folder: "" login folder, "/x" absolute, "x/y" relative
  bool mlsd = false;       // the server offers MLSD
  bool busy = false;
  bool cancel = false;     // Disconnect was called from inside a request
  std::string lastError;
  std::string lastReply;   // the server's last reply line ("550 ...")
  std::vector<std::string> replyLines;
  // No value means the folder has not been listed; an empty vector means it was listed and holds
  // nothing.
  std::optional<std::vector<FtpEntry>> listing;
  std::vector<size_t> matches;  // indices into *listing matching the pattern

  // Where a request's data goes: a string (listings) or a file (downloads).
  std::string* body = nullptr;
  // Set only while a download runs; -1 otherwise. OnData looks at body first, so a request uses
  // one or the other.
  int fd = -1;
  std::string fileName;  // the local path, the name the fault rules see
  int64_t received = 0;
  std::string sinkError;  // set by the data callback when it refuses

  ~Impl() { Close(); }

  // After a request: a Disconnect that came while it ran takes effect now.
  void CloseIfCancelled() {
    if (!cancel) return;
    cancel = false;
    Close();
    folder.clear();
  }

  void Close() {
    // Perform has already taken the easy handle out of the multi handle, so both can be freed
    // here. Setting them to null makes a second Close harmless and is how the other methods see
    // that there is no connection.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
    listing.reset();
    matches.clear();
  }

  // For FTP, libcurl passes the server's control replies here. A line such as "550 No such file"
  // or "550-More" becomes lastReply, while the indented lines inside a multi-line reply go only
  // into replyLines.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() >= 4 && IsDigits(line.substr(0, 3)) && (line[3] == ' ' || line[3] == '-'))
      self->lastReply = line;
    // The cap bounds the memory a talkative server can take; lastReply is still updated beyond it.
    if (self->replyLines.size() < 1000) self->replyLines.push_back(std::move(line));
    return size * count;
  }

  // Returning less than n makes libcurl stop the transfer with a write error, and sinkError then
  // holds the real cause for Describe. With neither sink set, the bytes are only counted.
  static size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    if (self->body != nullptr) {
      // Tested before the append, so the text never grows past the limit.
      if (self->body->size() + n > kMaxListingBytes) {
        self->sinkError = "The folder listing is larger than 16 MiB";
        return 0;
      }
      self->body->append(data, n);
    } else if (self->fd >= 0) {
      if (int error = os::WriteFully(self->fd, data, n, self->fileName)) {
        self->sinkError = "Cannot write \"" + self->fileName + "\": " + os::ErrorText(error);
        return 0;
      }
    }
    self->received += static_cast<int64_t>(n);
    return n;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; this is how a
    // Disconnect during a request stops it.
    return static_cast<Impl*>(user)->cancel ? 1 : 0;
  }

  std::string DirectoryUrl(const std::string& path) const {
    std::string url = "ftp://" + authority + "/";
    size_t start = 0;
    if (!path.empty() && path.front() == '/') {
      url += "%2F";
      start = 1;
    }
    while (start < path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) url += Escape(easy, path.substr(start, end - start)) + "/";
      start = end + 1;
    }
    if (url.back() != '/') url += "/";
    return url;
  }

  // Runs one request on the connection; returns its result and, on failure,
  // sets lastError.
  CURLcode Perform(const std::string& url) {
    // Clears what the last request left, so that Describe and the check for an empty download see
    // this request only.
    errorBuffer[0] = 0;
    lastReply.clear();
    replyLines.clear();
    sinkError.clear();
    received = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      lastError = "The FTP request cannot be started";
      return CURLE_FAILED_INIT;
    }
    // From here until the loop ends, events may call back into the client. The flag makes new
    // requests fail and turns Disconnect into a cancel mark, so the handles are not freed while
    // libcurl uses them.
    busy = true;
    auto lastEvents = std::chrono::steady_clock::now();
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      bool done = false;
      // The transfer's result comes only through this message; curl_multi_perform reports just the
      // state of the multi handle.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      // Returns early when a socket becomes ready, so the limit delays events and the cancel
      // check, not the data.
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
      auto now = std::chrono::steady_clock::now();
      // During a fast transfer the loop turns far more often than this, and running events each
      // time would slow it down.
      if (now - lastEvents >= std::chrono::milliseconds(kEventIntervalMs)) {
        lastEvents = now;
        rtl::GetUserHook().ProcessPendingEvents();
      }
    }
    // The connection stays in the multi handle's cache, so the next request can go on without a
    // new login.
    curl_multi_remove_handle(multi, easy);
    busy = false;
    if (result != CURLE_OK) lastError = Describe(result);
    return result;
  }

  // The most specific cause wins: a refusal by our own data callback comes before libcurl's code,
  // which would only say that writing failed. libcurl's detailed text is preferred to the general
  // one for the code.
  std::string Describe(CURLcode code) const {
    std::string text;
    if (!sinkError.empty())
      text = sinkError;
    else if (code == CURLE_ABORTED_BY_CALLBACK)
      text = "The connection was closed while a request was running";
    else if (code == CURLE_USE_SSL_FAILED)
      text = "The server does not offer TLS; the login is not sent in clear";
    else
      text = errorBuffer[0] != 0 ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Replies starting with 4 or 5 report failure in FTP; one is added unless the text already
    // quotes it.
    if (!lastReply.empty() && lastReply[0] >= '4' && text.find(lastReply) == std::string::npos)
      text += " (server: " + lastReply + ")";
    return text;
  }
};

CurlFtpClient::CurlFtpClient() : impl_(std::make_unique<Impl>()) {
  InitCurlOnce();
  // Read once here, so a caller can still replace CaFile before Connect.
  if (const char* ca = std::getenv("KV58_FTP_CAFILE")) CaFile = ca;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
CurlFtpClient::~CurlFtpClient() = default;

int CurlFtpClient::Connect() {
  Impl& d = *impl_;
  if (d.busy) {
    d.lastError = "The FTP client is busy with another request";
    return 0;
  }
  // Drops any earlier connection and folder first, so every refusal below leaves the client
  // disconnected.
  Disconnect();
  if (AuthTls != 1) {
    d.lastError = "Only connections secured by explicit TLS are made (AuthTls must be 1)";
    return 0;
  }
  if (Passive != 1) {
    d.lastError = "Only passive data connections are made (Passive must be 1)";
    return 0;
  }
  // libcurl takes these as C text and sends them as FTP commands: a zero
  // byte would cut them short, a line break would end the command early
  // and send the rest as a command of its own.
  for (const std::string* text : {&username, &password}) {
    // The explicit length of 3 is needed because the set itself starts with a zero byte.
    if (text->find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
      d.lastError = "The FTP user name or password holds a line break or a zero byte";
      return 0;
    }
  }
  d.authority = UrlAuthority(hostname);
  if (d.authority.empty()) {
    d.lastError = "Invalid host name \"" + PrintableName(hostname) + "\"";
    return 0;
  }
  d.multi = curl_multi_init();
  d.easy = curl_easy_init();
  if (d.multi == nullptr || d.easy == nullptr) {
    d.Close();
    d.lastError = "The FTP client cannot be set up";
    return 0;
  }
  CURL* e = d.easy;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errorBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &d);
  // libcurl calls the progress function only when this is off; without it a cancel would go
  // unnoticed.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  if (!username.empty()) curl_easy_setopt(e, CURLOPT_USERNAME, username.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
  // TLS on the control and every data connection, asked for by AUTH TLS;
  // without it nothing else is sent.
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  // The first setting checks the certificate chain, the second that the certificate names this
  // host; either one alone is not enough.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) {
    // The named CA joins the system's store rather than replacing it.
    curl_easy_setopt(e, CURLOPT_CAINFO, CaFile.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 1L);
  // Sends one CWD with the whole path instead of one for each segment.
  curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
  // These libcurl options take whole seconds: 30000 gives 30 and 1500 gives 1. Smaller values are
  // raised to 1, since 0 would switch the low-speed check off.
  const long stallSeconds = StallTimeoutMs < 1000 ? 1 : StallTimeoutMs / 1000;
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);

  // Log in and ask what the server offers (a server without FEAT is fine).
  struct curl_slist* quote = curl_slist_append(nullptr, "*FEAT");
  curl_easy_setopt(e, CURLOPT_QUOTE, quote);
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  // This first request opens the connection, logs in and sends FEAT; with NOBODY set, no listing
  // is transferred.
  CURLcode result = d.Perform(d.DirectoryUrl(""));
  // Must come before the list is freed, because libcurl keeps the pointer; left set, it would also
  // send FEAT with later requests.
  curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_slist_free_all(quote);
  // A Disconnect can arrive just as the request succeeds. The login then counts as failed, and the
  // closed-connection text is set by hand because Perform saw no error.
  if (result != CURLE_OK || d.cancel) {
    if (result == CURLE_OK) d.lastError = d.Describe(CURLE_ABORTED_BY_CALLBACK);
    d.cancel = false;
    d.Close();
    return 0;
  }
  d.mlsd = false;
  for (const std::string& line : d.replyLines) {
    size_t start = line.find_first_not_of(' ');
    // "211-Features:" starts at column 0 and is skipped, while " MLST type*;size*;" starts at 1
    // and gives "MLST". Servers announce MLSD under the name MLST, so either one counts.
    if (start == 0 || start == std::string::npos) continue;  // feature lines are indented
    std::string feature = line.substr(start, 4);
    for (char& c : feature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (feature == "MLST" || feature == "MLSD") d.mlsd = true;
  }
  d.folder.clear();
  return 1;
}

int CurlFtpClient::ChangeRemoteDir(const std::string& folder) {
  Impl& d = *impl_;
  if (d.easy == nullptr || d.busy) {
    d.lastError = d.busy ? "The FTP client is busy with another request" : "Not connected";
    return 0;
  }
  std::string target = folder;
  // With "pub" as the current folder, "new" becomes "pub/new" and "/new" stays as it is. An empty
  // name leads back to the login folder.
  if (!folder.empty() && folder.front() != '/' && !d.folder.empty()) target = d.folder + "/" + folder;
  curl_easy_setopt(d.easy, CURLOPT_NOBODY, 1L);
  CURLcode result = d.Perform(d.DirectoryUrl(target));
  curl_easy_setopt(d.easy, CURLOPT_NOBODY, 0L);
  // Stored only once the server has accepted the folder, and before CloseIfCancelled, which may
  // have to clear it again.
  if (result == CURLE_OK) d.folder = target;
  d.CloseIfCancelled();
  if (result != CURLE_OK) return 0;
  ClearDirCache();
  return 1;
}

void CurlFtpClient::ClearDirCache() {
  impl_->listing.reset();
  impl_->matches.clear();
}

int CurlFtpClient::NumFilesAndDirs() {
  Impl& d = *impl_;
  if (!d.listing) {
    if (d.easy == nullptr || d.busy) {
      d.lastError = d.busy ? "The FTP client is busy with another request" : "Not connected";
      return -1;
    }
    std::string text;
    // OnData appends to this local string, so the pointer must be cleared before the function
    // returns.
    d.body = &text;
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, d.mlsd ? "MLSD" : nullptr);
    CURLcode result = d.Perform(d.DirectoryUrl(d.folder));
    // The handle is shared, so the command is taken back before any other request.
    curl_easy_setopt(d.easy, CURLOPT_CUSTOMREQUEST, nullptr);
    d.body = nullptr;
    d.CloseIfCancelled();
    if (result != CURLE_OK) return -1;
    d.listing = d.mlsd ? ParseMlsdListing(text) : ParseListListing(text);
  }
  // Matching is redone at each count, so a new ListPattern works without asking the server again;
  // indices from an earlier count are then void.
  d.matches.clear();
  const std::string pattern = ListPattern.empty() ? "*" : ListPattern;
  for (size_t i = 0; i < d.listing->size(); ++i)
    if (::fnmatch(pattern.c_str(), (*d.listing)[i].Name.c_str(), 0) == 0) d.matches.push_back(i);
  return static_cast<int>(d.matches.size());
}

int CurlFtpClient::GetIsDirectory(int index) {
  Impl& d = *impl_;
  if (!d.listing || index < 0 || static_cast<size_t>(index) >= d.matches.size()) return -1;
  // The index goes through matches into the listing: with matches {0, 3}, index 1 is listing entry
  // 3.
  return (*d.listing)[d.matches[static_cast<size_t>(index)]].IsDirectory ? 1 : 0;
}

std::string CurlFtpClient::GetFilename(int index) {
  Impl& d = *impl_;
  if (!d.listing || index < 0 || static_cast<size_t>(index) >= d.matches.size()) return {};
  return (*d.listing)[d.matches[static_cast<size_t>(index)]].Name;
}

// The first failure is kept in a string, and each later step runs only while that is empty, so the
// caller reads the original cause. Closing the descriptor is the exception and happens either way.
int CurlFtpClient::GetFile(const std::string& remoteName, const std::string& localPath) {
  Impl& d = *impl_;
  if (d.easy == nullptr || d.busy) {
    d.lastError = d.busy ? "The FTP client is busy with another request" : "Not connected";
    return 0;
  }
  if (remoteName.empty() || localPath.empty()) {
    d.lastError = "No file name was given for the download";
    return 0;
  }
  std::string temp;
  // A negative result is a negated error code, hence ErrorText(-fd) below.
  const int fd = os::CreateFileBeside(localPath, temp);
  if (fd < 0) {
    d.lastError = "Cannot create a file beside \"" + localPath + "\": " + os::ErrorText(-fd);
    return 0;
  }
  d.fd = fd;
  d.fileName = localPath;
  CURLcode result = d.Perform(d.DirectoryUrl(d.folder) + Escape(d.easy, remoteName));
  d.fd = -1;
  d.CloseIfCancelled();
  std::string failure;
  if (result != CURLE_OK)
    failure = d.lastError;
  else if (d.received == 0)
    failure = "The server sent an empty file for \"" + PrintableName(remoteName) + "\"";
  int error = 0;
  // Flushed before the rename, so that after a crash the final name cannot refer to data that
  // never reached the disk.
  if (failure.empty() && (error = os::SyncDescriptor(fd, localPath)))
    failure = "Cannot flush \"" + localPath + "\": " + os::ErrorText(error);
  // close stands first in the condition so that it runs even after a failure. EINTR is not
  // counted, as Linux has released the descriptor by then.
  if (::close(fd) != 0 && failure.empty() && errno != EINTR)
    failure = "Cannot close \"" + localPath + "\": " + os::ErrorText(errno);
  if (failure.empty() && (error = os::RenamePath(temp, localPath)))
    failure = "Cannot rename the downloaded file to \"" + localPath + "\": " + os::ErrorText(error);
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    d.lastError = failure;
    return 0;
  }
  // Makes the rename itself durable. A failure here returns 0 although the complete file already
  // stands at localPath.
  if ((error = os::SyncFolderOf(localPath, localPath))) {
    d.lastError = "Cannot flush the folder of \"" + localPath + "\": " + os::ErrorText(error);
    return 0;
  }
  return 1;
}

void CurlFtpClient::Disconnect() {
  Impl& d = *impl_;
  if (d.busy) {
    // Called from an event while a request waits: that request stops and
    // the connection closes when it has.
    d.cancel = true;
    return;
  }
  d.cancel = false;
  d.Close();
  d.folder.clear();
}

std::string CurlFtpClient::LastErrorText() const { return impl_->lastError; }

}  // namespace net
