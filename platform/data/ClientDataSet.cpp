/*
 * Keeps a table in memory and serves it to the TDataSet machinery. Rows are stored encoded in
 * rows_, which owns them by id; order_ holds their natural sequence, and view_ holds those that
 * pass the filter and master range, in sort order, with viewPos as the way back from row to
 * position. Reading moves cur_ over view_ and decodes a row into a fixed-layout record buffer;
 * posting encodes the buffer again and puts the row in its place. A change of filter, index or
 * master rebuilds view_. The layout must be computed before a buffer is allocated, and hasData_
 * must be set before opening.
 */
#include "platform/data/ClientDataSet.h"
#include "platform/rtl/ByteOrder.h"

#include <algorithm>
#include <cstring>

#include "platform/data/ClientFilter.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

using namespace data;

namespace {

// These types share one encoding, a length and narrow text. ftWideString is left out because its
// length counts bytes of two-byte units, so callers test for it separately.
bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftGuid; }

// Encoded rows: per field definition one flag byte (0 null, 1 value), then
// for string types a 32-bit length and the UTF-8 bytes (no terminator), for
// wide strings a 32-bit length in bytes and the UTF-16 units, for every
// other type the native value of Fields.h.
std::uint32_t LoadU32(const char* p) { return rtl::LoadLE<std::uint32_t>(p); }

// The common prefix decides first; if it is equal, the shorter value sorts first, so 01 02 comes
// before 01 02 00.
int CompareBytes(const std::uint8_t* a, size_t na, const std::uint8_t* b, size_t nb) {
  int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner), indexDefs_(this), masterLink_(this) {
  // Enabling, moving and disabling the master end in the same rebuild. Visible looks at the link's
  // current state, so a disabled master simply drops the range test.
  masterLink_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  masterLink_.OnMasterDisable = [this](TObject*) { MasterChanged(); };
}

TClientDataSet::~TClientDataSet() {
  // Closing must happen in this destructor: once the base destructor runs, virtual calls no longer
  // reach this class's InternalClose and FreeRecordBuffer.
  CloseForDestruction();
  masterLink_.SetDataSource(nullptr);
}

// --- Creating, opening, closing -----------------------------------------------

void TClientDataSet::CheckDefsSupported() const {
  // Runs before ComputeLayout on every open, so the offsets can be added up from sizes known to be
  // positive.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    int size = NativeDataSize(def.DataType, def.Size);
    if (size <= 0)
      DatabaseErrorFmt("Field type %s of field '%s' is not supported by the client dataset",
                       {FieldTypeName(def.DataType), def.Name}, this);
    if ((IsStringType(def.DataType) || def.DataType == ftWideString) && def.Size <= 0)
      DatabaseErrorFmt("Field '%s' needs a size", {def.Name}, this);
  }
}

// Existing field definitions win; only when there are none are they derived from the data fields,
// leaving out calculated and other kinds. Rows from an earlier table are dropped, and hasData_ is
// set before Open because InternalOpen refuses to run without it.
void TClientDataSet::CreateDataSet() {
  CheckInactive();
  if (FieldDefs().Count() == 0) {
    for (TField* f : Fields())
      if (f->FieldKind() == fkData) {
        TFieldDef& def = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
        def.ReadOnly = f->ReadOnly;
      }
  }
  if (FieldDefs().Count() == 0) DatabaseError(SNoFieldDefs, this);
  CheckDefsSupported();
  ClearRows();
  hasData_ = true;
  Open();
}

// order_ and view_ hold plain pointers to rows owned by rows_, so the three must be emptied
// together. nextId_ keeps counting, so a bookmark from before does not match a row posted later.
void TClientDataSet::ClearRows() {
  rows_.clear();
  order_.clear();
  view_.clear();
  cur_ = -1;
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  CheckBrowseMode();
  ClearRows();
  Resync(0);
}

// Each field takes a slot of one flag byte plus its native value, packed without padding. Values
// of 4 and 8 bytes get offsets 0 and 5 and a recordSize_ of 5 + 9 = 14. Values can therefore be
// unaligned and have to be copied with memcpy, not read through a typed pointer.
void TClientDataSet::ComputeLayout() {
  fieldOffset_.clear();
  int offset = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    fieldOffset_.push_back(offset);
    offset += 1 + NativeDataSize(def.DataType, def.Size);
  }
  recordSize_ = offset;
}

void TClientDataSet::InternalOpen() {
  if (!hasData_) DatabaseError("Missing data provider or data packet", this);
  CheckDefsSupported();
  ComputeLayout();
  if (Fields().Count() == 0) CreateFields();
  BindFields(true);
  // The buffer's own bookkeeping sits aligned after the data and calculated area.
  infoOffset_ = (recordSize_ + CalcFieldsSize() + 7) / 8 * 8;
  // With 14 data bytes and 3 calculated bytes, infoOffset_ is (14 + 3 + 7) / 8 * 8 = 24. The
  // rounding matters because Info reads the 64-bit id in place through a BufferInfo reference.
  bufferSize_ = infoOffset_ + static_cast<int>(sizeof(BufferInfo));
  SetBookmarkSize(sizeof(std::uint64_t));
  // Needs bufferSize_ from above and must exist before RebuildView, since Visible decodes each
  // candidate row into it.
  filterBuffer_ = AllocRecordBuffer();
  cursorOpen_ = true;
  filterExpr_.reset();
  // The text is parsed after the fields are bound and before RebuildView, which evaluates the
  // expression for each row.
  if (Filtered()) filterExpr_ = ParseFilter(Filter(), *this, FilterOptions());
  RebuildView();
  // The cursor starts before the first record, so the first gmNext delivers position 0.
  cur_ = -1;
}

// Drops only what belongs to the open state. rows_, order_ and hasData_ stay, so the dataset can
// be opened again with the same records.
void TClientDataSet::InternalClose() {
  cursorOpen_ = false;
  filterExpr_.reset();
  sortKeys_.clear();
  if (filterBuffer_) FreeRecordBuffer(filterBuffer_);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  view_.clear();
  // view_ is empty now, so no row may still claim a position in it; RowById callers take viewPos
  // >= 0 as proof that the row is visible.
  for (Row* r : order_) r->viewPos = -1;
}

// The zero fill makes a new buffer read as a record of nulls, because a zero flag byte means null.
// The caller owns the buffer and returns it through FreeRecordBuffer.
TRecordBuffer TClientDataSet::AllocRecordBuffer() {
  auto* buffer = new std::uint8_t[static_cast<size_t>(bufferSize_)];
  std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
  return buffer;
}

void TClientDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// This redirection is what lets Visible, FindRow and FindRecord test a row through ordinary field
// access: they decode it into filterBuffer_ and switch to dsFilter, and the active record stays
// untouched. A peek buffer, when set, takes precedence.
TRecordBuffer TClientDataSet::GetActiveRecordBuffer() const {
  if (State() == dsFilter && !PeekBuffer()) return filterBuffer_;
  return TDataSet::GetActiveRecordBuffer();
}

// --- Records and buffers --------------------------------------------------------

TClientDataSet::BufferInfo& TClientDataSet::Info(TRecordBuffer buffer) const {
  // Valid only for buffers laid out by the current open, since infoOffset_ depends on the field
  // definitions and the calculated area.
  return *reinterpret_cast<BufferInfo*>(buffer + infoOffset_);
}

// Only data fields are stored; calculated values and BufferInfo stay behind in the buffer. Text
// shrinks to its real length, so a string field holding "abc" takes 1 + 4 + 3 = 8 bytes and a null
// field takes 1.
std::string TClientDataSet::EncodeRow(const std::uint8_t* buffer) const {
  std::string out;
  const auto& defs = const_cast<TClientDataSet*>(this)->FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs[i];
    const std::uint8_t* slot = buffer + fieldOffset_[static_cast<size_t>(i)];
    out += static_cast<char>(slot[0]);
    if (slot[0] == 0) continue;
    const char* value = reinterpret_cast<const char*>(slot + 1);
    if (IsStringType(def.DataType)) {
      // The limit leaves out the slot's last byte, which is reserved for the terminator, so the
      // scan stays inside the slot even when the text fills it.
      std::uint32_t n = static_cast<std::uint32_t>(strnlen(value, static_cast<size_t>(NativeDataSize(def.DataType, def.Size) - 1)));
      out.append(reinterpret_cast<const char*>(&n), 4);
      out.append(value, n);
    } else if (def.DataType == ftWideString) {
      // Counts two-byte units up to a zero unit or the field's size, then doubles the count to get
      // bytes: "ab" gives 2 units and a stored length of 4.
      std::uint32_t n = 0;
      while (static_cast<int>(n) < def.Size && (value[2 * n] != 0 || value[2 * n + 1] != 0)) ++n;
      n *= 2;
      out.append(reinterpret_cast<const char*>(&n), 4);
      out.append(value, n);
    } else {
      out.append(value, static_cast<size_t>(NativeDataSize(def.DataType, def.Size)));
    }
  }
  return out;
}

// Reverses EncodeRow and depends on the same definitions in the same order. The calculated area is
// not touched, so callers that need it run GetCalcFields afterwards. For a null field only the
// flag byte is written; the old value bytes remain behind it.
void TClientDataSet::DecodeRow(const Row& row, TRecordBuffer buffer) const {
  const auto& defs = const_cast<TClientDataSet*>(this)->FieldDefs();
  const char* p = row.data.data();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs[i];
    std::uint8_t* slot = buffer + fieldOffset_[static_cast<size_t>(i)];
    slot[0] = static_cast<std::uint8_t>(*p++);
    if (slot[0] == 0) continue;
    if (IsStringType(def.DataType) || def.DataType == ftWideString) {
      std::uint32_t n = LoadU32(p);
      p += 4;
      std::memcpy(slot + 1, p, n);
      // The stored length excludes the terminator, so it is put back here: one zero byte for
      // narrow text, two for UTF-16.
      slot[1 + n] = 0;
      if (def.DataType == ftWideString) slot[2 + n] = 0;
      p += n;
    } else {
      size_t n = static_cast<size_t>(NativeDataSize(def.DataType, def.Size));
      std::memcpy(slot + 1, p, n);
      p += n;
    }
  }
  // The id ties the buffer to its row. Posting, deleting, bookmarks and GetRecNo find the row
  // through it and not through cur_.
  BufferInfo& info = Info(buffer);
  info.id = row.id;
  info.flag = bfCurrent;
}

// Encoded rows have no offset table, so the fields before defIndex must be walked over. The index
// must be valid, because reaching it is the only way out of the loop. The result points into
// row.data and lasts only until that string is replaced; for a null the length is 0.
bool TClientDataSet::FieldBytes(const Row& row, int defIndex, const std::uint8_t*& bytes, size_t& length) const {
  const auto& defs = const_cast<TClientDataSet*>(this)->FieldDefs();
  const char* p = row.data.data();
  for (int i = 0;; ++i) {
    const TFieldDef& def = defs[i];
    bool has = *p++ != 0;
    size_t n = 0;
    if (has) {
      if (IsStringType(def.DataType) || def.DataType == ftWideString) {
        n = LoadU32(p);
        p += 4;
      } else {
        n = static_cast<size_t>(NativeDataSize(def.DataType, def.Size));
      }
    }
    if (i == defIndex) {
      bytes = reinterpret_cast<const std::uint8_t*>(p);
      length = n;
      return has;
    }
    p += n;
  }
}

TClientDataSet::Row* TClientDataSet::RowById(std::uint64_t id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.get();
}

// cur_ runs from -1, before the first row, to size, after the last. Hitting an end parks it there,
// so the opposite step returns the outermost row: with 3 rows and cur_ at 2, gmNext sets 3 and
// reports grEOF, and gmPrior then delivers 2.
TGetResult TClientDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  auto size = static_cast<std::int64_t>(view_.size());
  switch (mode) {
    case gmCurrent:
      if (cur_ < 0) return grBOF;
      if (cur_ >= size) return grEOF;
      break;
    case gmNext:
      if (cur_ + 1 >= size) {
        cur_ = size;
        return grEOF;
      }
      ++cur_;
      break;
    case gmPrior:
      // The view may have shrunk since cur_ was set; pulling it back to size makes the step below
      // land on the last row.
      if (cur_ > size) cur_ = size;
      if (cur_ <= 0) {
        cur_ = -1;
        return grBOF;
      }
      --cur_;
      break;
  }
  DecodeRow(*view_[static_cast<size_t>(cur_)], buffer);
  GetCalcFields(buffer);
  return grOK;
}

// Takes a position counted from 1 and leaves cur_ alone, so reading this way does not disturb
// navigation. Calculated fields are not filled in.
bool TClientDataSet::ReadRecordAt(int recNo, TRecordBuffer buffer) {
  if (recNo < 1 || recNo > static_cast<int>(view_.size())) return false;
  DecodeRow(*view_[static_cast<size_t>(recNo - 1)], buffer);
  return true;
}

void TClientDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
}

void TClientDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

TBookmarkFlag TClientDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(Info(buffer).flag);
}
void TClientDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { Info(buffer).flag = flag; }
// A bookmark is the row's id, not its position, so it still finds the row after sorting, filtering
// or edits have moved it.
void TClientDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  std::memcpy(data, &Info(buffer).id, sizeof(std::uint64_t));
}
void TClientDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  std::memcpy(&Info(buffer).id, data, sizeof(std::uint64_t));
}

void TClientDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const BufferInfo& info = Info(buffer);
  switch (info.flag) {
    case bfBOF:
      cur_ = -1;
      break;
    case bfEOF:
      cur_ = static_cast<std::int64_t>(view_.size());
      break;
    default: {
      Row* row = RowById(info.id);
      // A row that is gone or hidden has no position to go to. cur_ then stays as it was, except
      // for an inserted buffer, which goes to the end.
      if (row && row->viewPos >= 0) cur_ = row->viewPos;
      else if (info.flag == bfInserted) cur_ = static_cast<std::int64_t>(view_.size());
    }
  }
}

void TClientDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  std::uint64_t id;
  std::memcpy(&id, bookmark, sizeof id);
  Row* row = RowById(id);
  // A record that is gone or hidden leaves no current record: Resync reports it.
  cur_ = row && row->viewPos >= 0 ? row->viewPos : -1;
}

// A row hidden by the filter or range counts as invalid although it still exists. ApplyChange
// relies on this to fall back to the first record.
bool TClientDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != sizeof(std::uint64_t)) return false;
  std::uint64_t id;
  std::memcpy(&id, bookmark.data(), sizeof id);
  Row* row = RowById(id);
  return row && row->viewPos >= 0;
}

// Orders bookmarks by their present place in the view. Missing and hidden rows count as -1 and
// sort before visible ones; the ids break that tie, so only equal ids compare as 0.
int TClientDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.size() != sizeof(std::uint64_t) || b.size() != sizeof(std::uint64_t)) return TDataSet::CompareBookmarks(a, b);
  std::uint64_t ia, ib;
  std::memcpy(&ia, a.data(), sizeof ia);
  std::memcpy(&ib, b.data(), sizeof ib);
  Row* ra = RowById(ia);
  Row* rb = RowById(ib);
  std::int64_t pa = ra ? ra->viewPos : -1, pb = rb ? rb->viewPos : -1;
  if (pa != pb) return pa < pb ? -1 : 1;
  return ia < ib ? -1 : ia > ib ? 1 : 0;
}

// --- Field values -------------------------------------------------------------------

bool TClientDataSet::GetFieldData(const TField* field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  // FieldNo counts from 1 and fieldOffset_ from 0. Fields of other kinds live in the area that
  // starts at recordSize_.
  if (field->FieldKind() == fkData)
    return ReadSlot(record + fieldOffset_[static_cast<size_t>(field->FieldNo() - 1)], buffer,
                    static_cast<size_t>(field->DataSize()));
  return GetCalcFieldData(field, record + recordSize_, buffer);
}

void TClientDataSet::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) DatabaseError(SNotEditing, this);
  if (field->FieldKind() == fkData) {
    WriteSlot(record + fieldOffset_[static_cast<size_t>(field->FieldNo() - 1)], buffer,
              static_cast<size_t>(field->DataSize()));
  } else {
    SetCalcFieldData(field, record + recordSize_, buffer);
  }
  // Writes made while calculating or filtering are a by-product of reading a record, so they send
  // no change event.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsInternalCalc)
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

// --- The view: filter, range and order ---------------------------------------------

bool TClientDataSet::Visible(Row& row) {
  // A row is shown when it passes the master range, the filter expression and the filter handler,
  // tested in that order until one rejects it. If none applies, the row is accepted without the
  // cost of decoding it.
  bool range = !masterLink_.Fields().empty() && masterLink_.Active();
  if (!range && !(Filtered() && (filterExpr_ || OnFilterRecord()))) return true;
  DecodeRow(row, filterBuffer_);
  TDataSetState old = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (range) {
      // Master and detail fields pair up by position. With index fields A and B and a single
      // master field, only A is compared; master fields beyond the list are ignored. A null on
      // either side rejects the row.
      std::vector<std::string> detail = SplitFieldNames(indexFieldNames_);
      const auto& master = masterLink_.Fields();
      for (size_t i = 0; i < master.size() && accept; ++i) {
        if (i >= detail.size()) break;
        Variant mv = master[i]->GetValue();
        Variant dv = FieldByName(detail[i])->GetValue();
        accept = !mv.IsNull() && !dv.IsNull() && VarCompareValue(mv, dv) == vrEqual;
      }
    }
    if (accept && Filtered() && filterExpr_) accept = filterExpr_->Evaluate();
    if (accept && Filtered() && OnFilterRecord()) OnFilterRecord()(this, accept);
  } catch (...) {
    // Without this the dataset would stay in dsFilter after an exception and go on reading
    // filterBuffer_ as its active record.
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

// Returns a negative, zero or positive number, before any descending flag is applied. Two nulls
// are equal.
int TClientDataSet::CompareFieldValues(const Row& a, const Row& b, const SortKey& key) const {
  const std::uint8_t *pa, *pb;
  size_t na, nb;
  bool ha = FieldBytes(a, key.def, pa, na), hb = FieldBytes(b, key.def, pb, nb);
  if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);  // null first
  TFieldType type = const_cast<TClientDataSet*>(this)->FieldDefs()[key.def].DataType;
  if (IsStringType(type)) {
    std::string_view sa(reinterpret_cast<const char*>(pa), na), sb(reinterpret_cast<const char*>(pb), nb);
    return key.caseInsensitive ? AnsiCompareText(sa, sb) : AnsiCompareStr(sa, sb);
  }
  if (type == ftWideString) return CompareBytes(pa, na, pb, nb);
  auto num = [&](const std::uint8_t* p) -> double {
    switch (type) {
      case ftSmallint: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
      case ftBoolean: { std::int16_t v; std::memcpy(&v, p, 2); return v != 0 ? 1 : 0; }  // false first
      case ftWord: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
      case ftInteger: case ftAutoInc: case ftDate: case ftTime: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
      case ftLargeint: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
      case ftFloat: case ftCurrency: case ftDateTime: case ftBCD: { double v; std::memcpy(&v, p, 8); return v; }
      default: return 0;
    }
  };
  if (type == ftTimeStamp || type == ftBytes || type == ftVarBytes) return CompareBytes(pa, na, pb, nb);
  // Compared as integers because a double is exact only up to 2^53: 9007199254740992 and
  // 9007199254740993 would come out equal.
  if (type == ftLargeint) {
    std::int64_t x, y;
    std::memcpy(&x, pa, 8);
    std::memcpy(&y, pb, 8);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = num(pa), y = num(pb);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The first key that differs decides, and a descending key reverses the result, which also moves
// its nulls to the end. Full ties give false, as stable_sort and upper_bound require of a strict
// ordering.
bool TClientDataSet::RowLess(const Row& a, const Row& b) const {
  for (const SortKey& key : sortKeys_) {
    int c = CompareFieldValues(a, b, key);
    if (c != 0) return key.descending ? c > 0 : c < 0;
  }
  return false;
}

// Must follow every insertion into or removal from view_, starting at the changed position; rows
// before it keep their numbers.
void TClientDataSet::RenumberFrom(size_t pos) {
  for (size_t i = pos; i < view_.size(); ++i) view_[i]->viewPos = static_cast<std::int64_t>(i);
}

void TClientDataSet::RebuildView() {
  sortKeys_.clear();
  std::string fields = indexFieldNames_;
  TIndexOptions options = 0;
  std::string descFields, caseInsFields;
  // A list of field names takes precedence; the named index is consulted only when that list is
  // empty.
  if (fields.empty() && !indexName_.empty()) {
    TIndexDef* def = indexDefs_.Find(indexName_);
    fields = def->Fields;
    options = def->Options;
    descFields = def->DescFields;
    caseInsFields = def->CaseInsFields;
  }
  std::vector<std::string> desc = SplitFieldNames(descFields), ci = SplitFieldNames(caseInsFields);
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameText(n, name); });
  };
  for (const std::string& name : SplitFieldNames(fields)) {
    int def = FieldDefs().IndexOf(name);
    if (def < 0) DatabaseErrorFmt(SIndexFieldMissing, {name}, this);
    // A key is descending if the whole index is or if its name is listed. Fields A and B with B in
    // DescFields sort A upwards and B downwards.
    sortKeys_.push_back({def, (options & ixDescending) != 0 || listed(desc, name),
                         (options & ixCaseInsensitive) != 0 || listed(ci, name)});
  }
  // Cleared for every row first, because RenumberFrom reaches only the visible ones and a hidden
  // row would otherwise keep its old position.
  for (Row* r : order_) r->viewPos = -1;
  view_.clear();
  for (Row* r : order_)
    if (Visible(*r)) view_.push_back(r);
  // Rows were collected in natural order and the sort is stable, so rows with equal keys keep that
  // order.
  if (!sortKeys_.empty())
    std::stable_sort(view_.begin(), view_.end(), [this](const Row* a, const Row* b) { return RowLess(*a, *b); });
  RenumberFrom(0);
}

// The row must not be in the view yet. With sort keys it goes behind its equals and the hint is
// ignored; without them the hint is the position, and one out of range means the end. In a view of
// 5 rows, hint 2 moves positions 2 to 4 up to 3 to 5. A hidden row keeps viewPos -1.
void TClientDataSet::PlaceInView(Row& row, std::int64_t hint) {
  if (!Visible(row)) return;
  size_t pos;
  if (!sortKeys_.empty())
    pos = static_cast<size_t>(std::upper_bound(view_.begin(), view_.end(), &row,
                                               [this](const Row* a, const Row* b) { return RowLess(*a, *b); }) -
                              view_.begin());
  else
    pos = hint < 0 || hint > static_cast<std::int64_t>(view_.size()) ? view_.size() : static_cast<size_t>(hint);
  view_.insert(view_.begin() + static_cast<std::ptrdiff_t>(pos), &row);
  RenumberFrom(pos);
}

void TClientDataSet::RemoveFromView(Row& row) {
  if (row.viewPos < 0) return;
  auto pos = static_cast<size_t>(row.viewPos);
  view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(pos));
  row.viewPos = -1;
  RenumberFrom(pos);
}

// Rebuilds the view after a filter, order or range change, then shows the
// first record (or, with keepCurrent, the same record when it still shows).
void TClientDataSet::ApplyChange(bool keepCurrent) {
  CheckBrowseMode();
  // Taken before the rebuild, while the current record can still be identified; being an id, it
  // survives the new order.
  TBookmark current = keepCurrent ? GetBookmark() : TBookmark{};
  RebuildView();
  if (keepCurrent && BookmarkValid(current)) {
    InternalGotoBookmark(current.data());
    Resync(rmCenter);
  } else {
    First();
  }
}

// --- Editing ---------------------------------------------------------------------------

void TClientDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  BufferInfo info = Info(buffer);
  if (State() == dsEdit) {
    Row* row = RowById(info.id);
    if (!row) DatabaseError(SRecordChanged, this);
    std::int64_t pos = row->viewPos;
    // An edit replaces only the data. The Row object and its id stay, so pointers in order_ and
    // existing bookmarks remain good.
    row->data = EncodeRow(buffer);
    // Without sort keys, filter or master fields a changed value cannot move or hide the row, so
    // the view is left alone.
    if (!sortKeys_.empty() || Filtered() || !masterLink_.Fields().empty()) {
      RemoveFromView(*row);
      PlaceInView(*row, pos);
    }
    // If the edit hid the row, cur_ stays at its old position, where the next row has moved up.
    // For the last of 5 rows, pos 4 equals the new size and means after the end.
    cur_ = row->viewPos >= 0 ? row->viewPos : std::min<std::int64_t>(pos, static_cast<std::int64_t>(view_.size()));
    return;
  }
  auto row = std::make_unique<Row>();
  row->id = nextId_++;
  row->data = EncodeRow(buffer);
  // For a buffer flagged bfInserted, the id names the row to insert in front of; otherwise the new
  // row is appended.
  Row* before = info.flag == bfInserted ? RowById(info.id) : nullptr;
  std::int64_t hint = before && before->viewPos >= 0 ? before->viewPos : static_cast<std::int64_t>(view_.size());
  if (before)
    order_.insert(std::find(order_.begin(), order_.end(), before), row.get());
  else
    order_.push_back(row.get());
  // Moving the unique_ptr into rows_ does not move the Row itself, so this reference and the
  // pointer already in order_ stay valid.
  Row& added = *row;
  rows_.emplace(added.id, std::move(row));
  PlaceInView(added, hint);
  cur_ = added.viewPos >= 0 ? added.viewPos : hint;
}

// The pointers must leave view_ and order_ before rows_.erase destroys the row, and its position
// is read before RemoveFromView resets it.
void TClientDataSet::InternalDelete() {
  Row* row = RowById(Info(ActiveBuffer()).id);
  if (!row) DatabaseError(SRecordChanged, this);
  std::int64_t pos = row->viewPos;
  RemoveFromView(*row);
  order_.erase(std::find(order_.begin(), order_.end(), row));
  rows_.erase(row->id);
  // The following row has slid into pos: after deleting position 2, cur_ stands on what was 3.
  // After deleting the last row, cur_ equals the size, which is the end.
  cur_ = pos < 0 ? cur_ : pos;
}

// The records are already in memory, so a refresh only evaluates filter, range and order again.
void TClientDataSet::InternalRefresh() { RebuildView(); }

// --- Counting and positioning ----------------------------------------------------------

int TClientDataSet::GetRecordCount() const {
  return Active() ? static_cast<int>(view_.size()) : 0;
}

// Counts from 1, with -1 for no position. It goes through the id in the buffer because cur_ marks
// the last record fetched, which can differ from the active one.
int TClientDataSet::GetRecNo() const {
  if (!Active() || State() == dsInsert) return -1;
  TRecordBuffer buffer = State() == dsCalcFields ? CalcTarget() : ActiveBuffer();
  if (!buffer || IsEmpty()) return -1;
  Row* row = RowById(Info(buffer).id);
  return row && row->viewPos >= 0 ? static_cast<int>(row->viewPos) + 1 : -1;
}

void TClientDataSet::SetRecNoImpl(int value) {
  CheckBrowseMode();
  // An empty view must leave here, since clamp needs an upper bound that is not below 1. With 5
  // rows, 0 becomes 1 and 9 becomes 5.
  if (view_.empty()) return;
  value = std::clamp(value, 1, static_cast<int>(view_.size()));
  if (value == GetRecNo()) return;
  DoBeforeScroll();
  cur_ = value - 1;
  Resync(rmCenter);
  DoAfterScroll();
}

// --- Filters, order, master ------------------------------------------------------------

void TClientDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  // While closed or unfiltered the text is only stored; InternalOpen or SetFiltered parses it when
  // it is needed.
  if (!Active() || !Filtered()) {
    TDataSet::SetFilterData(text, options);
    return;
  }
  CheckBrowseMode();
  std::unique_ptr<FilterExpression> expr = ParseFilter(text, *this, options);  // a bad text keeps the old filter
  TDataSet::SetFilterData(text, options);
  filterExpr_ = std::move(expr);
  ApplyChange(false);
}

bool TClientDataSet::GetIsIndexField(const TField* field) const {
  if (field->FieldKind() != fkData) return false;
  for (const SortKey& key : sortKeys_)
    if (key.def == field->FieldNo() - 1) return true;
  return false;
}

void TClientDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  // Parsed before the property changes, so a text that fails to parse leaves the dataset
  // unfiltered.
  if (value) filterExpr_ = ParseFilter(Filter(), *this, FilterOptions());
  else filterExpr_.reset();
  TDataSet::SetFiltered(value);
  // Switching the filter on moves to the first match; switching it off can only add rows, so the
  // current record is kept.
  ApplyChange(!value);
}

void TClientDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  TDataSet::SetOnFilterRecord(handler);
  if (Active() && Filtered()) ApplyChange(false);
}

void TClientDataSet::SetIndexName(const std::string& name) {
  if (Active() && !name.empty()) indexDefs_.Find(name);
  indexName_ = name;
  // Field list and index name exclude each other. The list also supplies the detail side of the
  // master range, so clearing it leaves Visible nothing to compare with the master.
  indexFieldNames_.clear();
  if (Active()) ApplyChange(true);
}

void TClientDataSet::SetIndexFieldNames(const std::string& names) {
  indexFieldNames_ = names;
  if (!names.empty()) indexName_.clear();
  if (Active()) ApplyChange(true);
}

void TClientDataSet::SetMasterSource(TDataSource* source) { masterLink_.SetDataSource(source); }

void TClientDataSet::SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

void TClientDataSet::MasterChanged() {
  if (!Active() || State() == dsInactive) return;
  ApplyChange(false);
}

// --- Searching -------------------------------------------------------------------------

std::int64_t TClientDataSet::FindRow(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  // Scans the view from the top and returns a position or -1 without moving cur_. Hidden rows are
  // not found, and the sort order is not used.
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  struct Key {
    int def;
    TFieldType type;
    bool isNull;
    std::string text;  // strings
    Variant value;     // other types
  };
  bool ci = (options & loCaseInsensitive) != 0, partial = (options & loPartialKey) != 0;
  std::vector<Key> keys;
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    if (f->FieldKind() != fkData) DatabaseErrorFmt(SFieldAccessError, {f->DisplayName(), "key"}, this);
    // An array supplies one value per field, counted from its low bound. A single value belongs to
    // the first field, and the remaining fields must then be null to match.
    Variant v = keyValues.IsArray() ? keyValues.GetElement({VarArrayLowBound(keyValues, 1) + static_cast<int>(i)})
                                    : (i == 0 ? keyValues : Variant(Null));
    Key k{f->FieldNo() - 1, FieldDefs()[f->FieldNo() - 1].DataType, v.IsNull() || v.IsEmpty(), {}, v};
    if (!k.isNull && IsStringType(k.type)) k.text = VarToStr(v);
    keys.push_back(std::move(k));
  }
  for (size_t pos = 0; pos < view_.size(); ++pos) {
    const Row& row = *view_[pos];
    bool match = true;
    for (const Key& k : keys) {
      const std::uint8_t* bytes;
      size_t n;
      bool has = FieldBytes(row, k.def, bytes, n);
      if (k.isNull || !has) {
        match = k.isNull && !has;
      } else if (IsStringType(k.type)) {
        std::string_view value(reinterpret_cast<const char*>(bytes), n);
        if (!ci) {
          // A partial key must be a prefix: "Sm" matches "Smith", while "S" is too short to match
          // it.
          match = partial ? value.substr(0, std::min(n, k.text.size())) == k.text && n >= k.text.size()
                          : value == k.text;
        } else if (partial) {
          // Upper and lower case forms can differ in UTF-8 length, so both texts advance by whole
          // code points with separate indexes instead of comparing byte prefixes.
          size_t i = 0, j = 0;
          match = true;
          while (j < k.text.size() && match) {
            if (i >= value.size()) { match = false; break; }
            match = rtl::FoldCase(rtl::NextCodePoint(value, i)) == rtl::FoldCase(rtl::NextCodePoint(k.text, j));
          }
        } else {
          match = AnsiSameText(value, k.text);
        }
      } else {
        // Rare: compare through the field on a decoded record.
        DecodeRow(row, filterBuffer_);
        TDataSetState old = SetTempState(dsFilter);
        // The offset of k within keys is also its index in fields, since both were filled in step.
        Variant fv = FieldByName(fields[static_cast<size_t>(&k - keys.data())]->FieldName())->GetValue();
        RestoreState(old);
        try {
          match = VarCompareValue(fv, k.value) == vrEqual;
        } catch (const Exception&) {
          // Values that cannot be compared count as a mismatch, so the search goes on with the
          // next row.
          match = false;
        }
      }
      if (!match) break;
    }
    if (match) return static_cast<std::int64_t>(pos);
  }
  return -1;
}

// The search is finished before anything moves, so a miss leaves the cursor in place and fires no
// scroll events.
bool TClientDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::int64_t pos = FindRow(keyFields, keyValues, options);
  if (pos < 0) return false;
  DoBeforeScroll();
  cur_ = pos;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

// Reads the found row through a buffer of its own, so cursor and active record stay put and no
// scroll events fire. Options of 0 mean whole values and exact case.
Variant TClientDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                               const std::string& resultFields) {
  CheckBrowseMode();
  std::int64_t pos = FindRow(keyFields, keyValues, 0);
  if (pos < 0) return Null;
  TRecordBuffer scratch = AllocRecordBuffer();
  Variant result;
  try {
    DecodeRow(*view_[static_cast<size_t>(pos)], scratch);
    // Needed because resultFields may name calculated fields, which DecodeRow does not fill.
    GetCalcFields(scratch);
    ReadFieldsFrom(scratch, [&] { result = FieldValues(resultFields); });
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  return result;
}

// Searches with the filter text and handler whether or not Filtered is on, hence the expression
// parsed here instead of filterExpr_. With neither a condition nor a handler, the first row tried
// is accepted.
bool TClientDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  std::unique_ptr<FilterExpression> expr = ParseFilter(Filter(), *this, FilterOptions());
  auto size = static_cast<std::int64_t>(view_.size());
  // GetRecNo counts from 1: on record 3, at position 2, the search starts at 3 going forward and
  // at 1 going back. Without a current record the start is negative and the loop does not run.
  std::int64_t start = restart ? (goForward ? 0 : size - 1) : (GetRecNo() - 1 + (goForward ? 1 : -1));
  for (std::int64_t pos = start; pos >= 0 && pos < size; pos += goForward ? 1 : -1) {
    DecodeRow(*view_[static_cast<size_t>(pos)], filterBuffer_);
    TDataSetState old = SetTempState(dsFilter);
    bool accept = true;
    try {
      if (expr) accept = expr->Evaluate();
      if (accept && OnFilterRecord()) OnFilterRecord()(this, accept);
    } catch (...) {
      RestoreState(old);
      throw;
    }
    RestoreState(old);
    if (accept) {
      DoBeforeScroll();
      cur_ = pos;
      Resync(rmExact | rmCenter);
      DoAfterScroll();
      return true;
    }
  }
  return false;
}
