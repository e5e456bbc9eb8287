// Disk tables through their table data: the catalogue as the program uses
// it, the structure operations and their failures, record operations with
// their cursor positions, bitmaps and transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBlobFieldStream.h"
#include "db/storage/ORVDiskEngineBlobPage.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskInternalFiles.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVPageFormat.h"
#include "db/storage/ORVTempEnginePages.h"
#include "db/storage/tests/DiskEngineTableSupport.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/StringList.h"

using namespace disktest;

namespace {

// Stored in mixed case on purpose: the first test opens the table as "TABLE-MP3S" and still finds
// it, while the table list must return exactly this spelling.
const std::string kTable = "Table-mp3s";

// The default of 1024 characters leaves one byte of the 1025-byte slots that the filter test below
// steps over.
std::string Long(char c, std::size_t n = 1024) { return std::string(n, c); }

TEST(DiskTableData, TheCatalogueRoundTripsWithEveryPostCommittedAtOnce) {
  DiskDatabase d("mp3s1.orv");
  d.CreateTable(kTable, CatalogueFields());
  // The rows cover multi-byte UTF-8 text, two values of 1024 characters side by side, and a null
  // in the middle field, which has to come back as null and not as an empty string.
  const Rows wanted = {
      {"Grüße aus Köln", "/music/Grüße.mp3", "0000000000"},
      {Long('v'), Long('f'), "1234567890"},
      {"Ärger", std::nullopt, "DC1"},
  };
  {
    // The third argument asks for an exclusive open. The inner block destroys this cursor before
    // the database is disconnected below.
    DiskCursor c(*d.session, kTable, true);
    c.Open();
    // The filter test places the third field 2051 bytes into a record, and a page holds 4056 bytes
    // of data. Two records need at least 4102 bytes, so each one gets a page of its own.
    EXPECT_EQ(c.Disk()->DiskRecordManager()->MaxRecordsOnPage(), 1);
    for (const Row& row : wanted) {
      ASSERT_EQ(c.Append(row), 0);
      // No transaction is open here, so a post has to commit by itself. Checking after each append
      // pins a leftover change to the row that caused it.
      EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
    }
    // Edit the first, delete the third: each stored at once.
    ASSERT_TRUE(c.First());
    ASSERT_EQ(c.Edit({"Grüße aus Köln", "/music/neu.mp3", "0000000000"}), 0);
    EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
    // The edit leaves the cursor on the first record, so two steps reach the third.
    ASSERT_TRUE(c.Next());
    ASSERT_TRUE(c.Next());
    ASSERT_EQ(c.Delete(), 0);
    EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
    EXPECT_EQ(c.GetRecordCount(), 2);
  }
  // Connecting again makes the reads below come from what was written to the file and not from the
  // state of the first connection.
  d.Disconnect();
  d.Connect();
  DiskCursor c(*d.session, "TABLE-MP3S");
  c.Open();
  const Rows expected = {{"Grüße aus Köln", "/music/neu.mp3", "0000000000"}, wanted[1]};
  EXPECT_EQ(c.ReadAll(), expected);
  TStringList names;
  d.db->GetTablesList(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), kTable);
}

TEST(DiskTableData, StructureOperationsAndTheirRefusals) {
  DiskDatabase d;
  TORVFieldDefs none;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  DiskCursor maker(*d.session, "T");
  // A definition without any field is refused with a code of its own, before any table exists in
  // the database.
  EXPECT_EQ(CodeOf([&] { maker.CreateTable(none, indexes, constraints); }),
            ORVErCreatingTableInDiskTableDataCreateTable);
  // Names are UTF-8 of 1 to 255 bytes.
  TORVFieldDefs fields;
  AddFields(fields, {{"A", aftString, 10}});
  DiskCursor tooLong(*d.session, std::string(254, 'x') + "ü");  // 255 characters, 256 bytes
  EXPECT_EQ(CodeOf([&] { tooLong.CreateTable(fields, indexes, constraints); }), ORVErInvalidTableNameTableName);
  d.CreateTable("T", {{"A", aftString, 10}});
  // Table names are compared without regard to case, so "t" collides with "T".
  EXPECT_EQ(CodeOf([&] { d.CreateTable("t", {{"A", aftString, 10}}); }), ORVErCannotCreateTableInAddTable);
  // The refused creation must leave no pending pages under the engine's own session, where a later
  // commit could pick them up.
  EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(ORVEngineSessionID));
  {
    DiskCursor c(*d.session, "T");
    c.Open();
    ASSERT_EQ(c.Append({"one"}), 0);
    // An exclusive open beside a shared one of this process.
    DiskCursor x(*d.session, "T", true);
    EXPECT_EQ(CodeOf([&] { x.Open(); }), ORVErTableExclusiveOpenByOtherCursors);
    // The failed open left no cursor behind: the table closes with c.
    EXPECT_EQ(c.Disk()->FCursorList.size(), 1u);
    // This cursor is never opened. Its rename and delete are refused because c holds the table
    // open, and the two operations report different codes.
    DiskCursor other(*d.session, "T");
    EXPECT_EQ(CodeOf([&] { other.RenameTable("U"); }), ORVErTableExclusiveOpenByOtherCursors);
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), ORVErCannotDeleteTableTableOpen);
  }
  DiskCursor c(*d.session, "T");
  // Any UTF-8 name survives the table list, up to 255 bytes.
  const std::string name = "Übersicht-Обзор-" + std::string(255 - 22, 'n');
  // The prefix takes 22 bytes: 10 for the first word with its two-byte letter, 10 for five
  // Cyrillic letters and 2 for the hyphens. With 233 times 'n' the name is exactly 255 bytes long.
  // The open that follows uses the same cursor, so the rename must also change the name the cursor
  // goes by.
  c.RenameTable(name);
  c.Open();
  EXPECT_EQ(c.ReadAll(), (Rows{{"one"}}));
  TStringList renamed;
  d.db->GetTablesList(renamed);
  ASSERT_EQ(renamed.Count(), 1);
  EXPECT_EQ(renamed.Strings(0), name);
  // Emptying removes the rows but keeps the structure, so the table opens again and reads as
  // empty. No other cursor exists by now, which is what lets this call and the delete below
  // succeed where the ones through the second cursor were refused.
  c.EmptyTable();
  c.Open();
  EXPECT_TRUE(c.ReadAll().empty());
  c.DeleteTable();
  TStringList names;
  d.db->GetTablesList(names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(CodeOf([&] { c.Open(); }), ORVErTableDoesNotExistInOpenTable);
}

TEST(DiskTableData, DeletingMovesToTheNextThenThePriorRecord) {
  DiskDatabase d;
  d.CreateTable("T", {{"A", aftString, 10}});
  DiskCursor c(*d.session, "T");
  c.Open();
  for (const char* v : {"a", "b", "c"}) ASSERT_EQ(c.Append({v}), 0);
  ASSERT_TRUE(c.First());
  ASSERT_TRUE(c.Next());  // b
  ASSERT_EQ(c.Delete(), 0);
  // Delete has already moved the position. Reading the current record must therefore succeed
  // without any navigation, and it yields "c", the successor of the deleted "b".
  ASSERT_EQ(c.Read(grmCurrent), grrOK);
  EXPECT_EQ(c.Current(), (Row{"c"}));
  ASSERT_EQ(c.Delete(), 0);  // the last: the prior one becomes current
  ASSERT_EQ(c.Read(grmCurrent), grrOK);
  EXPECT_EQ(c.Current(), (Row{"a"}));
  ASSERT_EQ(c.Delete(), 0);  // the only one
  // With no record left there is neither a next nor a prior one to move to, so the cursor falls
  // back to standing before the first position.
  EXPECT_TRUE(c.FirstPosition);
  EXPECT_FALSE(c.LastPosition);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.Disk()->GetBitmapRecordCount(0), 1);
}

TEST(DiskTableData, AFilteredCountFollowsPostsWithoutARebuild) {
  // The stand-alone filter skips one leading byte and two slots of 1025 bytes, then reads the
  // third field as a zero-terminated string. It is registered under the exact text passed to
  // ActivateFilters and has to be in place before that call. A change to the catalogue's field
  // sizes or order needs new offsets here.
  enginetest::TestExpression::Filters()["DEALCODE = 'X'"] = [](const std::uint8_t* buffer) {
    return std::string(reinterpret_cast<const char*>(buffer) + 1 + 1025 + 1025) == "X";
  };
  DiskDatabase d;
  d.CreateTable(kTable, CatalogueFields());
  DiskCursor c(*d.session, kTable, true);
  c.Open();
  // Odd values of i get "X", so n1, n3 and n5 match the filter and the first count is 3.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(c.Append({"n" + std::to_string(i), "f", i % 2 ? "X" : "Y"}), 0);
  c.ActivateFilters("DEALCODE = 'X'", {});
  EXPECT_EQ(c.GetRecordCount(), 3);
  ASSERT_EQ(c.Append({"new", "f", "X"}), 0);
  // The bitmap took the new record's bit and stays valid.
  EXPECT_FALSE(c.FRecordBitmap->GetOutdated());
  EXPECT_EQ(c.GetRecordCount(), 4);
  // Navigation honours the filter, so the first record is n1 and not n0. Changing its code to "Y"
  // takes it out of the set: the count goes from 4 to 3, leaving n3, n5 and the new record, in
  // that order.
  ASSERT_TRUE(c.First());
  ASSERT_EQ(c.Edit({"n1", "f", "Y"}), 0);
  EXPECT_EQ(c.GetRecordCount(), 3);
  Rows rows = c.ReadAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.back(), (Row{"new", "f", "X"}));
}

TEST(DiskTableData, TransactionsCommitAndRollBack) {
  DiskDatabase d;
  d.CreateTable("T", {{"A", aftString, 10}});
  DiskCursor c(*d.session, "T");
  c.Open();
  ASSERT_EQ(c.Append({"kept"}), 0);
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"dropped"}), 0);
  // Inside a transaction the post stays pending, the opposite of the automatic commit that the
  // catalogue test checks after each append.
  EXPECT_TRUE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
  d.session->Rollback();
  // The cursor stays open across the rollback, so its rows and its record count must both drop the
  // undone insert without a reopen.
  EXPECT_EQ(c.ReadAll(), (Rows{{"kept"}}));
  EXPECT_EQ(c.GetRecordCount(), 1);
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"second"}), 0);
  d.session->Commit(true);
  EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
  // The cursor is closed before the connection goes away and then reused. The second read shows
  // that the commit reached the file.
  c.Close();
  d.Disconnect();
  d.Connect();
  c.Open();
  EXPECT_EQ(c.ReadAll(), (Rows{{"kept"}, {"second"}}));
}

TEST(DiskTableData, BlobsAtTheThresholdsAndPageChainsRoundTrip) {
  DiskDatabase d;
  d.CreateTable("B", {{"NAME", aftString, 10}, {"DATA", aftBlob, 0}});
  auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    // The term i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts each stretch, so
    // index 0 gives 0 and index 256 gives 1, and a block read from the wrong place shows up as a
    // difference.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
  };
  // Stored as they are (no compression): 4031 bytes share a page, 4032 take
  // pages of their own; 4024 + 4056 fill a header and a data page exactly.
  const std::vector<std::size_t> sizes = {1, 4031, 4032, 4024 + 4056, 20000};
  Rows model = {{"null", std::nullopt}};
  DiskCursor c(*d.session, "B");
  c.Open();
  // Taken with the table open but still empty, as the baseline for the last check of this test.
  const std::int32_t pagesBefore = d.db->DiskPageManager()->GetPageCount();
  ASSERT_EQ(c.Append(model[0]), 0);
  const std::int32_t blobOffset = c.FFieldDefs->GetFieldDef(1)->FMemoryOffset;
  for (std::size_t n : sizes) {
    model.push_back({std::to_string(n), pattern(n)});
    ASSERT_EQ(c.Append(model.back()), 0);
    // A BLOB field in the record buffer holds an address: a 32-bit page number, then a 16-bit item
    // number at offset 4. Item 0xFFFF marks a value with pages of its own, which starts at 4032
    // bytes; smaller values carry the number of an item on a shared page.
    const auto item = rtl::LoadLE<std::uint16_t>(c.FCurrentRecordBuffer + blobOffset + 4);
    EXPECT_EQ(item == 0xFFFF, n >= 4032) << n;
  }
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(c.ReadAll(), model);
  // A large value replaced by a small one, a large one deleted.
  ASSERT_TRUE(c.First());
  // Row 0 is the null one, so five steps lead to model[5], the value of 20000 bytes. It shrinks to
  // a shared item, and the step back then lands on model[4], the value of 8080 bytes, which is
  // deleted.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.Next());
  ASSERT_EQ(c.Edit({"small", "now small"}), 0);
  model[5] = {"small", "now small"};
  ASSERT_TRUE(c.Prior());
  ASSERT_EQ(c.Delete(), 0);
  model.erase(model.begin() + 4);
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(c.ReadAll(), model);
  // A stream opened for reading refuses writes.
  ASSERT_TRUE(c.First());
  // The second row holds the one-byte value, so the stream is opened on a BLOB that exists and not
  // on the null of the first row.
  ASSERT_TRUE(c.Next());
  auto stream = c.Disk()->InternalCreateBlobStream(c, false, bomRead, 1);
  EXPECT_EQ(CodeOf([&] { stream->Write("x", 1); }), ORVErCannotWriteReadOnlyStreamInWrite);
  EXPECT_EQ(CodeOf([&] { stream->SetSize(0); }), ORVErCannotWriteReadOnlyStreamInSetSize);
  stream.reset();
  // Deleting every record frees every record and BLOB page.
  while (c.First()) ASSERT_EQ(c.Delete(), 0);
  // Equality with the baseline proves that no page leaked, including those of the value that was
  // replaced and the one deleted earlier.
  EXPECT_EQ(d.db->DiskPageManager()->GetPageCount(), pagesBefore);
}

// Values whose stored (compressed) bytes end 0 to 4 bytes before the end of
// their second or third data page, under each compression: the page list
// starts right after the stored bytes unless the last page is full, and
// every value reads back after a reopen and frees its pages when deleted.
TEST(DiskTableData, LargeBlobsEndingAtAPageEdgeRoundTripWithEveryCompression) {
  DiskDatabase d;
  const std::int32_t D = d.db->DiskPageManager()->PageDataSize();
  const std::pair<TORVCompressionAlgorithm, std::uint8_t> compressions[] = {
      {acaNone, 0}, {acaZLIB, 6}, {acaBZIP, 9}, {acaPPM, 6}};
  // The fixed seed makes each run use the same bytes, so a failure can be repeated.
  std::mt19937 random(82);
  for (const auto& [algorithm, mode] : compressions) {
    const std::string table = std::string("B") + ORVCompressionAlgorithmNames[algorithm];
    SCOPED_TRACE(table);
    {
      // The definitions are built by hand because the compression algorithm and mode must be set
      // on the BLOB field before the table is created from them.
      TORVFieldDefs defs;
      AddFields(defs, {{"NAME", aftString, 10}, {"DATA", aftBlob, 0}});
      defs.GetFieldDef(1)->FBLOBCompressionAlgorithm = algorithm;
      defs.GetFieldDef(1)->FBLOBCompressionMode = mode;
      TORVIndexDefs indexes;
      TORVConstraintDefs constraints;
      DiskCursor cursor(*d.session, table);
      CreateTableData(*d.db, cursor, defs, indexes, constraints);
    }
    DiskCursor c(*d.session, table);
    c.Open();
    const std::int32_t pagesBefore = d.db->DiskPageManager()->GetPageCount();
    const TORVFieldDef& field = *c.FFieldDefs->GetFieldDef(1);
    // The stored size of a value, as the field's stream writes it.
    auto storedSize = [&](const std::string& plain) {
      // Writes the value into memory through the same compressing stream class and with the
      // field's own descriptor. The result is compared below with the stored size in the page
      // header, so a disagreement between the two would be noticed.
      TORVMemoryStream stored;
      TORVCompressedBLOBStream blob(&stored, ORVFieldBLOBDescriptor(field, 0), true, false);
      blob.Write(plain.data(), static_cast<std::int64_t>(plain.size()));
      return stored.Size();
    };
    Rows model;
    for (std::int64_t dataPages : {2, 3}) {
      for (std::int32_t k : {0, 1, 2, 3, 4}) {
        // The data offset is taken off once, because just the first page carries the header, and
        // that page counts among dataPages. With 4056 data bytes and an offset of 32, two pages
        // and k = 1 give 8112 - 32 - 1 = 8079 stored bytes.
        const std::int64_t target = dataPages * D - ORVLargeBlobDataOffset - k;
        SCOPED_TRACE(target);
        // Random bytes barely compress: their stored size follows their
        // length closely, so a few steps and a look around find the target.
        std::string plain;
        for (int attempt = 0; attempt < 10 && plain.empty(); ++attempt) {
          // The 256 spare bytes leave room to lengthen the prefix beyond the target. Each attempt
          // draws new bytes, since a given string may have no prefix of exactly the wanted stored
          // size.
          std::string bytes(static_cast<std::size_t>(target + 256), '\0');
          for (char& b : bytes) b = static_cast<char>(random());
          auto prefix = [&](std::int64_t n) {
            // The clamp keeps the length between 1 and the bytes available, so neither the
            // correction steps nor the search around them can ask for an impossible prefix.
            return bytes.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(n, 1, bytes.size())));
          };
          std::int64_t length = target;
          // Each step adds the number of stored bytes still missing. If 8079 bytes were stored as
          // 8090, the length would become 8068.
          for (int step = 0; step < 3; ++step) length += target - storedSize(prefix(length));
          // Searches outwards from the estimate, up to 24 bytes to either side. The first hit
          // fills plain, which ends this loop and the attempts as well.
          for (std::int64_t delta = 0; delta <= 24 && plain.empty(); ++delta)
            for (std::int64_t n : {length - delta, length + delta})
              if (plain.empty() && storedSize(prefix(n)) == target) plain = prefix(n);
        }
        ASSERT_FALSE(plain.empty()) << "no value of that stored size found";
        model.push_back({std::to_string(target) + "-" + std::to_string(k), plain});
        ASSERT_EQ(c.Append(model.back()), 0);
        const std::uint8_t* address = c.FCurrentRecordBuffer + field.FMemoryOffset;
        // Ensures the address means a value with its own pages. With any other item number, the
        // page read next would not start with the header decoded here.
        ASSERT_EQ(rtl::LoadLE<std::uint16_t>(address + 4), 0xFFFF);
        TORVPageManager& pm = *d.db->DiskPageManager();
        // The first four bytes of the address are the number of the header page. The holder keeps
        // that page for the rest of this loop pass, while both structures are decoded from its
        // data.
        TORVHeldPage header(pm, pm.GetPage(ORVEngineSessionID, rtl::LoadLE<std::int32_t>(address), false, ptTableBlob));
        ASSERT_EQ(TORVDiskBLOBHeader::Decode(header.Data()).StoredSize, target);
        const TORVPageListLink link = TORVPageListLink::Decode(header.Data() + ORVBlobHeaderSize);
        EXPECT_EQ(link.PageCount, dataPages);
        // With k = 0 the last page is full, so the page list cannot follow the data there and its
        // offset is 0. Otherwise it begins k bytes before the page end, for k = 4 at 4052 of 4056.
        // Values of k from 1 to 3 leave less room than one 32-bit number needs.
        EXPECT_EQ(link.Offset, k == 0 ? 0 : D - k);
      }
    }
    c.Close();
    d.Reopen();
    c.Open();
    EXPECT_EQ(c.ReadAll(), model);
    while (c.First()) ASSERT_EQ(c.Delete(), 0);
    EXPECT_EQ(d.db->DiskPageManager()->GetPageCount(), pagesBefore);
    c.Close();
  }
}

TEST(DiskTableData, ARepairingOpenRecountsAWrongRecordCount) {
  DiskDatabase d;
  d.CreateTable("T", {{"A", aftString, 10}});
  {
    DiskCursor c(*d.session, "T");
    c.Open();
    for (const char* v : {"a", "b", "c"}) ASSERT_EQ(c.Append({v}), 0);
  }
  std::int32_t id = 0, locks = 0, mostUpdated = 0, metadata = 0;
  // Called for the page numbers it returns. The one of the most-updated file leads to the stored
  // record count.
  d.db->OpenTable("T", id, locks, mostUpdated, metadata);
  // Within the file's content the count follows a 32-bit number of counters, one 8-byte counter
  // for the single field and the 32-bit table state, hence 4 + 8 + 4. A second field would move it
  // by 8 bytes. The offset is worked out while the database is still connected.
  const std::int64_t at = d.db->DiskPageManager()->GetPageOffset(mostUpdated) + ORVDiskPageHeaderSize +
                          ORVInternalFileHeaderSize + 4 + 8 + 4;
  d.Disconnect();
  auto file = storagetest::ReadFileBytes(d.path);
  // Confirms that the offset really points at the count of three before anything is overwritten,
  // so a changed layout fails here and does not damage other bytes.
  ASSERT_EQ(rtl::LoadLE<std::uint32_t>(file.data() + at), 3u);
  rtl::StoreLE<std::uint32_t>(file.data() + at, 99);
  storagetest::WriteFileBytes(d.path, file);
  d.Connect();
  DiskCursor c(*d.session, "T");
  // The flag has to be set before the open, because it is the open that recounts the records.
  c.FIsRepairing = true;
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(c.ReadAll(), (Rows{{"a"}, {"b"}, {"c"}}));
  c.Close();
  c.FIsRepairing = false;
  c.Close();
  d.Reopen();
  // This time the table is opened without the repairing flag, so a count of 3 shows that the
  // corrected number was stored and not just held by the repairing cursor.
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 3);
}

TEST(DiskTableData, ACursorWhoseRecordPageWasFreedGoesOn) {
  DiskDatabase d;
  d.CreateTable(kTable, CatalogueFields());  // one record per page
  DiskCursor writer(*d.session, kTable);
  writer.Open();
  for (const char* v : {"1", "2", "3", "4"}) ASSERT_EQ(writer.Append({v, "f", "d"}), 0);
  DiskCursor reader(*d.session, kTable);
  reader.Open();
  ASSERT_TRUE(reader.First());
  ASSERT_TRUE(reader.Next());  // on "2"
  ASSERT_TRUE(writer.First());
  ASSERT_TRUE(writer.Next());
  // Deleting moves the writer on to "3", which is why its next delete below needs no navigation.
  // The reader still points at the page that has just been freed.
  ASSERT_EQ(writer.Delete(), 0);  // "2" and its page go
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Current()[0], "3");
  ASSERT_EQ(writer.Delete(), 0);  // "3", where the reader now is
  // Both "2" and "3" are gone now. Going back from the freed place of "3" must pass over the gap
  // and arrive at "1".
  ASSERT_TRUE(reader.Prior());
  EXPECT_EQ(reader.Current()[0], "1");
}

TEST(DiskTableData, TemporaryIndexesLiveOutsideTheFileAndFollowChanges) {
  DiskDatabase d;
  d.CreateTable("T", {{"NAME", aftString, 10}});
  DiskCursor c(*d.session, "T");
  c.Open();
  for (const char* v : {"c", "a", "b"}) ASSERT_EQ(c.Append({v}), 0);
  // The page count of the database file, taken before the index exists. It must be the same
  // afterwards, while the temporary page manager has pages to show.
  const std::int32_t pages = d.db->DiskPageManager()->GetPageCount();
  TStringList names, ascDesc, caseSensitivity;
  names.Add("NAME");
  ascDesc.Add("ASC");
  caseSensitivity.Add("");
  std::string indexName;
  bool isCreated = false;
  c.Disk()->FindOrCreateIndex(c, names, indexName, isCreated, caseSensitivity, ascDesc);
  ASSERT_TRUE(isCreated);
  c.GetIndexDefs();
  c.SetIndexName(indexName);
  EXPECT_EQ(c.ReadAll(), (Rows{{"a"}, {"b"}, {"c"}}));
  EXPECT_EQ(d.db->DiskPageManager()->GetPageCount(), pages);
  EXPECT_TRUE(c.Disk()->TemporaryPageManager()->GetPageCount() > 0);
  ASSERT_EQ(c.Append({"aa"}), 0);
  EXPECT_EQ(c.ReadAll(), (Rows{{"a"}, {"aa"}, {"b"}, {"c"}}));
  // A rolled-back insert leaves the index as the table is.
  d.session->StartTransaction();
  // "0" sorts before "a", so it leads the index order at once. After the rollback it must be gone
  // from the temporary index too, although that index lives outside the file.
  ASSERT_EQ(c.Append({"0"}), 0);
  EXPECT_EQ(c.ReadAll().front(), (Row{"0"}));
  d.session->Rollback();
  EXPECT_EQ(c.ReadAll(), (Rows{{"a"}, {"aa"}, {"b"}, {"c"}}));
}

TEST(DiskTableData, IndexesAddedAndDeletedSurviveAReopen) {
  DiskDatabase d;
  d.CreateTable("T", {{"NAME", aftString, 10}});
  DiskCursor c(*d.session, "T");
  c.Open();
  for (const char* v : {"c", "a", "b"}) ASSERT_EQ(c.Append({v}), 0);
  TORVIndexDef def;
  def.FName = "BYNAME";
  def.SetColumnCount(1);
  def.GetIndexColumn(0)->FFieldName = "NAME";
  c.AddIndex(def);
  // Adding an index outside a transaction commits by itself, as posts do.
  EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
  c.Close();
  d.Reopen();
  c.Open();
  c.SetIndexName("BYNAME");
  // Checks that the name was resolved to an index after the reopen. The rows were inserted as c,
  // a, b, so the sorted result below can come only through that index.
  ASSERT_NE(c.FIndexID, -1);
  EXPECT_EQ(c.ReadAll(), (Rows{{"a"}, {"b"}, {"c"}}));
  c.DeleteIndex("BYNAME");
  c.SetIndexName("");
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(c.GetIndexDefs()->GetCount(), 0);
  // A renamed field keeps its values.
  c.Disk()->RenameField("NAME", "TITLE");
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(c.FFieldDefs->GetFieldDef(0)->FName, "TITLE");
  // The rows are back in insertion order, since the index that sorted them has been deleted.
  EXPECT_EQ(c.ReadAll(), (Rows{{"c"}, {"a"}, {"b"}}));
}

TEST(DiskTableData, AnEncryptedDatabaseOpensOnlyWithItsPassword) {
  DiskDatabase d("secret.orv", false, false);
  // The password and algorithm are set before the database is created, so the file is encrypted
  // from the start. The test therefore creates and connects the database itself.
  d.db->FPassword = {"geheim", craRijndael_128};
  d.db->CreateDatabase();
  d.Connect();
  EXPECT_TRUE(d.db->GetEncrypted());
  d.CreateTable("Geheimnisse", {{"NAME", aftString, 40}});
  {
    DiskCursor c(*d.session, "Geheimnisse");
    c.Open();
    ASSERT_EQ(c.Append({"nobody reads this"}), 0);
  }
  d.Disconnect();
  // The raw file is searched for a row's text and for the table name, which covers both the
  // records and the list of tables.
  const auto bytes = storagetest::ReadFileBytes(d.path);
  for (const std::string plain : {"nobody reads this", "Geheimnisse"})
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end()) << plain;
  d.db->FPassword.Password = "falsch";
  EXPECT_NE(CodeOf([&] { d.Connect(); }), 0);
  // The failed attempt must leave the database closed, so that the right password can be tried on
  // the same object.
  EXPECT_FALSE(d.db->IsOpen());
  d.db->FPassword.Password = "geheim";
  d.Connect();
  DiskCursor c(*d.session, "Geheimnisse");
  c.Open();
  EXPECT_EQ(c.ReadAll(), (Rows{{"nobody reads this"}}));
}

// An independent reader of a table's two files: the metadata file is one
// zlib stream ending in the two index roots, the most-updated file 12 + 8n
// bytes of counters.
TEST(DiskTableData, TheTableFilesReadByAnIndependentReader) {
  DiskDatabase d;
  d.CreateTable(kTable, CatalogueFields());
  {
    DiskCursor c(*d.session, kTable);
    c.Open();
    for (const char* v : {"a", "b"}) ASSERT_EQ(c.Append({v, "f", "d"}), 0);
  }
  std::int32_t id = 0, locks = 0, mostUpdated = 0, metadata = 0;
  d.db->OpenTable(kTable, id, locks, mostUpdated, metadata);
  // The script is given the file position of page 0 and adds 4096 bytes for each further page.
  const std::int64_t first = d.db->DiskPageManager()->GetPageOffset(0);
  d.Disconnect();
  // The script skips the 40-byte header of each page and reads a 10-byte file header: its length,
  // the stored and plain sizes, and the algorithm. It looks at one page per file, so both contents
  // must fit in 4056 bytes. The last 8 bytes of the unpacked metadata are the record and BLOB
  // roots; the BLOB root is -1 in this table.
  const std::string out = storagetest::RunPython(R"PY(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
first, meta, most = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def data(page):
    return d[first + page * 4096 + 40: first + (page + 1) * 4096]
m = data(meta)
hlen, stored, plain, algo = struct.unpack_from('<BiiB', m, 0)
body = zlib.decompress(m[10:10 + stored])
assert len(body) == plain
record_root, blob_root = struct.unpack_from('<ii', body, len(body) - 8)
u = data(most)
hlen, stored, plain, algo = struct.unpack_from('<BiiB', u, 0)
n, = struct.unpack_from('<i', u, 10)
state, count = struct.unpack_from('<iI', u, 10 + 4 + 8 * n)
print(algo, record_root > 0, blob_root, stored, n, state, count)
)PY",
                                                 {d.path, std::to_string(first), std::to_string(metadata),
                                                  std::to_string(mostUpdated)});
  // Plain most-updated content of 12 + 8 * 3 bytes, table state 2, two records.
  EXPECT_EQ(out, "0 True -1 36 3 2 2\n");
}

}  // namespace

namespace {

// Every stored (key, reference) of an index's leaves, in key order.
std::vector<std::vector<std::uint8_t>> IndexEntries(TORVDiskTableData& table, std::int32_t sessionID,
                                                    const std::string& indexName) {
  const std::int32_t id = table.FIndexManager->FIndexDefs->GetDefByName(indexName)->FObjectID;
  // The cast is unchecked, so the name must belong to a B-tree index.
  auto& index = static_cast<TORVBTreeRecordIndex&>(*table.FIndexManager->OpenIndex(id));
  TORVBTree tree = index.Tree(20123);
  // The structure is verified before the walk, so a broken tree is reported as such and not just
  // as differing entries.
  EXPECT_NO_THROW(tree.CheckIntegrity(sessionID));
  const std::size_t keySize = static_cast<std::size_t>(index.KeyRef().FShortKeySize);
  std::vector<std::vector<std::uint8_t>> entries;
  TORVKeyPath p;
  if (!tree.GetFirstPosition(sessionID, p)) return entries;
  do {
    // An entry is the key followed by a 6-byte record reference, and GetEntry fills the two parts
    // through separate pointers. Keeping the reference lets the comparison tell records with equal
    // keys apart.
    std::vector<std::uint8_t> e(keySize + 6);
    tree.GetEntry(sessionID, p, e.data(), e.data() + keySize);
    entries.push_back(std::move(e));
  } while (tree.GetNextPosition(sessionID, p));
  return entries;
}

}  // namespace

// A million records of 20 codes: the index added to the filled table (built
// from sorted runs, its pages spilled to the file as it goes) holds what the
// index kept by the inserts holds, entry for entry, also after a reopen.
TEST(DiskTableDataSlow, AnIndexBuiltOverAMillionRecordsEqualsTheOneKeptByInserts) {
  constexpr int kRecords = 1000000;
  DiskDatabase d("bulk.orv");
  // The capacity is set before the reopen, so it holds for all the work that follows.
  d.db->FCacheCapacity = 1000;
  d.Reopen();
  d.CreateTable("T", {{"ID", aftInteger, 0}, {"CODE", aftString, 10}}, {"CODE"});
  DiskCursor c(*d.session, "T", true);
  c.Open();
  std::mt19937 rng(11);
  // One transaction spans all the inserts; outside of one, each append would commit on its own, a
  // million times over.
  d.session->StartTransaction();
  for (int i = 0; i < kRecords; ++i)
    ASSERT_EQ(c.Append({std::to_string(i), "CODE" + std::to_string(rng() % 20)}), 0);
  d.session->Commit(true);
  TORVIndexDef def;
  def.FName = "BULK";
  def.SetColumnCount(1);
  def.GetIndexColumn(0)->FFieldName = "CODE";
  c.AddIndex(def);
  const auto inserted = IndexEntries(*c.Disk(), d.session->FSessionID, "CODE");
  // With 20 codes, each key occurs about 50,000 times. The count shows that duplicates keep an
  // entry for each record and are not merged.
  ASSERT_EQ(inserted.size(), static_cast<std::size_t>(kRecords));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of two lists of a
  // million entries.
  EXPECT_TRUE(IndexEntries(*c.Disk(), d.session->FSessionID, "BULK") == inserted);
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_TRUE(IndexEntries(*c.Disk(), d.session->FSessionID, "BULK") == inserted);
  c.SetIndexName("BULK");
  ASSERT_TRUE(c.First());
  // "CODE0" is the lowest of the codes "CODE0" to "CODE19" in string order, so it must come first
  // when reading through the new index.
  EXPECT_EQ(*c.Current()[1], "CODE0");
}
