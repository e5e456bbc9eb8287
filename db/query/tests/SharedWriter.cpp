// A second (and third) process for the shared-write tests: opens the
// database FILE for several users and runs a seeded stream of COUNT
// statements on the table songs (ID INTEGER, TITLE, CODE, DATA a BLOB; a
// unique index on ID, an index on CODE), one commit each:
//   inserts of rows of its own (IDs 2n + ROLE, so the two writers' keys
//   lie side by side in the same index pages; one in three with a BLOB of
//   9 to 30 KB, pages of its own), updates of its own rows
//   (new title and code, now and then a new ID too), deletes of its own
//   rows, inserts of an ID of its own that is already there (the unique
//   index must refuse them), and claims of a few IDs below 0 that every
//   writer tries to take (the unique index lets only one have each).
// Each statement is written to LOG before it runs ("B ...") and its outcome
// after it returned ("C" committed, "R" refused by the unique index), so a
// reader knows every committed row, and for a killed writer the one
// statement that may or may not have reached the file.
// Anything else that fails writes "E <message>" and exits with 1.
// Usage: query_shared_writer FILE LOG SEED ROLE COUNT
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "platform/os/FileIO.h"

namespace {

class Log {
 public:
  explicit Log(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Log() { ::close(fd_); }
  // One write per line: a kill never leaves half of one.
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    if (os::WriteFully(fd_, line.data(), line.size(), path_) != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Runs one statement; false when the unique index refused it.
bool Execute(const std::string& sql) {
  TORVQuery q;
  q.SetDatabaseName("shared");
  q.SQL().SetText(sql);
  try {
    q.ExecSQL();
  } catch (const std::exception& e) {
    if (std::string(e.what()).find("violated. Duplicate found.") != std::string::npos) return false;
    throw;
  }
  return true;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FILE LOG SEED ROLE COUNT\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const int role = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  ORVMainInitialization();
  int status = 0;
  try {
    Log log(argv[2]);
    try {
      TORVDatabase db;
      db.SetDatabaseName("shared");
      db.SetDatabaseFileName(file);
      db.SetMultiUser(true);
      db.SetExclusive(false);
      db.SetSilentMode(true);
      db.Open();
      std::mt19937_64 random(seed * 2 + static_cast<std::uint64_t>(role));
      auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
      auto title = [&] { return "t" + std::to_string(pick(1000000)); };
      auto code = [&] { return "c" + std::to_string(pick(8)); };
      std::int64_t next = 0;
      auto newID = [&] { return 2 * ++next + role; };
      std::vector<std::int64_t> live;  // this writer's rows
      for (int i = 0; i < count; ++i) {
        const int kind = pick(100);
        if (kind < 45 || live.empty()) {
          const std::int64_t id = newID();
          const std::string t = title(), c = code();
          std::string data = "NULL";
          if (pick(3) == 0) {
            data = std::string(static_cast<std::size_t>(9000 + pick(21000)), ' ');
            for (char& ch : data) ch = static_cast<char>('a' + pick(26));
            data = Quoted(data);
          }
          log.Line("B I " + std::to_string(id) + " " + t + " " + c);
          if (!Execute("INSERT INTO songs (ID, TITLE, CODE, DATA) VALUES (" + std::to_string(id) + ", " + Quoted(t) +
                       ", " + Quoted(c) + ", " + data + ")"))
            throw std::runtime_error("a new ID was refused: " + std::to_string(id));
          live.push_back(id);
          log.Line("C");
        } else if (kind < 70) {
          const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(live.size())));
          const std::int64_t id = live[at];
          const std::int64_t to = pick(4) == 0 ? newID() : id;
          const std::string t = title(), c = code();
          log.Line("B U " + std::to_string(id) + " " + std::to_string(to) + " " + t + " " + c);
          if (!Execute("UPDATE songs SET ID = " + std::to_string(to) + ", TITLE = " + Quoted(t) + ", CODE = " +
                       Quoted(c) + " WHERE ID = " + std::to_string(id)))
            throw std::runtime_error("an update to a new ID was refused: " + std::to_string(to));
          live[at] = to;
          log.Line("C");
        } else if (kind < 90) {
          const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(live.size())));
          const std::int64_t id = live[at];
          log.Line("B D " + std::to_string(id));
          Execute("DELETE FROM songs WHERE ID = " + std::to_string(id));
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
          log.Line("C");
        } else if (kind < 95) {
          const std::int64_t id = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
          log.Line("B N " + std::to_string(id));
          if (Execute("INSERT INTO songs (ID, TITLE, CODE) VALUES (" + std::to_string(id) + ", 'dup', 'c9')"))
            throw std::runtime_error("a second row of ID " + std::to_string(id) + " passed the unique index");
          log.Line("R");
        } else {
          const std::int64_t id = -1 - pick(12);
          const std::string t = "claim" + std::to_string(role);
          log.Line("B X " + std::to_string(id) + " " + t + " x");
          log.Line(Execute("INSERT INTO songs (ID, TITLE, CODE) VALUES (" + std::to_string(id) + ", " + Quoted(t) +
                           ", 'x')")
                       ? "C"
                       : "R");
        }
      }
      db.Close();
    } catch (const std::exception& e) {
      log.Line(std::string("E ") + e.what());
      status = 1;
    }
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    status = 1;
  }
  ORVMainFinalization();
  return status;
}
