// TClientDataSet: a dataset that keeps its records in memory, made from its
// field definitions (CreateDataSet) or loaded from an XML data packet.
//
// Records: RecordCount and RecNo count the records that pass the filter and
// the master range, in the current index order; RecNo is -1 while a record
// is being inserted. Bookmarks name a record, not a position: they stay
// valid while other records are added, changed or deleted.
//
// Order: IndexFieldNames ("A;B") or IndexName (a TIndexDef of IndexDefs,
// with ixDescending and ixCaseInsensitive) sorts the records; without them
// records keep the order in which they were added (an Insert goes before the
// current record).
//
// Filter: Filter holds an expression of ClientFilter.h; a bad one raises
// when the filter is switched on (or when opening with Filtered set). The
// OnFilterRecord handler is asked as well.
//
// Master and detail: with MasterSource and MasterFields set, only records
// whose first IndexFieldNames fields equal the master's MasterFields show.
//
// XML data packet (LoadFromFile, SaveToFile, XMLData): UTF-8, written
// indented with two blanks:
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0">
//     <METADATA>
//       <FIELDS>
//         <FIELD attrname="NAME" fieldtype="string" WIDTH="1024" />
//         <FIELD attrname="INDEX" fieldtype="i4" />
//         <FIELD attrname="PATH" fieldtype="boolean" />
//       </FIELDS>
//       <PARAMS />
//     </METADATA>
//     <ROWDATA>
//       <ROW NAME="C:/x.mp3" INDEX="3" PATH="FALSE" />
//     </ROWDATA>
//   </DATAPACKET>
// One ROW per record, in the dataset's natural order; a null value has no
// attribute (a row with every value null is still a row). Field types:
// ftString "string" with WIDTH in bytes; ftSmallint "i2", ftInteger and
// ftAutoInc "i4", ftLargeint "i8", ftWord "ui2"; ftBoolean "boolean" with the
// values "TRUE" and "FALSE". Other field types cannot be saved.
// Saving refuses text that XML cannot carry (invalid UTF-8, control
// characters other than tab, line feed and carriage return); line breaks and
// tabs in values are written as character references, so they come back as
// they were. Loading refuses a document type definition and expands no
// entity other than XML's own five and character references, takes files up
// to MaxPacketSize bytes, and requires the packet's fields to equal the
// dataset's field definitions (names ignoring case, types, widths); a value
// too long for its field or not of its type is refused, not cut.
//
// Ownership: the dataset owns its records. Threads: one thread.
// Failure: EDatabaseError ("Name: ..."); a failed load leaves the dataset
// open and empty, a failed save leaves the old file as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"

namespace data {
class FilterExpression;
}

class TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(TComponent* owner = nullptr);
  ~TClientDataSet() override;

  // Creates an empty dataset from FieldDefs (or, without them, from the
  // persistent data fields) and opens it.
  void CreateDataSet();
  // Removes every record (the dataset stays open).
  void EmptyDataSet();

  TIndexDefs& IndexDefs() { return indexDefs_; }
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& names);

  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names);
  TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }

  bool ReadOnly = false;

  void SetFiltered(bool value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // XML data packet (see above).
  static constexpr std::int64_t MaxPacketSize = 256ll * 1024 * 1024;
  std::string XMLData();
  void SetXMLData(const std::string& xml);
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);

  bool GetFieldData(const TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  TRecordBuffer GetActiveRecordBuffer() const override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursorOpen_; }
  void InternalInitFieldDefs() override {}
  void InternalFirst() override { cur_ = -1; }
  void InternalLast() override { cur_ = static_cast<std::int64_t>(view_.size()); }
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  int GetRecordSize() const override { return recordSize_; }
  void InternalPost() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() const override { return !ReadOnly; }
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoImpl(int value) override;
  void SetFilterData(const std::string& text, TFilterOptions options) override;
  bool GetIsIndexField(const TField* field) const override;
  bool FindRecord(bool restart, bool goForward) override;
  bool ReadRecordAt(int recNo, TRecordBuffer buffer) override;

 private:
  struct Row {
    std::uint64_t id;
    std::int64_t viewPos = -1;  // index in view_, -1 when hidden
    std::string data;           // encoded values (see EncodeRow)
  };
  struct BufferInfo {
    std::uint64_t id;
    std::int32_t flag;
  };
  struct SortKey {
    int def;
    bool descending;
    bool caseInsensitive;
  };

  void CheckDefsSupported() const;
  void ComputeLayout();
  std::string EncodeRow(const std::uint8_t* buffer) const;
  void DecodeRow(const Row& row, TRecordBuffer buffer) const;
  // The value bytes of field `def` in an encoded row; false when null.
  bool FieldBytes(const Row& row, int def, const std::uint8_t*& bytes, std::size_t& length) const;
  BufferInfo& Info(TRecordBuffer buffer) const;
  Row* RowById(std::uint64_t id) const;
  bool Visible(Row& row);
  void RebuildView();
  void RenumberFrom(std::size_t pos);
  void PlaceInView(Row& row, std::int64_t hint);
  void RemoveFromView(Row& row);
  bool RowLess(const Row& a, const Row& b) const;
  int CompareFieldValues(const Row& a, const Row& b, const SortKey& key) const;
  void ApplyChange(bool keepCurrent);
  std::int64_t FindRow(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  void MasterChanged();
  void ClearRows();
  void LoadPacket(const std::string& xml);

  std::vector<int> fieldOffset_;  // per definition: null byte, then the native value
  int recordSize_ = 0;            // data area
  int infoOffset_ = 0;            // BufferInfo, 8-byte aligned
  int bufferSize_ = 0;            // data, calculated area, BufferInfo
  bool cursorOpen_ = false;
  bool hasData_ = false;
  std::unordered_map<std::uint64_t, std::unique_ptr<Row>> rows_;
  std::vector<Row*> order_;  // natural order
  std::vector<Row*> view_;   // visible, in index order
  std::int64_t cur_ = -1;    // -1 before the first, view_.size() after the last
  std::uint64_t nextId_ = 1;
  TRecordBuffer filterBuffer_ = nullptr;
  std::unique_ptr<data::FilterExpression> filterExpr_;
  std::vector<SortKey> sortKeys_;
  TIndexDefs indexDefs_;
  std::string indexName_;
  std::string indexFieldNames_;
  TMasterDataLink masterLink_;
};
