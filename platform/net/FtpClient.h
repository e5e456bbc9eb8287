// The FTP client of the update check: one connection to one server, with
// the operations the check relies on. Results follow one rule: 1 for
// success, 0 for failure, and then LastErrorText says what went wrong (the
// server's reply included, when it gave one).
//
// FtpClient is the contract; CurlFtpClient (below) is the client over
// libcurl, and tests put a scripted client in its place.
//
// The connection is always secured: explicit TLS (AUTH TLS) before the
// login, and TLS on every data connection too; a server that does not
// offer it is refused before the user name or the password is sent. The
// server's certificate must chain to the system's CA store or to the CA file
// named by the environment variable KV58_FTP_CAFILE (read when the client is
// made), and must name the host. Data connections are passive (EPSV, then
// PASV).
//
// Listing: NumFilesAndDirs lists the current remote folder once (by MLSD
// when the server offers it, else LIST in the Unix or the DOS form,
// FtpListing.h) and keeps the listing until ClearDirCache, a change of
// folder or Disconnect. It counts the entries whose names match ListPattern
// ('*', '?' and '[...]' as in the shell, case-sensitive; empty matches all),
// in the server's order; GetIsDirectory and GetFilename take indices from 0
// into those entries.
//
// Downloads: GetFile writes into a new file beside the local path (through
// the file layer of platform/os, whose fault rules see the local path's
// name), flushes it and renames it over the local path only when every byte
// arrived; a failed or cut download removes the new file, so the local path
// never holds part of a file. An empty file is refused the same way (no
// server the client talks to offers one on purpose).
//
// Threads: the user-interface thread. A call waits for the server, but lets
// the user interface run pending events meanwhile (rtl's user hook); a call
// made again from such an event while one runs fails ("busy") instead of
// nesting. Ownership: the client owns its connection; destroying it
// disconnects. Failure: nothing raises beyond std::bad_alloc.
#pragma once

#include <memory>
#include <string>

namespace net {

class FtpClient {
 public:
  virtual ~FtpClient() = default;

  // Written before Connect. `hostname` may carry a port ("host:2121",
  // "[::1]:2121"); 21 otherwise.
  std::string hostname;
  std::string username;
  std::string password;
  int AuthTls = 1;  // 1: explicit TLS; anything else is refused by Connect
  int Passive = 1;  // 1: passive data connections; anything else is refused
  std::string ListPattern;

  // Connects and logs in. 1 on success.
  virtual int Connect() = 0;
  // Changes the remote folder: an absolute path, or one relative to the
  // current folder. 1 on success.
  virtual int ChangeRemoteDir(const std::string& folder) = 0;
  // Drops the kept listing, so the next count lists again.
  virtual void ClearDirCache() = 0;
  // The number of entries of the current folder matching ListPattern;
  // negative when the folder cannot be listed.
  virtual int NumFilesAndDirs() = 0;
  // 1 when entry `index` is a folder, 0 when not, -1 for an index out of
  // range.
  virtual int GetIsDirectory(int index) = 0;
  // The name of entry `index`; empty for an index out of range.
  virtual std::string GetFilename(int index) = 0;
  // Downloads `remoteName` from the current folder into `localPath`. 1 on
  // success.
  virtual int GetFile(const std::string& remoteName, const std::string& localPath) = 0;
  // Closes the connection (nothing when there is none).
  virtual void Disconnect() = 0;
  // What the last failed operation reports.
  virtual std::string LastErrorText() const = 0;
};

// The client over libcurl's multi interface.
class CurlFtpClient : public FtpClient {
 public:
  CurlFtpClient();
  ~CurlFtpClient() override;
  CurlFtpClient(const CurlFtpClient&) = delete;
  CurlFtpClient& operator=(const CurlFtpClient&) = delete;

  // Limits of waiting. Connecting (name lookup, TCP, TLS, login) fails after
  // ConnectTimeoutMs; any later wait for the server (a reply, or data at
  // less than one byte a second) after StallTimeoutMs.
  long ConnectTimeoutMs = 15000;
  long StallTimeoutMs = 30000;
  // The extra CA file (KV58_FTP_CAFILE when set); empty: the system's store
  // only.
  std::string CaFile;

  int Connect() override;
  int ChangeRemoteDir(const std::string& folder) override;
  void ClearDirCache() override;
  int NumFilesAndDirs() override;
  int GetIsDirectory(int index) override;
  std::string GetFilename(int index) override;
  int GetFile(const std::string& remoteName, const std::string& localPath) override;
  void Disconnect() override;
  std::string LastErrorText() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
