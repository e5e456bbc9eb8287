// The storage engine's view of the expressions: a cursor with its field
// definitions and record buffers, and expressions made through the
// registered services, as the engine's filter and Locate make them.
#include "db/query/ORVExpressionsCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseEngineConditions.h"

namespace {

// A signature's commas sit inside its parentheses, so the preprocessor takes it as one argument.
// An expression that reaches such a method ends the test with an exception instead of going on
// with a made-up result.
#define KV58_NOT_USED(signature) \
  signature override { throw std::logic_error("not used"); }

// A cursor over records in memory; only what the expressions read is real.
class TestCursor : public TORVCursor {
 public:
  // Fields follow each other without gaps from byte 1, leaving byte 0 for the null flags: 1 + 11 =
  // 12, 12 + 41 = 53, 53 + 8 = 61, 61 + 4 = 65. A changed size must be carried through the later
  // offsets, the record size and AddRecord.
  TestCursor() {
    auto defs = std::make_shared<TORVFieldDefs>();
    AddField(*defs, "DEALCODE", aftString, bftVarchar, 1, 11, 0);
    AddField(*defs, "VIEWNAME", aftString, bftVarchar, 12, 41, 1);
    AddField(*defs, "NOTES", aftMemo, bftClob, 53, 8, 2);
    AddField(*defs, "TRACKNO", aftInteger, bftSignedInt32, 61, 4, 3);
    FFieldDefs = std::move(defs);
    auto visible = std::make_shared<TORVFieldDefs>();
    // SHOWN repeats the offset, size and reference number of VIEWNAME, so a filter on either name
    // reads the same bytes.
    AddField(*visible, "SHOWN", aftString, bftVarchar, 12, 41, 1);
    FVisibleFieldDefs = std::move(visible);
    FRecordBufferSize = 65;
  }

  // A null dealcode or an absent trackNo becomes a null flag; viewname and notes must not be null.
  // To keep an ending zero in the slot, dealcode may have 10 characters and viewname 40. The
  // returned reference holds only until the next call, which may move the outer vector's elements.
  std::vector<std::uint8_t>& AddRecord(const char* dealcode, const char* viewname, const char* notes,
                                       std::optional<std::int32_t> trackNo = std::nullopt) {
    records_.emplace_back(65, 0);
    auto& r = records_.back();
    if (dealcode) std::memcpy(&r[1], dealcode, std::strlen(dealcode));
    else SetNullFlag(true, 0, r.data());
    // Offset 61 is not a multiple of 4, so the integer is copied as bytes rather than stored
    // through an integer pointer.
    if (trackNo) std::memcpy(&r[61], &*trackNo, 4);
    else SetNullFlag(true, 3, r.data());
    std::memcpy(&r[12], viewname, std::strlen(viewname));
    notes_[r.data()] = notes;
    return r;
  }

  // The arguments are ignored because NOTES is the one BLOB field. The text is looked up by the
  // current record buffer, so an expression must set that buffer before it opens the stream; at()
  // throws for an address that is no record's. The cursor keeps ownership, and the pointer is good
  // until the close or the next open.
  TORVStream* InternalCreateBlobStream(bool, bool, bool, TORVBLOBOpenMode, std::int32_t) override {
    stream_ = std::make_unique<TORVMemoryStream>();
    const std::string& text = notes_.at(FCurrentRecordBuffer);
    if (!text.empty()) stream_->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    return stream_.get();
  }
  void InternalCloseBLOB(std::int32_t) override {
    stream_.reset();
    ++closed;
  }

  // Gives the 1-based numbers of the accepted records, joined by commas, such as "2,3", or an
  // empty string when none is accepted. The buffer is assigned before each GetResult, since one
  // expression object serves all the records.
  std::string Filter(TORVBaseExpression& e) {
    std::string out;
    for (size_t i = 0; i < records_.size(); ++i) {
      e.AssignCursorBuffer(records_[i].data(), false);
      if (e.GetResult()) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
    }
    return out;
  }

  const std::vector<std::vector<std::uint8_t>>& Records() const { return records_; }

  int closed = 0;

  KV58_NOT_USED(void CreateTable(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&))
  KV58_NOT_USED(void DeleteTable())
  KV58_NOT_USED(void EmptyTable())
  KV58_NOT_USED(void RenameTable(const std::string&))
  KV58_NOT_USED(void InternalInitFieldDefs())
  KV58_NOT_USED(void OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&))
  KV58_NOT_USED(void CloseTable())
  KV58_NOT_USED(void LockTableData())
  KV58_NOT_USED(void UnlockTableData())
  KV58_NOT_USED(bool LockTable(TORVLockType, std::int32_t, std::int32_t, bool))
  KV58_NOT_USED(bool UnlockTable(TORVLockType, bool))
  KV58_NOT_USED(void AddIndex(TORVIndexDef&))
  KV58_NOT_USED(void DeleteIndex(const std::string&))
  KV58_NOT_USED(void DeleteAllIndexes())
  KV58_NOT_USED(void FindOrCreateIndex(const TStrings&, const TStrings&, std::string&, bool&, const TStrings&))
  KV58_NOT_USED(bool IndexExists(const TStrings&, const TStrings&, const TStrings&))
  KV58_NOT_USED(void CopyFieldValue(std::int32_t, bool, TORVCursor&, std::int32_t))
  KV58_NOT_USED(void InternalInitRecord(std::uint8_t*, bool))
  KV58_NOT_USED(std::int64_t GetRecordCount())
  KV58_NOT_USED(TORVGetRecordResult GetRecordBuffer(TORVGetRecordMode))
  KV58_NOT_USED(void SetRecNo(std::int64_t))
  KV58_NOT_USED(std::int64_t GetRecNo())
  KV58_NOT_USED(std::int32_t CompareRecordsOrder(const TORVPageItemID&, const TORVPageItemID&))
  KV58_NOT_USED(void InternalFirst())
  KV58_NOT_USED(void InternalLast())
  KV58_NOT_USED(void InternalInsert())
  KV58_NOT_USED(void InternalEdit())
  KV58_NOT_USED(void InternalCancel(bool))
  KV58_NOT_USED(void InternalPost(bool))
  KV58_NOT_USED(void InternalDelete())
  KV58_NOT_USED(bool IsRecordLocked())
  KV58_NOT_USED(void ApplyDistinct(const TStrings&, const TStrings&, const TStrings&))
  KV58_NOT_USED(void ActivateFilters(const std::string&, TORVParseOptions))
  KV58_NOT_USED(void DeactivateFilters())
  KV58_NOT_USED(bool Locate(const std::string&, const Variant&, TORVParseOptions))
  KV58_NOT_USED(bool FindKey(TORVSearchCondition))
  KV58_NOT_USED(bool IsAnyRecordMatchCondition(const std::string&, TORVDataOperator, const TORVVariant&))
  KV58_NOT_USED(void ClearBLOBStreams(bool))
  KV58_NOT_USED(std::int64_t LastAutoincValue(std::int32_t))
  KV58_NOT_USED(void BeginBatchUpdate())
  KV58_NOT_USED(void EndBatchUpdate())
  KV58_NOT_USED(void CancelBatchUpdate())
  KV58_NOT_USED(bool CheckConstraints(bool))

 private:
  // The reference number is also the field's null flag number, which is why AddRecord uses 0 for
  // DEALCODE and 3 for TRACKNO.
  static void AddField(TORVFieldDefs& defs, const char* name, TORVAdvancedFieldType type, TORVBaseFieldType base,
                       std::int32_t offset, std::int32_t size, std::int32_t reference) {
    TORVFieldDef* d = defs.AddCreated();
    d->FName = name;
    d->FAdvancedFieldType = type;
    d->FBaseFieldType = base;
    d->FMemoryOffset = offset;
    d->FMemoryDataSize = size;
    d->FFieldNoReference = reference;
  }

  std::vector<std::vector<std::uint8_t>> records_;
  // Keyed by the address of a record's bytes. When records_ grows, its inner vectors are moved and
  // keep their heap buffers, so the keys stay valid; copying or resizing a record would break
  // them.
  std::map<const std::uint8_t*, std::string> notes_;
  std::unique_ptr<TORVMemoryStream> stream_;
};

TEST(ORVExpressionsCursorTest, CatalogueFilterAndLocateThroughTheCursor) {
  RegisterExpressionServices();
  TestCursor cursor;
  cursor.AddRecord("0000000000", "Song A", "first take");
  cursor.AddRecord("0000000001", "song b", "");
  cursor.AddRecord(nullptr, "SONG B", "live");
  // Starts as null so that the check after the CLOB filter can tell whether the expression put the
  // old buffer back.
  cursor.FCurrentRecordBuffer = nullptr;

  std::unique_ptr<TORVBaseExpression> filter = CreateExpression();
  filter->ParseForFilter(&cursor, "DEALCODE = '0000000000'", {});
  EXPECT_EQ(cursor.Filter(*filter), "1");

  std::unique_ptr<TORVBaseExpression> locate = CreateExpression();
  // Without regard to case, "Song B" equals both "song b" and "SONG B", hence records 2 and 3.
  locate->ParseForLocate(&cursor, "VIEWNAME", Variant(std::string("Song B")), {.CaseInsensitive = true});
  EXPECT_EQ(cursor.Filter(*locate), "2,3");

  // A visible field's name reaches the field it shows; CLOB text is read
  // whole through the cursor's BLOB stream, which is closed again.
  filter->ParseForFilter(&cursor, "SHOWN = 'Song A' OR NOTES LIKE '%liv%'", {});
  // Record 1 passes by its VIEWNAME and record 3 because "live" contains "liv"; record 2 has empty
  // notes and another name.
  EXPECT_EQ(cursor.Filter(*filter), "1,3");
  // Records 2 and 3 fail the first operand, so their notes have to be opened and closed. Record 1
  // may be settled by its name alone, so the count is a minimum.
  EXPECT_GE(cursor.closed, 2);
  EXPECT_EQ(cursor.FCurrentRecordBuffer, nullptr);

  TORVVariant value(bftVarchar);
  value.SetDataAsAnsiString("song b");
  std::unique_ptr<TORVBaseExpression> any = CreateExpression();
  // This comparison respects case: "song b" finds record 2 but not the "SONG B" of record 3.
  any->ParseForIsAnyRecordMatchCondition(&cursor, "VIEWNAME", value, doEQ);
  EXPECT_EQ(cursor.Filter(*any), "2");

  EXPECT_THROW(filter->ParseForFilter(&cursor, "NOSUCH = 1", {}), EORVException);
}

TEST(ORVExpressionsCursorTest, ScanConditionsHandedToTheEngine) {
  RegisterExpressionServices();
  TestCursor cursor;
  cursor.AddRecord("0000000000", "Song A", "");
  cursor.AddRecord("0000000001", "Song B", "");
  TORVIndexDefs defs;
  // The index leads with DEALCODE while the filter below names VIEWNAME first, so the key has to
  // follow the index's column order and not the order of the text.
  TORVIndexDef* index = defs.AddCreated();
  index->FObjectID = 9;
  index->SetColumnCount(2);
  index->GetIndexColumn(0)->FFieldName = "DEALCODE";
  index->GetIndexColumn(1)->FFieldName = "VIEWNAME";

  std::unique_ptr<TORVBaseExpression> filter = CreateExpression();
  filter->ParseForFilter(&cursor, "VIEWNAME = 'Song B' AND DEALCODE = '0000000001'", {});
  TORVScanSearchConditionArray conditions;
  filter->CreateIndexScanConditions(defs, conditions, 1);
  // One condition is drawn, on DEALCODE. VIEWNAME is the second column and cannot start a scan of
  // this index by itself.
  ASSERT_EQ(conditions.Count(), 1);
  TORVScanSearchCondition& c = *conditions.Items[0];
  EXPECT_EQ(c.IndexID, 9);
  EXPECT_EQ(c.Condition, scEqual);
  EXPECT_TRUE(c.CreatedFromExpression);
  // The first call adds VIEWNAME as the second key field. The second call finds no column left and
  // returns false, which is what ends a caller's loop.
  EXPECT_TRUE(filter->ExtendMultiFieldIndexCondition(c, *index));
  EXPECT_FALSE(filter->ExtendMultiFieldIndexCondition(c, *index));
  EXPECT_EQ(c.KeyFieldCount, 2);
  // The key buffer has the layout of a record, so the values stand at the fields' own offsets, 1
  // and 12.
  EXPECT_STREQ(reinterpret_cast<const char*>(c.KeyRecordBuffer + 1), "0000000001");
  EXPECT_STREQ(reinterpret_cast<const char*>(c.KeyRecordBuffer + 12), "Song B");
  ASSERT_EQ(c.ParentExpressions.size(), 2u);
  EXPECT_EQ(c.ParentExpressions[0], filter.get());

  // Start and end are the same condition, whose two nodes are the whole filter, so nothing remains
  // to evaluate.
  filter->RemoveExtractedNodes(conditions, 0, 0);
  EXPECT_TRUE(filter->IsEmpty());
  // The condition still lists the nodes taken out. Adding each one back restores both conjuncts,
  // and the filter selects record 2 again.
  for (TORVExprNode* node : c.ParentExpressionNodes) filter->AddNode(node);
  EXPECT_FALSE(filter->IsEmpty());
  EXPECT_EQ(cursor.Filter(*filter), "2");
}

// Five catalogue rows, two of them without a dealer code and two without a
// track number; the last row's track number is `lastTrack`.
void FiveSongs(TestCursor& cursor, std::optional<int> lastTrack) {
  RegisterExpressionServices();
  cursor.AddRecord("0000000000", "Song A", "", 3);
  cursor.AddRecord(nullptr, "Song B", "");
  cursor.AddRecord("0000000001", "Song C", "", -2);
  cursor.AddRecord(nullptr, "Song D", "", 7);
  // Without a value, rows 2 and 5 have a null track number; with one, only row 2 has. The minimum
  // counts passed to ExpectDirectTestAgrees depend on this.
  if (lastTrack)
    cursor.AddRecord("0000000002", "Song E", "", *lastTrack);
  else
    cursor.AddRecord("0000000002", "Song E", "");
}

// The filter `text` has a direct record test that settles at least
// `settledAtLeast` of the cursor's records, each as the expression answers.
void ExpectDirectTestAgrees(TestCursor& cursor, const char* text, int settledAtLeast) {
  std::unique_ptr<TORVBaseExpression> filter = CreateExpression();
  filter->ParseForFilter(&cursor, text, {});
  const TORVRecordTest test = filter->GetRecordTest();
  // ASSERT_TRUE leaves only this helper, so the caller's loop still tries its remaining filters.
  ASSERT_TRUE(test) << text;
  int settled = 0;
  for (size_t i = 0; i < cursor.Records().size(); ++i) {
    const std::uint8_t* record = cursor.Records()[i].data();
    const TORVRecordTestResult r = test.Test(test.Context, record);
    // Unknown hands the record over to the expression, so there is no answer to compare.
    if (r == TORVRecordTestResult::Unknown) continue;
    ++settled;
    filter->AssignCursorBuffer(record, false);
    EXPECT_EQ(r == TORVRecordTestResult::Yes, filter->GetResult()) << text << ", record " << i + 1;
  }
  // Without this minimum, a test that answered Unknown for every record would pass.
  EXPECT_GE(settled, settledAtLeast) << text;
}

TEST(ORVExpressionsCursorTest, ADirectRecordTestAnswersNullsAsTheFilterDoes) {
  // Comparisons with a text or integer field that may be null, or with a
  // null: the direct test settles every record itself, as the filter's
  // expression answers it (a null text field against a text constant
  // sorts below it; an integer comparison with a null field is false).
  TestCursor cursor;
  FiveSongs(cursor, std::nullopt);
  // The track numbers are 3, null, -2, 7 and null. In "NOT (TRACKNO < 0)" the inner comparison is
  // false for a null, so the negation accepts rows 2 and 5 as well as 1 and 4.
  const char* filters[] = {
      "DEALCODE = '0000000000'",
      "DEALCODE <> '0000000000'",
      "NOT (DEALCODE = '0000000001')",
      "TRACKNO > 0",
      "TRACKNO <> 3",
      "5 > TRACKNO",
      "NOT (TRACKNO < 0) OR DEALCODE = '0000000001'",
      "TRACKNO <= 3 AND VIEWNAME <> 'Song A'",
      "TRACKNO > NULL",
      "TRACKNO <> NULL",
  };
  for (const char* text : filters) ExpectDirectTestAgrees(cursor, text, 5);
}

TEST(ORVExpressionsCursorTest, ADirectRecordTestOfAnIntegerListAnswersAsTheFilterDoes) {
  // An integer field IN or NOT IN a list of whole numbers, alone or beside
  // comparisons, is settled on the record's integer as the expression
  // answers it; a null field is left to the expression. A list with a
  // null or a value of another type has no direct test.
  TestCursor cursor;
  // The last track number is a real 0. Row 2 holds zero bytes in the same place but has its null
  // flag set, so lists containing 0 show whether the flag is looked at.
  FiveSongs(cursor, 0);
  const char* filters[] = {
      "TRACKNO IN (3, 7)",
      "TRACKNO IN (-2)",
      "TRACKNO NOT IN (3, -2, 100)",
      "NOT (TRACKNO IN (7, 0))",
      "TRACKNO IN (3, 7, 0) AND DEALCODE <> '0000000002'",
      "TRACKNO IN (1) OR TRACKNO IN (-2, 9)",
  };
  // Four of the five rows have a track number; row 2 may stay Unknown.
  for (const char* text : filters) ExpectDirectTestAgrees(cursor, text, 4);
  for (const char* text : {"TRACKNO IN (3, NULL)", "TRACKNO IN (3, 2.5)", "TRACKNO IN ('3')"}) {
    std::unique_ptr<TORVBaseExpression> filter = CreateExpression();
    filter->ParseForFilter(&cursor, text, {});
    EXPECT_FALSE(filter->GetRecordTest()) << text;
  }
}

}  // namespace
