/*
 * Prepares a scratch folder with certificates and a site folder, writes a vsftpd configuration
 * into it and runs vsftpd on that as a child process. The constructor makes folders and
 * certificates once; Start picks ports, writes the configuration again for each attempt and polls
 * until the port answers. process_ belongs to the owning thread, while group_ is an atomic copy of
 * the child's pid, so that Kill can signal it from another thread. Stop goes through Kill, waits
 * for the child and clears both, after which Start can run again.
 */
#include "platform/net/testing/FtpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/os/Process.h"
#include "platform/testing/TestSupport.h"

namespace kv58test {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
// The unprivileged account vsftpd runs as when the test is root.
constexpr const char* kNobody = "65534";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Lets the unprivileged server reach `path`: every folder above it that
// others cannot pass through gets o+x (scratch folders are made 0700).
void OpenPathToOthers(std::string path) {
  // Climbs one folder per turn. For "/tmp/kv58test.x/server" it changes the server folder and
  // "/tmp/kv58test.x"; at "/tmp" the scratch prefix is no longer in the path, so a folder that
  // others can already pass through ends the climb.
  while (path.size() > 1) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) break;
    if ((st.st_mode & S_IXOTH) != 0 && path.find("/kv58test.") == std::string::npos) break;
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXOTH | S_IROTH);
    path = path.substr(0, path.rfind('/'));
  }
}

}  // namespace

FtpTestServer::FtpTestServer(const std::string& folder) : FtpTestServer(folder, Options()) {}

FtpTestServer::FtpTestServer(const std::string& folder, const Options& options)
    : folder_(folder), options_(options) {
  // "empty" is named as secure_chroot_dir by WriteConfig, so it has to exist before vsftpd starts.
  Shell("mkdir -p " + ShellQuote(SiteDir()) + " " + ShellQuote(folder_ + "/empty"));
  if (options_.Tls) MakeCertificates();
}

FtpTestServer::~FtpTestServer() {
  try {
    Stop();
  } catch (...) {
  }
}

void FtpTestServer::MakeCertificates() {
  const std::string dir = ShellQuote(folder_);
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // One script does all the openssl work. "set -e" stops it at the first command that fails, so a
  // later step does not run on missing keys.
  std::string script = "set -e; cd " + dir + "; ";
  // The CA the client trusts, and another one it does not.
  for (const char* ca : {"ca", "otherca"})
    script += std::string("openssl req -x509 ") + key + " -keyout " + ca + ".key -out " + ca +
              ".pem -days 7 -subj '/CN=KV58 test " + ca + "'; ";
  // Each bad certificate differs in one point: OtherCa keeps the right names and changes the
  // signer, OtherName keeps the signer and changes the names. A client's refusal can then be put
  // down to that one point.
  const bool otherName = options_.Cert == Certificate::OtherName;
  const std::string signer = options_.Cert == Certificate::OtherCa ? "otherca" : "ca";
  // The address is listed as an IP entry because clients match a numeric host against those, not
  // against DNS entries. The doubled backslashes reach the shell as \n, which printf turns into
  // line breaks.
  script += "printf 'subjectAltName=" +
            std::string(otherName ? "DNS:other.invalid" : "IP:127.0.0.1,DNS:localhost") +
            "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > server.ext; ";
  script += "openssl req -new " + key + " -keyout server.key -out server.csr -subj '/CN=" +
            std::string(otherName ? "other.invalid" : "127.0.0.1") + "'; ";
  script += "openssl x509 -req -in server.csr -CA " + signer + ".pem -CAkey " + signer +
            ".key -CAcreateserial -out server.pem -days 7 -extfile server.ext";
  // The parentheses run the script in a subshell, so its "cd" and "set -e" end with it.
  Shell("(" + script + ")");
}

void FtpTestServer::WriteConfig(int port, int passiveLow) {
  std::string c;
  // vsftpd accepts no blanks around '=', so name and value are joined directly.
  auto set = [&](const std::string& name, const std::string& value) { c += name + "=" + value + "\n"; };
  set("listen", "YES");
  set("listen_ipv6", "NO");
  set("listen_address", "127.0.0.1");
  set("listen_port", std::to_string(port));
  set("background", "NO");
  set("run_as_launching_user", "YES");
  set("anonymous_enable", "YES");
  set("no_anon_password", "YES");
  set("anon_root", SiteDir());
  set("local_enable", "NO");
  set("write_enable", "NO");
  set("hide_ids", "YES");
  set("pasv_enable", "YES");
  set("pasv_min_port", std::to_string(passiveLow));
  set("pasv_max_port", std::to_string(passiveLow + 15));
  set("connect_from_port_20", "NO");
  // Namespaces and the syscall filter need privileges the server lacks.
  set("seccomp_sandbox", "NO");
  set("isolate", "NO");
  set("isolate_network", "NO");
  set("secure_chroot_dir", folder_ + "/empty");
  set("idle_session_timeout", "60");
  set("data_connection_timeout", "60");
  set("syslog_enable", "NO");
  set("xferlog_enable", "YES");
  set("xferlog_std_format", "NO");
  set("vsftpd_log_file", folder_ + "/vsftpd.log");
  set("log_ftp_protocol", options_.LogProtocol ? "YES" : "NO");
  if (options_.MaxRate > 0) set("anon_max_rate", std::to_string(options_.MaxRate));
  if (options_.Tls) {
    set("ssl_enable", "YES");
    set("allow_anon_ssl", "YES");
    set("force_anon_logins_ssl", "YES");
    set("force_anon_data_ssl", "YES");
    // vsftpd's own cipher list names none that OpenSSL 3 still offers.
    set("ssl_ciphers", "HIGH");
    // curl resumes the control connection's TLS session on data connections.
    set("require_ssl_reuse", "YES");
    set("rsa_cert_file", folder_ + "/server.pem");
    set("rsa_private_key_file", folder_ + "/server.key");
  } else {
    set("ssl_enable", "NO");
  }
  WriteFile(folder_ + "/vsftpd.conf", c);
}

void FtpTestServer::Start() {
  if (Running()) return;
  if (::access(kVsftpd, X_OK) != 0)
    throw std::runtime_error(std::string(kVsftpd) + " is missing (scripts/install-deps installs vsftpd)");
  const bool root = ::geteuid() == 0;
  std::string lastOutput;
  // FreePort gives its port back before vsftpd binds it, so another program can get there first.
  // Each attempt therefore takes new ports and writes a new configuration.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    int passiveLow = FreePort();
    // Leaves room for the 16 passive ports that WriteConfig derives from this one. 65530 would run
    // past 65535, so it becomes 40000 + 530 = 40530, for the range 40530 to 40545.
    if (passiveLow > 65535 - 16) passiveLow = 40000 + passiveLow % 1000;
    WriteConfig(port_, passiveLow);
    // Comes after WriteConfig, so that the configuration just written changes owner too.
    if (root) {
      // vsftpd insists on owning its configuration, and must read the rest.
      Shell("chown -R " + std::string(kNobody) + ":" + kNobody + " " + ShellQuote(folder_));
      OpenPathToOthers(folder_);
    }
    process_ = std::make_unique<os::Process>();
    os::StartOptions start;
    start.NewSession = true;  // its own process group, killed as a whole
    const std::string config = folder_ + "/vsftpd.conf";
    if (root)
      process_->Start("/usr/bin/setpriv",
                      {std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups",
                       kVsftpd, config},
                      start);
    else
      process_->Start(kVsftpd, {config}, start);
    // A session leader's pid is also its process group id. setpriv replaces itself with vsftpd and
    // keeps the pid, so this holds in both branches.
    group_ = process_->Pid();
    // Polls every 20 ms for about ten seconds; a child that exits early ends the wait at once.
    for (int waited = 0; waited < 10000; waited += 20) {
      if (Accepts(port_)) return;
      if (process_->CheckExited()) break;
      Sleep(20);
    }
    std::string out;
    // Read before Stop, which destroys process_ and with it the way to the child's output.
    while (process_->ReadAvailable(out, 100) > 0) {
    }
    lastOutput = out;
    Stop();
    // Another program took the port in the meantime: try another one.
    if (lastOutput.find("bind") == std::string::npos) break;
  }
  throw std::runtime_error("vsftpd did not start: " + lastOutput);
}

void FtpTestServer::Kill() {
  // Loaded once, so the value tested is the value signalled. Zero must be left out: kill with
  // group 0 would hit the caller's own process group.
  const pid_t group = group_.load();
  if (group > 0) ::kill(-group, SIGKILL);
}

void FtpTestServer::Stop() {
  if (!process_) return;
  Kill();
  process_->Wait(5000);
  process_.reset();
  // Cleared after Kill has used it, so that a later Kill sends no signal to an id the system may
  // have given to another process.
  group_ = 0;
  // The listening socket goes with the process; make sure of it.
  for (int waited = 0; waited < 5000 && Accepts(port_); waited += 20) Sleep(20);
}

bool FtpTestServer::Running() const { return process_ && process_->Running(); }

std::string FtpTestServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FtpTestServer::Log() const {
  int status = 0;
  return RunCommand("cat " + ShellQuote(folder_ + "/vsftpd.log") + " 2>/dev/null", &status);
}

int FtpTestServer::FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  // The port stays 0 here, which asks the kernel to choose one; getsockname then reads back the
  // choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Makes a real connection and closes it at once, so a running server sees a short visit from a
// client. Port 0, the value before the first Start, counts as not accepting.
bool FtpTestServer::Accepts(int port) {
  if (port <= 0) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A port from the ephemeral range can be the one the kernel picks as this
  // probe's own source port: TCP then connects the socket to itself, with
  // no server listening yet.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Both ports are in network byte order and can be compared as they are. If the probe of 40000
  // was itself given source port 40000, the connection does not count.
  if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_port == address.sin_port)
    ok = false;
  ::close(fd);
  return ok;
}

}  // namespace kv58test
