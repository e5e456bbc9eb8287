#include "lib/util/AShell.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/util/AEnvVars.h"
#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Process.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/UserHook.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kWrapWidth = 60;
const char kFailedToStart[] = "The process failed to start with>  ";
const char kErrored[] = "The process errored with this result code>  ";
const char kBusy[] = "A program started by this runner is still running.";

bool IsNameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" !#$%&()+-.=^_~@").find(c) != std::string_view::npos;
}

bool IsAscii(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// A whole line of output as text: invalid bytes become U+FFFD.
std::string OutputLine(std::string_view bytes) {
  if (IsAscii(bytes) || rtl::IsValidUtf8(bytes)) return std::string(bytes);
  std::string text;
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t c = rtl::NextCodePoint(bytes, pos);
    rtl::AppendUtf8(text, (c >= 0xDC80 && c <= 0xDCFF) ? U'\uFFFD' : c);
  }
  return text;
}

// The lines of `data` up to its last line break go to `list`; what follows
// stays in `rest` for the next read. A CR at the very end waits too, as an LF
// may follow in the next read. Returns the offset where `rest` starts.
size_t TakeLines(std::string_view data, TStrings& list, bool atEnd) {
  const size_t size = data.size();
  size_t start = 0;
  // The next LF and the next CR are looked up with memchr, which is fast on
  // long output; a CR is looked for again only once it has been passed.
  const char* cr = static_cast<const char*>(std::memchr(data.data(), '\r', size));
  for (size_t i = 0; i < size;) {
    const char* lf = static_cast<const char*>(std::memchr(data.data() + i, '\n', size - i));
    if (cr != nullptr && cr < data.data() + i)
      cr = static_cast<const char*>(std::memchr(data.data() + i, '\r', size - i));
    const char* end = cr != nullptr && (lf == nullptr || cr < lf) ? cr : lf;
    if (end == nullptr) break;
    i = static_cast<size_t>(end - data.data());
    if (*end == '\r' && i + 1 == size && !atEnd) break;
    list.Add(OutputLine(data.substr(start, i - start)));
    if (*end == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    start = ++i;
  }
  if (atEnd && start < size) {
    list.Add(OutputLine(data.substr(start)));
    start = size;
  }
  return start;
}

// Output as it arrives, cut into lines; a line cut by a read waits for its
// end in `pending_`.
class LineSplitter {
 public:
  explicit LineSplitter(TStrings& list) : list_(list) {}
  // `atEnd`: no more output follows.
  void Add(const std::string& chunk, bool atEnd) {
    size_t from = 0;
    if (!pending_.empty()) {
      // The cut line ends at the chunk's first line break (CR LF counting as one).
      const size_t p = chunk.find_first_of("\r\n");
      const size_t take = p == std::string::npos ? chunk.size()
                          : (chunk[p] == '\r' && p + 1 < chunk.size() && chunk[p + 1] == '\n') ? p + 2
                                                                                              : p + 1;
      if (take == chunk.size()) {  // no whole line yet, or a CR that an LF may follow
        pending_ += chunk;
        pending_.erase(0, TakeLines(pending_, list_, atEnd));
        return;
      }
      pending_.append(chunk, 0, take);
      TakeLines(pending_, list_, true);  // it ends with a whole line break
      pending_.clear();
      from = take;
    }
    const size_t used = TakeLines(std::string_view(chunk).substr(from), list_, atEnd);
    pending_.assign(chunk, from + used);
  }

 private:
  TStrings& list_;
  std::string pending_;
};

std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) out += rtl::NextCodePoint(s, pos);
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) rtl::AppendUtf8(out, c);
  return out;
}

// The wrapped lines of SizeString, without line breaks.
std::vector<std::string> WrapLines(const std::string& s, int Width) {
  const std::u32string text = Decode(s);
  if (Width < 1 || text.size() < static_cast<size_t>(Width)) return {s};
  const size_t w = static_cast<size_t>(Width);
  std::vector<std::string> lines;
  std::u32string_view rest(text);
  for (;;) {
    // The last blank before position `Width` (1-based): index below w - 1.
    const size_t blank = rest.substr(0, w - 1).rfind(U' ');
    if (rest.size() <= w) {
      lines.push_back(Encode(rest));
      return lines;
    }
    if (blank != std::u32string_view::npos) {
      lines.push_back(Encode(rest.substr(0, blank)));
      rest.remove_prefix(blank + 1);
    } else {
      lines.push_back(Encode(rest.substr(0, w)));
      rest.remove_prefix(w);
    }
  }
}

std::string StartErrorText(const Exception& e) {
  const auto* io = dynamic_cast<const EInOutError*>(&e);
  return kFailedToStart + (io != nullptr && io->ErrorCode() != 0 ? os::ErrorText(io->ErrorCode()) : e.Message());
}

// Whether the exit status could be had (a child reaped by someone else has
// lost it).
bool ExitCodeRead(const os::Process& p, std::string& errorText) {
  if (p.ExitCode() == -1 && p.TermSignal() == 0) {
    errorText = kErrored + os::ErrorText(ECHILD);
    return false;
  }
  return true;
}

std::shared_ptr<os::Process> NewProcess() {
  // Letting go of a process never ends it: it is handed to the reaper.
  return std::shared_ptr<os::Process>(new os::Process, [](os::Process* p) {
    p->Detach();
    delete p;
  });
}

void ProcessPendingEvents() { rtl::GetUserHook().ProcessPendingEvents(); }

}  // namespace

int TProcessHandle::Pid() const { return process_ ? process_->Pid() : -1; }

TAShell::TAShell(TComponent* owner) : TComponent(owner), shellDirectory_(IncludeTrailingPathDelimiter(GetCurrentDir())) {}

TAShell::~TAShell() { *alive_ = false; }

void TAShell::SetCommandLine(const std::string& value) {
  size_t start = value.find_first_not_of(' ');
  commandLine_ = start == std::string::npos ? std::string() : value.substr(start);
}

void TAShell::SetShellDirectory(const std::string& value) {
  if (value.empty()) return;
  shellDirectory_ = IncludeTrailingPathDelimiter(value);
}

void TAShell::SetShellFileName(const std::string& value) {
  std::string name = value;
  while (!name.empty() && (name.back() == ' ' || name.back() == '/')) name.pop_back();
  const std::string part = ExtractFileName(name);
  if (part.empty() || name.find('"') != std::string::npos) return;
  for (char c : part)
    if (!IsNameChar(c)) return;
  try {
    if (!FileExists(name)) return;
  } catch (const EInOutError&) {
    return;
  }
  shellFileName_ = name.find(' ') != std::string::npos ? '"' + name + '"' : name;
}

std::shared_ptr<os::Process> TAShell::Start(const TStrings* CustEnv, bool capture) {
  os::StartOptions options;
  options.WorkDir = shellDirectory_;
  options.CaptureOutput = capture;
  options.NewSession = true;
  if (CustEnv != nullptr && CustEnv->Count() > 0) {
    options.Env = EnvLines(CustEnv, false);
    options.ExactEnv = true;
    for (const std::string& line : options.Env)
      if (line.find('=') == std::string::npos || line[0] == '=')
        throw EConvertError("The environment line \"" + line + "\" has no name");
  }
  std::vector<std::string> args = util::CommandLineToArgs(shellFileName_ + " " + commandLine_);
  std::string program = args.front();
  args.erase(args.begin());
  // The child changes to ShellDirectory before it is executed, so a relative
  // name is made absolute against the folder where it was found.
  program = ExpandFileName(program);
  auto process = NewProcess();
  process->Start(program, args, options);
  return process;
}

bool TAShell::Capture(const TStrings* CustEnv, TStrings& list, std::string& errorText) {
  const int timeOut = timeOutMS_;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<os::Process> process = Start(CustEnv, true);
  LineSplitter lines(list);
  std::string chunk;
  using Clock = std::chrono::steady_clock;
  auto lastOutput = Clock::now();
  bool ended = false;
  for (;;) {
    size_t n = 0;
    if (process->OutputOpen()) {
      chunk.clear();
      n = process->ReadAvailable(chunk, kPollMs);
    } else {
      process->Wait(kPollMs);
    }
    ended = process->CheckExited();
    ProcessPendingEvents();
    if (!*alive) return false;  // destroyed by an event handler: nothing left to report to
    if (n > 0) {
      lines.Add(chunk, false);
      lastOutput = Clock::now();
    }
    if (ended) break;
    // TimeOutMS 0 looks once.
    if (timeOut == 0 || Clock::now() - lastOutput >= std::chrono::milliseconds(timeOut)) break;
  }
  if (!ended) {
    // Silence: the program goes on by itself and is reaped when it ends.
    lines.Add({}, true);
    errorText = timeOut == 0 ? std::string("The process is still running; it was left running.")
                             : "The process is still running after " + IntToStr(timeOut) +
                                   " ms without output; it was left running.";
    return false;
  }
  // What the program wrote before it ended is read to the end, unless a
  // program it started keeps the pipe open.
  for (;;) {
    chunk.clear();
    if (!process->OutputOpen() || process->ReadAvailable(chunk, 0) == 0) break;
    lines.Add(chunk, false);
  }
  lines.Add({}, true);
  return ExitCodeRead(*process, errorText);
}

bool TAShell::ShellOut(const TStrings* CustEnv, TStrings& captureStrings) {
  if (busy_) {  // the list may be the running capture's: it is kept
    SizeStrings(kBusy, captureStrings, kWrapWidth);
    return false;
  }
  captureStrings.Clear();
  if (shellFileName_.empty()) {
    captureStrings.Add("The file name was not specified!");
    return false;
  }
  std::shared_ptr<bool> alive = alive_;
  busy_ = true;
  std::string errorText;
  bool result = false;
  try {
    result = Capture(CustEnv, captureStrings, errorText);
  } catch (const Exception& e) {
    errorText = StartErrorText(e);
  } catch (...) {
    if (*alive) busy_ = false;
    throw;
  }
  if (!*alive) return false;
  busy_ = false;
  SizeStrings(errorText, captureStrings, kWrapWidth);
  return result;
}

bool TAShell::ShellOut(const TStrings* CustEnv, TProcessHandle& ProcID, std::string& ErrStr,
                       TThreadHandle& ThreadID) {
  ThreadID = {};
  ProcID.Reset();
  ErrStr.clear();
  if (shellFileName_.empty()) {
    ErrStr = "No file name Specified!";
    return false;
  }
  if (busy_) {
    ErrStr = SizeString(kBusy, kWrapWidth);
    return false;
  }
  std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<os::Process> process = Start(CustEnv, false);
    if (!waitNoCapture_) {
      ProcID.process_ = process;
      return true;  // a running process reports that it is still active
    }
    busy_ = true;
    while (!process->Wait(kPollMs)) {
      ProcessPendingEvents();
      if (!*alive) return false;
    }
    busy_ = false;
    bool result = ExitCodeRead(*process, ErrStr);
    ErrStr = SizeString(ErrStr, kWrapWidth);
    return result;
  } catch (const Exception& e) {
    if (*alive) busy_ = false;
    ErrStr = SizeString(StartErrorText(e), kWrapWidth);
    return false;
  } catch (...) {
    if (*alive) busy_ = false;
    throw;
  }
}

bool TAShell::ShellOut(const TStrings* CustEnv, TProcessHandle& ProcID, std::string& ErrStr) {
  TThreadHandle ThreadID;
  return ShellOut(CustEnv, ProcID, ErrStr, ThreadID);
}

bool TAShell::ShellOut(const TStrings* CustEnv) {
  if (captureStrings_) {
    TStringList dropped;
    return ShellOut(CustEnv, dropped);
  }
  TProcessHandle ProcID;
  std::string ErrStr;
  return ShellOut(CustEnv, ProcID, ErrStr);
}

bool TAShell::CheckState(TProcessHandle& ProcID) {
  return ProcID.process_ != nullptr && ProcID.process_->Wait(kPollMs);
}

bool TAShell::CloseShell(TProcessHandle& ProcID, TThreadHandle& ThreadID, std::string& ErrStr) {
  ThreadID = {};
  if (!ProcID.process_) return false;
  std::shared_ptr<os::Process> process = std::move(ProcID.process_);
  bool result = true;
  if (process->CheckExited()) result = ExitCodeRead(*process, ErrStr);
  return result;
}

std::string ReplaceVars(const std::string& s, const std::string& Var1, const std::string& Var2) {
  if (s.empty() || Var1.empty() || Var2.empty()) return s;
  // One pass, so a "%2" inside `Var1` stays as it is.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2')) {
      out += s[i + 1] == '1' ? Var1 : Var2;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string SizeString(const std::string& s, int Width) {
  std::string out;
  for (const std::string& line : WrapLines(s, Width)) out += (out.empty() ? "" : "\r\n") + line;
  return out;
}

void SizeStrings(const std::string& s, TStrings& list, int Width) {
  if (s.empty()) return;
  for (const std::string& line : WrapLines(s, Width)) list.Add(line);
}

namespace util {

std::vector<std::string> CommandLineToArgs(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
  // The program name.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    size_t end = line.find('"', i + 1);
    program = line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
    i = end == std::string_view::npos ? line.size() : end + 1;
  }
  while (i < line.size() && !blank(i)) program += line[i++];
  args.push_back(program);
  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace util
