// A second process for the catalogue test: opens the table TABLE of the
// catalogue FILE exclusively, as the program does, and prints "opened" or
// "refused: <message>". Usage: query_catalogue_probe FILE TABLE.
#include <cstdio>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE TABLE\n", argv[0]);
    return 2;
  }
  ORVMainInitialization();
  auto session = localtest::NewSession("mp3s", argv[1], {.SessionName = "Default", .Exclusive = true});
  try {
    session->SetConnected(true);
    localtest::Table t(*session, argv[2]);
    t.Open(true);
    std::printf("opened\n");
  } catch (const EORVException& e) {
    std::printf("refused: %s\n", e.Message().c_str());
  }
  return 0;
}
