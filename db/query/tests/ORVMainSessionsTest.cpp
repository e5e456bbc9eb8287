// Sessions: the default session, lookups, automatic names, temporary
// database components and a session's end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;

// Exercises the session list and the databases attached to it. The fixture starts the module
// before each of its tests and shuts it down afterwards, so the globals Sessions and Session start
// fresh, with the default session not yet active. Sessions are found by name, databases join a
// session through its name, and temporary databases live by a reference count. Objects local to a
// test body are gone before the fixture's shut-down runs.
struct SessionsTest : ::testing::Test {
  SessionsTest() { ORVMainInitialization(); }
  ~SessionsTest() override { ORVMainFinalization(); }

  // A closed database file with one table.
  std::string NewFile(const std::string& name, const std::string& table = "") {
    const std::string file = dir / name;
    auto session = localtest::NewSession(name, file);
    session->CreateDatabase();
    // Without a table name the session is never connected and the file holds no tables.
    if (!table.empty()) {
      session->SetConnected(true);
      TORVFieldDefs defs;
      localtest::CatalogueFields(defs);
      localtest::Table(*session, table).Create(defs);
    }
    return file;
  }

  kv58test::TempDir dir;
};

using kv58test::ErrorOf;

TEST_F(SessionsTest, DefaultSessionAndLookups) {
  ASSERT_NE(Session, nullptr);
  EXPECT_EQ(Session->SessionName(), "Default");
  EXPECT_TRUE(Session->FDefault);
  // An empty name stands for the default session, and the comparison ignores case.
  for (const char* name : {"", "Default", "default", "DEFAULT"}) EXPECT_EQ(Sessions->FindSession(name), Session) << name;
  EXPECT_EQ(Sessions->FindSession("Other"), nullptr);
  std::string message;
  EXPECT_EQ(CodeOf([] { Sessions->GetSessionByName("Other"); }, &message), ORVErInvalidSessionName);
  EXPECT_NE(message.find("Invalid session name 'Other'"), std::string::npos);

  // Opening an unknown name creates the session, whereas GetSessionByName above raises for it. The
  // second call, with "OTHER", finds the same object.
  TORVSession* other = Sessions->OpenSession("Other");
  EXPECT_TRUE(other->Active());
  EXPECT_TRUE(Session->Active());  // started first
  EXPECT_EQ(Sessions->OpenSession("OTHER"), other);
  EXPECT_NE(other->FHandle, Session->FHandle);
  Sessions->SetCurrentSession(other);
  EXPECT_EQ(Sessions->GetCurrentSession(), other);
  EXPECT_EQ(ErrorOf([&] { other->SetSessionName("X"); }), "Cannot perform this operation on an active session");
  // The active check hides the duplicate check, so the session must be closed before a clash of
  // names can be seen. "default" then collides with "Default".
  other->Close();
  EXPECT_EQ(ErrorOf([&] { other->SetSessionName("default"); }), "Duplicate session name 'default'");
  TStringList names;
  Sessions->GetSessionNames(names);
  EXPECT_EQ(names.CommaText(), "Default,Other");
  // Deleting a session takes it off the list, which leaves just the default one.
  delete other;
  EXPECT_EQ(Sessions->GetCount(), 1);

  {
    TORVSession unnamed;  // gone before the shut-down below
    EXPECT_EQ(ErrorOf([&] { unnamed.Open(); }), "Session name missing");
  }

  ORVMainFinalization();
  EXPECT_EQ(CodeOf([] { ORVGetCurrentSession(); }), ORVErDatabaseEngineNotInitialized);
  // Initialization rebuilds the globals without starting the engine, so asking for the current
  // session still raises until a session opens. It also gives the fixture's destructor something
  // to shut down.
  ORVMainInitialization();
  EXPECT_EQ(CodeOf([] { ORVGetCurrentSession(); }), ORVErDatabaseEngineNotInitialized);
  Session->Open();  // the default session starts the engine
  EXPECT_NE(ORVGetCurrentSession(), nullptr);
}

TEST_F(SessionsTest, AutomaticNamesReuseFreedNumbers) {
  TComponent f1, f2, f3;
  f1.SetName("F1");
  f2.SetName("F2");
  f3.SetName("F3");
  auto* s1 = new TORVSession(&f1);
  auto* s2 = new TORVSession(&f2);
  s1->SetAutoSessionName(true);
  s2->SetAutoSessionName(true);
  // The name is the owner's name, an underscore and a number one above the lowest free index:
  // index 0 gives "F1_1", index 1 gives "F2_2".
  EXPECT_EQ(s1->SessionName(), "F1_1");
  EXPECT_EQ(s2->SessionName(), "F2_2");
  EXPECT_EQ(ErrorOf([&] { s1->SetSessionName("X"); }),
            "Cannot modify SessionName while AutoSessionName is enabled");
  // A second session beside an auto-named one is refused.
  EXPECT_EQ(ErrorOf([&] { new TORVSession(&f1); }),
            "Cannot add a session to the form or data-module while session '' has AutoSessionName enabled");
  // The refused session must not stay behind in its owner's component list.
  EXPECT_EQ(f1.ComponentCount(), 1);

  // Gives index 0 back while s2 keeps index 1, so the next automatic name ends in 1 again. It also
  // lets f1 take a second session further down.
  s1->SetAutoSessionName(false);
  auto* s3 = new TORVSession(&f3);
  s3->SetAutoSessionName(true);
  EXPECT_EQ(s3->SessionName(), "F3_1");  // number 0 was freed
  f2.SetName("Form2");
  s2->SetName("S2");  // a rename follows the owner's name
  EXPECT_EQ(s2->SessionName(), "Form2_2");

  // Turning it on with two sessions on one owner is refused.
  auto* s4 = new TORVSession(&f1);
  EXPECT_EQ(ErrorOf([&] { s4->SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
}

TEST_F(SessionsTest, TemporaryDatabaseComponents) {
  // With connections kept, the last close leaves the component open and listed until
  // DropConnections. Without, that close frees it, so d must not be touched afterwards. Both ways
  // report the same four events.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TORVSession session;
    session.SetSessionName("S");
    session.SetKeepConnections(keep);
    std::vector<std::string> events;
    session.OnDBNotify = [&](TORVDatabaseEvent e, TORVDatabase*) { events.push_back(std::to_string(e)); };
    TORVDatabase* d = session.OpenDatabase("MEMORY");
    EXPECT_TRUE(d->Temporary());
    EXPECT_TRUE(d->FSilentMode);
    EXPECT_EQ(d->RefCount(), 1);
    EXPECT_TRUE(d->Connected());
    EXPECT_EQ(d->Owner(), &session);
    EXPECT_EQ(session.OpenDatabase("memory"), d);  // the same component, held twice
    EXPECT_EQ(d->RefCount(), 2);
    // Each OpenDatabase needs its own CloseDatabase: the count goes from 2 to 1, then to 0.
    session.CloseDatabase(d);
    session.CloseDatabase(d);
    if (keep) {
      EXPECT_EQ(session.DatabaseCount(), 1);
      EXPECT_TRUE(d->Connected());
      session.DropConnections();
    }
    EXPECT_EQ(session.DatabaseCount(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"2", "0", "1", "3"}));  // add, open, close, remove
  }
}

TEST_F(SessionsTest, DeactivatingFreesTemporariesAndClosesTheOthers) {
  const std::string file = NewFile("cat.orv", "Table-mp3s");
  TORVSession session;
  session.SetSessionName("S");
  auto named = std::make_unique<TORVDatabase>();
  named->SetSessionName("S");
  named->SetDatabaseName("cat");
  named->SetDatabaseFileName(file);
  named->Open();
  session.OpenDatabase("TEMP");
  EXPECT_EQ(session.DatabaseCount(), 2);

  TStringList tables;
  session.GetTableNames("cat", tables);
  EXPECT_EQ(tables.CommaText(), "Table-mp3s");
  // The list still holds "Table-mp3s" here, so a count of 0 shows that an empty database name
  // clears it.
  session.GetTableNames("", tables);
  EXPECT_EQ(tables.Count(), 0);

  // Of the two databases the temporary one is freed. The named one belongs to the test, so it is
  // disconnected but stays in the list.
  session.Close();
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_FALSE(named->Connected());
  // A temporary namesake that no dataset holds gives way to a named one.
  session.Open();
  session.OpenDatabase("MEMORY");
  // Index 0 is the named database, index 1 the temporary one. Closing drops its only reference,
  // which is what allows the rename below to push it out.
  session.CloseDatabase(session.Databases(1));
  named->SetDatabaseName("MEMORY");
  EXPECT_EQ(session.DatabaseCount(), 1);
  // The holder of the name is now a named component, so a second one is refused, again without
  // regard to case.
  EXPECT_EQ(ErrorOf([&] {
              TORVDatabase twin;
              twin.SetSessionName("S");
              twin.SetDatabaseName("memory");
            }),
            "Duplicate database name 'memory'");
}

TEST_F(SessionsTest, ASessionsEndMovesItsDatabasesToTheDefault) {
  // On the heap, so that it can end while db is still alive.
  auto* session = new TORVSession;
  session->SetSessionName("S");
  TORVDatabase db;
  db.SetSessionName("s");
  EXPECT_EQ(db.Session(), session);
  delete session;
  EXPECT_EQ(db.Session(), Session);
  EXPECT_EQ(db.SessionName(), "");
  db.SetDatabaseName("d");
  // An unknown session name is accepted when set, and the lookup fails when the database opens.
  db.SetSessionName("Nope");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Invalid session name 'Nope' - Native error: 20002");
}

}  // namespace

// A process that ends without ORVMainFinalization (exit() from anywhere,
// an error path of the program) still ends cleanly: the globals that the
// session list's destructor reaches are gone by then in static order.
TEST(SessionsExitTest, ExitingWithActiveSessionsEndsCleanly) {
  // Runs in a child because exit() would otherwise end the test program itself.
  const auto end = kv58test::RunInChild(
      [] {
        ORVMainInitialization();
        Session->SetActive(true);
        Sessions->OpenSession("Other");
        // exit() runs the static destructors, so the list is torn down with both sessions active.
        // _exit() would skip them and prove nothing.
        std::exit(0);
      },
      "exit with active sessions");
  EXPECT_EQ(end, kv58test::ChildEnd::Finished);
}
