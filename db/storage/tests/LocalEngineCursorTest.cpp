// The local cursor over the three engines: structure operations, record
// order, BLOB streams, field copies, the result codes of the write
// protocol, and one workload that must look the same on every engine.
#include <functional>
#include <gtest/gtest.h>

#include <random>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVErrorCodes.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/StringList.h"

namespace {

using localtest::AddField;
using localtest::NewSession;
using localtest::Table;
using storagetest::CodeOf;
using storagetest::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// This is a base class rather than a line in the fixture's constructor because bases are
// constructed before members: the fixture's memory session connects in its member initializer, and
// the engines must be running by then.
struct EnginesStarted {
  EnginesStarted() { ORVStartLocalEngines(); }
};

struct LocalCursorTest : EnginesStarted, ::testing::Test {
  // The body runs before the members are destroyed, so the memory session is still connected here.
  // A name may be listed twice, or belong to a table since renamed or dropped, hence the
  // TableExists check before each delete.
  ~LocalCursorTest() override {
    // Memory tables outlive their sessions: drop the ones made here.
    for (const std::string& name : created) {
      Table table(*memory, name);
      if (memory->TableExists(name)) table.cursor.DeleteTable();
    }
  }
  // The disk database has to be created before the session connects to it, while MEMORY and TEMP
  // connect without that step. The function touches no fixture member, so it may run while the
  // fixture is still being constructed.
  std::unique_ptr<TORVLocalSession> Connected(const std::string& databaseName, const std::string& fileName = "") {
    auto session = NewSession(databaseName, fileName);
    if (databaseName != "MEMORY" && databaseName != "TEMP") session->CreateDatabase();
    session->SetConnected(true);
    return session;
  }
  // Memory tables made by a test should go through here, or be added to `created` by hand, because
  // the destructor drops just the names on that list.
  void CreateMemoryTable(const std::string& name, TORVFieldDefs& defs) {
    Table(*memory, name).Create(defs);
    created.push_back(name);
  }
  // Runs `body` on a memory table and on a disk table of two strings, each
  // made fresh under `name`.
  void OnMemoryAndDisk(const std::string& name, const std::function<void(TORVLocalSession&)>& body) {
    TORVFieldDefs defs;
    AddField(defs, "A", aftString, 20);
    AddField(defs, "B", aftString, 20);
    auto disk = Connected("shop", dir / "shop.orv");
    for (TORVLocalSession* session : {memory.get(), disk.get()}) {
      SCOPED_TRACE(session == disk.get() ? "disk" : "memory");
      // Only the memory table is entered in `created`; the disk table lives in a file under the
      // test's own directory.
      if (session == memory.get())
        CreateMemoryTable(name, defs);
      else
        Table(*session, name).Create(defs);
      body(*session);
    }
  }

  // `dir` is declared first and so destroyed last, after the memory session. Sessions local to a
  // test are gone before either.
  TempDir dir;
  std::unique_ptr<TORVLocalSession> memory = Connected("MEMORY");
  std::vector<std::string> created;
};

void TwoStrings(TORVFieldDefs& defs) {
  AddField(defs, "A", aftString, 20);
  AddField(defs, "B", aftString, 20);
}

TEST_F(LocalCursorTest, StructureOperations) {
  TORVFieldDefs defs;
  TwoStrings(defs);
  CreateMemoryTable("T", defs);
  {
    Table t(*memory, "T");
    t.Open();
    ASSERT_EQ(t.Append({"x", "y"}), 0);
  }
  // Creating over an existing table replaces it.
  CreateMemoryTable("T", defs);
  Table t(*memory, "T");
  t.Open();
  EXPECT_EQ(t.Rows(), Rows{});
  t.Close();

  // Renaming to the identical name is an error of its own, distinct from the clash with another
  // table tested further down.
  EXPECT_EQ(CodeOf([&] { t.cursor.RenameTable("T"); }), ORVErCannotRenameTableItself);
  t.cursor.RenameTable("t");  // letter case alone may change
  EXPECT_EQ(t.cursor.FTableName, "t");
  // The table now goes by the new spelling, so that spelling is listed for cleanup too.
  created.push_back("t");
  CreateMemoryTable("U", defs);
  // The existing table is "U", yet "u" is refused: a clash with another table is found regardless
  // of letter case.
  EXPECT_EQ(CodeOf([&] { t.cursor.RenameTable("u"); }), ORVErTableAlreadyExistsInRenameTable);

  // Constructing a Table neither looks up nor creates anything, so a cursor can be held for a name
  // that does not exist. Each operation then reports the absence with its own code.
  Table missing(*memory, "none");
  EXPECT_EQ(CodeOf([&] { missing.cursor.DeleteTable(); }), ORVErDeleteTableNotFound);
  EXPECT_EQ(CodeOf([&] { missing.cursor.EmptyTable(); }), ORVErEmptyTableNotFound);
  EXPECT_EQ(CodeOf([&] { missing.cursor.RenameTable("x"); }), ORVErRenameTableNotFound);
  EXPECT_EQ(CodeOf([&] { missing.Open(); }), ORVErTableNotFoundInOpenTableByFieldDefs);
  // A cursor without a table refuses record work instead of crashing.
  EXPECT_EQ(CodeOf([&] { missing.cursor.LockTableData(); }), ORVErNilPointerInTableDataOf);
  EXPECT_EQ(CodeOf([&] { missing.cursor.GetRecordCount(); }), ORVErNilPointerInTableDataOf);
  EXPECT_EQ(CodeOf([&] { missing.cursor.GetRecordBuffer(grmNext); }), ORVErNilPointerInTableDataOf);
  EXPECT_EQ(CodeOf([&] { missing.cursor.InternalPost(true); }), ORVErNilPointerInTableDataOf);
}

TEST_F(LocalCursorTest, CursorsShareTheirTablesDefinitionsUntilAFieldIsRenamed) {
  OnMemoryAndDisk("S", [&](TORVLocalSession& session) {
    {
      Table writer(session, "S");
      writer.Open();
      ASSERT_EQ(writer.Append({"x", "y"}), 0);
    }
    Table first(session, "S"), second(session, "S");
    first.Open();
    second.Open();
    // These compare pointers, not contents: both cursors use one definitions object, and without a
    // projection the visible definitions are that same object too.
    EXPECT_EQ(first.cursor.FFieldDefs, second.cursor.FFieldDefs);
    EXPECT_EQ(first.cursor.FVisibleFieldDefs, first.cursor.FFieldDefs);
    // FFieldNoReference leads from a visible field number to the physical one. With no projection
    // they agree, so visible field 1 refers to physical field 1.
    EXPECT_EQ(first.cursor.FVisibleFieldDefs->GetFieldDef(1)->FFieldNoReference, 1);
    EXPECT_EQ(second.Rows(), (Rows{{"x", "y"}}));

    // An open cursor keeps the names it read; the next open reads the new.
    first.cursor.RenameField("A", "C");
    EXPECT_EQ(second.cursor.FVisibleFieldDefs->GetFieldDef(0)->FName, "A");
    first.Close();
    Table third(session, "S");
    third.Open();
    EXPECT_EQ(third.cursor.FFieldDefs->GetFieldDef(0)->FName, "C");
    EXPECT_EQ(third.cursor.FVisibleFieldDefs->GetFieldDef(0)->FName, "C");
    // The rename must not alter the object `second` still points to, so the later open gets a
    // different one. Both cursors go on reading the same row, since only the name differs.
    EXPECT_NE(third.cursor.FFieldDefs, second.cursor.FFieldDefs);
    EXPECT_EQ(third.Rows(), (Rows{{"x", "y"}}));
    EXPECT_EQ(second.Rows(), (Rows{{"x", "y"}}));
  });
}

TEST_F(LocalCursorTest, AFreshOpenFindsItsTablesIndexesByName) {
  OnMemoryAndDisk("I", [&](TORVLocalSession& session) {
    {
      Table t(session, "I");
      t.Open();
      ASSERT_EQ(t.Append({"b", "1"}), 0);
      ASSERT_EQ(t.Append({"a", "2"}), 0);
      t.AddIndex("BYA", {"A"});
    }
    Table t(session, "I");
    t.Open();
    // The new index would cover B instead of A, but the name alone decides. The refusal also shows
    // that this open found the index created through the earlier, already destroyed cursor.
    EXPECT_EQ(CodeOf([&] { t.AddIndex("BYA", {"B"}); }), ORVErCannotCreateIndexExists);
    t.Close();
    t.Open();
    t.cursor.SetIndexName("BYA");
    // An FIndexID of -1 would mean that the name was not resolved, and the row check below would
    // then be reading without the index.
    ASSERT_NE(t.cursor.FIndexID, -1);
    // The rows were appended as b, a, so getting a first proves that the index order is used and
    // not the order of insertion.
    EXPECT_EQ(t.Rows(), (Rows{{"a", "2"}, {"b", "1"}}));
    t.Close();
    t.Open();
    EXPECT_EQ(CodeOf([&] { t.cursor.DeleteIndex("NONE"); }), ORVErCannotDeleteIndexNotFound);
    t.cursor.DeleteIndex("BYA");
    EXPECT_EQ(t.cursor.GetIndexDefs()->GetCount(), 0);
  });
}

TEST_F(LocalCursorTest, RecordsOrderByAddressWithoutAnIndex) {
  TORVLocalCursor cursor;
  // The first number decides and the second only breaks ties: {1, 5} comes before {2, 0} although
  // 5 is greater than 0, while {3, 1} and {3, 2} are told apart by their second numbers.
  EXPECT_EQ(cursor.CompareRecordsOrder({1, 5}, {2, 0}), -1);
  EXPECT_EQ(cursor.CompareRecordsOrder({2, 0}, {1, 5}), 1);
  EXPECT_EQ(cursor.CompareRecordsOrder({3, 1}, {3, 2}), -1);
  EXPECT_EQ(cursor.CompareRecordsOrder({3, 2}, {3, 2}), 0);
}

TEST_F(LocalCursorTest, TemporaryTablesRefuseEditsAndDeletes) {
  auto temp = Connected("TEMP");
  TORVFieldDefs defs;
  TwoStrings(defs);
  Table t(*temp, "work");
  t.cursor.FIsDesignMode = true;  // a missing temporary table is built from the definitions
  t.Open(false, &defs);
  ASSERT_EQ(t.Append({"a", "b"}), 0);
  ASSERT_TRUE(t.First());
  // The refusals come back as result codes, -9 for the edit and -10 for the delete, with no
  // exception. The row check afterwards confirms that neither changed the stored record.
  EXPECT_EQ(t.Edit({{0, "c"}}), -9);
  EXPECT_EQ(t.Delete(), -10);
  EXPECT_EQ(t.Rows(), (Rows{{"a", "b"}}));
}

TEST_F(LocalCursorTest, AFailedConstraintIsReportedNotRaised) {
  TORVFieldDefs defs;
  TwoStrings(defs);
  TORVIndexDefs indexDefs;
  TORVConstraintDefs constraints;
  constraints.AddNotNull()->SetNames("A", "N", "");
  {
    Table creator(*memory, "N");
    creator.cursor.CreateTable(defs, indexDefs, constraints);
    created.push_back("N");
  }
  Table t(*memory, "N");
  t.Open();
  // The fresh record leaves A unset and only B is filled in, which breaks the not-null constraint
  // on A.
  t.cursor.InternalInitRecord(t.buffer, true);
  t.SetStr(1, "no A");
  t.cursor.InternalPost(true);
  // The post returns normally and leaves -8 in FErrorCode, with the constraint's error number
  // inside FErrorMessage. Callers must therefore check FErrorCode after a post; the empty row list
  // below shows that nothing was stored.
  EXPECT_EQ(t.cursor.FErrorCode, -8);
  EXPECT_NE(t.cursor.FErrorMessage.find("30026"), std::string::npos) << t.cursor.FErrorMessage;
  EXPECT_FALSE(t.cursor.CheckConstraints(true));
  EXPECT_EQ(t.Rows(), Rows{});
}

// A BLOB field written through a stream, read back, and the rules on
// streams open together.
TEST_F(LocalCursorTest, BlobStreams) {
  TORVFieldDefs defs;
  AddField(defs, "NAME", aftString, 10);
  AddField(defs, "DATA", aftMemo);
  CreateMemoryTable("B", defs);
  Table t(*memory, "B");
  t.Open();
  const std::string text(5000, 'q');

  t.cursor.InternalInitRecord(t.buffer, true);
  t.SetStr(0, "one");
  TORVStream* w = t.cursor.InternalCreateBlobStream(true, false, false, bomWrite, 1);
  ASSERT_NE(w, nullptr);
  // While one writing stream is open on the field, a second stream that could write is refused,
  // but the reading stream requested next is allowed beside it.
  EXPECT_EQ(CodeOf([&] { t.cursor.InternalCreateBlobStream(true, false, false, bomReadWrite, 1); }),
            ORVErCannotWriteReadOnlyStreamInWrite);
  EXPECT_NE(t.cursor.InternalCreateBlobStream(true, false, false, bomRead, 1), nullptr);
  w->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Field numbers start at 0, so with two fields 2 is the first number out of range.
  EXPECT_EQ(CodeOf([&] { t.cursor.InternalCreateBlobStream(true, false, false, bomRead, 2); }),
            ORVErInvalidFieldNumberInInternalCreateBlobStream);
  t.cursor.InternalPost(true);  // closes the writing stream into the record
  ASSERT_EQ(t.cursor.FErrorCode, 0);
  // The post may leave one stream listed or none, and both are accepted. The list is then cleared
  // so that the check after InternalCloseBLOB sees just the stream opened for reading.
  EXPECT_TRUE(t.cursor.FBLOBStreams.empty() || t.cursor.FBLOBStreams.size() == 1);
  t.cursor.ClearBLOBStreams(false);

  ASSERT_TRUE(t.First());
  TORVStream* r = t.cursor.InternalCreateBlobStream(false, false, true, bomRead, 1);
  ASSERT_NE(r, nullptr);
  std::string back(r->Size(), '\0');
  r->ReadBuffer(back.data(), static_cast<std::int64_t>(back.size()));
  EXPECT_EQ(back, text);
  // A stream opened with bomRead refuses a change of size as well as a write, each with its own
  // code.
  EXPECT_EQ(CodeOf([&] { r->Write("x", 1); }), ORVErCannotWriteReadOnlyStreamInWrite);
  EXPECT_EQ(CodeOf([&] { r->SetSize(1); }), ORVErCannotWriteReadOnlyStreamInSetSize);
  t.cursor.InternalCloseBLOB(1);
  EXPECT_TRUE(t.cursor.FBLOBStreams.empty());
  // No stream is open for field 5, and closing one that is not there raises an error instead of
  // being ignored.
  EXPECT_EQ(CodeOf([&] { t.cursor.InternalCloseBLOB(5); }), ORVErNoMoreBLOBHandles);
}

// A BLOB goes to the destination's physical field behind the visible
// number, also when a projection reorders the destination's fields.
TEST_F(LocalCursorTest, CopyFieldValueMapsBlobsThroughTheDestination) {
  TORVFieldDefs defs;
  AddField(defs, "NAME", aftString, 10);
  AddField(defs, "DATA", aftMemo);
  CreateMemoryTable("S", defs);
  CreateMemoryTable("D", defs);
  Table source(*memory, "S");
  source.Open();
  source.cursor.InternalInitRecord(source.buffer, true);
  source.SetStr(0, "n");
  TORVStream* w = source.cursor.InternalCreateBlobStream(true, false, false, bomWrite, 1);
  w->WriteBuffer("payload", 7);
  source.cursor.InternalPost(true);
  ASSERT_EQ(source.cursor.FErrorCode, 0);
  ASSERT_TRUE(source.First());

  Table dest(*memory, "D");
  dest.Open();
  TStringList names, aliases;
  names.Add("DATA");
  names.Add("NAME");
  aliases.Add("DATA");
  aliases.Add("NAME");
  dest.cursor.FSettingProjection = true;
  // Physically NAME is field 0 and DATA is field 1, so the projection swaps them. Were the visible
  // number 0 taken as a physical one, the BLOB would be aimed at the string field NAME.
  dest.cursor.ApplyProjection(names, aliases);  // visible 0 = DATA, 1 = NAME
  dest.cursor.InternalInitRecord(dest.buffer, true);
  // The source has no projection, so its DATA is field 1, while the destination's DATA is visible
  // field 0. The source number comes first and the destination number last.
  source.cursor.CopyFieldValue(1, false, dest.cursor, 0);
  source.cursor.CopyFieldValue(0, false, dest.cursor, 1);
  dest.cursor.InternalPost(true);
  ASSERT_EQ(dest.cursor.FErrorCode, 0);
  // Both tables have fields 0 and 1, so 2 is just past the end on either side, and the code tells
  // which side was wrong.
  EXPECT_EQ(CodeOf([&] { source.cursor.CopyFieldValue(2, false, dest.cursor, 0); }), ORVErCopyFieldValueBadSourceField);
  EXPECT_EQ(CodeOf([&] { source.cursor.CopyFieldValue(0, false, dest.cursor, 2); }), ORVErCopyFieldValueBadDestField);

  ASSERT_TRUE(dest.First());
  EXPECT_EQ(dest.Str(1), "n");
  TORVStream* r = dest.cursor.InternalCreateBlobStream(false, false, true, bomRead, 0);
  std::string back(r->Size(), '\0');
  r->ReadBuffer(back.data(), static_cast<std::int64_t>(back.size()));
  EXPECT_EQ(back, "payload");
}

// One random sequence of inserts gives the same visible rows in the same
// order on a disk, an in-memory and a temporary table.
TEST_F(LocalCursorTest, OneWorkloadLooksTheSameOnEveryEngine) {
  // The fixed seed makes the sequence repeatable, and plain remainders are used because the
  // results of the standard distributions may differ between libraries.
  std::mt19937 random(58);
  std::vector<std::vector<std::string>> inserts;
  for (int i = 0; i < 100; ++i) {
    // A gets 1 to 20 letters, reaching the full declared length of the field, and B is a number
    // from 0 to 999 as text. Roughly one row in seven has its A replaced by an empty string below.
    std::string a(1 + random() % 20, 'a'), b = std::to_string(random() % 1000);
    for (char& c : a) c = static_cast<char>('a' + random() % 26);
    inserts.push_back({random() % 7 == 0 ? "" : a, b});
  }
  auto disk = Connected("db", dir / "same.orv");
  auto temp = Connected("TEMP");
  TORVFieldDefs defs;
  TwoStrings(defs);
  Table(*disk, "W").Create(defs);
  CreateMemoryTable("W", defs);

  std::vector<Rows> seen;
  // Design mode is on for the temporary session alone: its W was not created beforehand, so the
  // open has to build it from `defs`. The disk and memory tables already exist.
  auto run = [&](TORVLocalSession& session, bool design) {
    Table t(session, "W");
    t.cursor.FIsDesignMode = design;
    t.Open(true, &defs);
    for (const auto& values : inserts) EXPECT_EQ(t.Append(values), 0);
    seen.push_back(t.Rows());
    EXPECT_EQ(t.cursor.GetRecordCount(), 100);
  };
  run(*disk, false);
  run(*memory, false);
  run(*temp, true);
  // The disk rows are checked against the inserts themselves, in insertion order and with empty
  // strings intact. Comparing the engines just with each other would miss a fault common to them.
  EXPECT_EQ(seen[0], Rows(inserts.begin(), inserts.end()));
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

}  // namespace
