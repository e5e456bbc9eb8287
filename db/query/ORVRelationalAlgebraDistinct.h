// The rows a DISTINCT result has taken, kept in memory in place of a unique
// index on the result table: each row is judged by the values its distinct
// columns store, as the index would judge them, without an index entry
// written per row.
//
// Owned by the operator that materialises the result, for that one fill;
// one thread. Errors of reading a taken record back propagate (10127,
// 10129, 10130).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"

class TORVTable;
class TORVTemporaryRecordManager;

namespace query {

class DistinctRecords {
 public:
  // Whether columns of this type are judged here: their stored bytes, made
  // canonical, are equal exactly when the index finds the values equal
  // (texts case-sensitively, code point for code point).
  static bool Judges(TORVBaseFieldType type);
  // The bytes of row images kept in memory; rows taken beyond them are
  // read back from the table when a hash matches (the result's database
  // tells; TORVDatabase::DistinctKeptBytes).
  std::size_t KeptBytes = std::size_t{32} << 20;

  // Takes the distinct columns (names, ';' between them) of the open result
  // `table`, room made for `expectedRows` rows taken (a hint). 10312 when
  // a column is missing or of a type not judged here (the caller asked
  // Judges of each column's type first).
  void Start(TORVTable& table, const std::string& fields, std::int64_t expectedRows);
  // True when `record` (a record buffer of the table) equals a row taken.
  bool Contains(const std::uint8_t* record);
  // Takes the row Contains judged last, now stored as the table's last
  // record.
  void TakeLast();

 private:
  struct Column {
    std::int32_t FieldNo, Offset, Size;
    TORVBaseFieldType Type;
  };
  // A row taken: its hash, and where its image is (its address among the
  // kept images), or kStoredFlag | its record number when only the table
  // holds it.
  struct Row {
    std::uint64_t Hash;
    std::uint64_t Where;
  };
  static constexpr std::uint64_t kStoredFlag = std::uint64_t{1} << 63;

  void MakeImage(const std::uint8_t* record, std::vector<std::uint8_t>& image) const;
  bool SameAsImage(const Row& row);
  // The slots for `rows` rows at most half full, filled from FRows.
  void Resize(size_t rows);
  const std::uint8_t* Keep();

  std::vector<Column> FColumns;
  TORVTemporaryRecordManager* FRecords = nullptr;
  std::vector<std::uint8_t> FImage;  // of the row judged last
  std::uint64_t FHash = 0;
  std::vector<Row> FRows;
  // Open addressing over FRows: a row's number + 1, 0 where free.
  std::vector<std::uint32_t> FSlots;
  // Images of rows taken, each its 4-byte length and its bytes, in blocks
  // that never move, up to a bound; later rows are read back from the
  // table when a hash matches.
  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
  size_t FBlockSize = 0, FBlockUsed = 0, FKeptBytes = 0;
  // A row taken is only in the table (counted once a fill).
  bool FReadingBack = false;
  std::vector<std::uint8_t> FRecord, FOther;
};

}  // namespace query
