// Drives the local session and cursor the way the dataset layer does:
// sessions set up as a database component sets them, a cursor with its own
// current and edit buffers, and the record operations (append, edit,
// delete, each committed at once) with their result codes. Header-only, so
// the query engine's tests use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/core/ORVVariant.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/rtl/StringList.h"

namespace localtest {

struct SessionOptions {
  std::string SessionName = "";
  bool Exclusive = false;
  bool MultiUser = false;
  std::string Password = "";
};

// A session for the database `databaseName` ("MEMORY", "TEMP", or a
// component's name with the file `fileName`), not yet connected.
inline std::unique_ptr<TORVLocalSession> NewSession(const std::string& databaseName, const std::string& fileName,
                                                    const SessionOptions& options = {}) {
  auto session = std::make_unique<TORVLocalSession>();
  session->FDatabaseName = databaseName;
  session->FDatabaseFileName = fileName;
  session->FPassword.Password = options.Password;
  session->FMaxSessionCount = 16;
  session->FExclusive = options.Exclusive;
  session->FMultiUser = options.MultiUser;
  session->FSessionName = options.SessionName;
  return session;
}

inline void AddField(TORVFieldDefs& defs, const std::string& name, TORVAdvancedFieldType type, int size = 0) {
  TORVFieldDef* def = defs.AddCreated();
  def->FName = name;
  def->SetFieldDefDataType(type, size);
}

// The catalogue's table: VIEWNAME and FILENAME strings of 1024 bytes,
// DEALCODE of 10, no index.
inline void CatalogueFields(TORVFieldDefs& defs) {
  AddField(defs, "VIEWNAME", aftString, 1024);
  AddField(defs, "FILENAME", aftString, 1024);
  AddField(defs, "DEALCODE", aftString, 10);
}

// A cursor with the record buffers a dataset keeps for it.
class Table {
 public:
  Table(TORVBaseSession& session, const std::string& tableName) {
    cursor.FSession = &session;
    cursor.FTableName = tableName;
  }
  ~Table() { Close(); }

  void Create(TORVFieldDefs& fieldDefs) {
    TORVIndexDefs indexDefs;
    TORVConstraintDefs constraintDefs;
    cursor.CreateTable(fieldDefs, indexDefs, constraintDefs);
  }
  void Open(bool exclusive = false, TORVFieldDefs* fieldDefs = nullptr) {
    TORVFieldDefs none;
    TORVIndexDefs indexDefs;
    TORVConstraintDefs constraintDefs;
    cursor.FExclusive = exclusive;
    cursor.OpenTableByFieldDefs(fieldDefs ? *fieldDefs : none, indexDefs, constraintDefs);
    cursor.InternalInitFieldDefs();
    buffer = cursor.AllocateRecordBuffer();
    edit = cursor.AllocateRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
    cursor.FEditRecordBuffer = edit;
    cursor.InternalFirst();
  }
  void Close() {
    if (buffer) cursor.FreeRecordBuffer(buffer);
    if (edit) cursor.FreeRecordBuffer(edit);
    cursor.FCurrentRecordBuffer = cursor.FEditRecordBuffer = nullptr;
    cursor.CloseTable();
  }

  // Adds the ascending index `name` over `fields`, ignoring letter case or
  // not.
  void AddIndex(const std::string& name, const std::vector<std::string>& fields, bool caseInsensitive = false) {
    TORVIndexDef def;
    def.FName = name;
    TStringList names, order, cases;
    for (const std::string& field : fields) {
      names.Add(field);
      order.Add("ASC");
      cases.Add(caseInsensitive ? "NO_CASE" : "CASE");
    }
    def.AssignByNames(names, order, cases);
    cursor.AddIndex(def);
  }

  bool First() {
    cursor.InternalFirst();
    return Next();
  }
  // Reads on and stamps the record's ID into the buffer's bookmark, as the
  // dataset does.
  bool Next() {
    if (cursor.GetRecordBuffer(grmNext) != grrOK) return false;
    std::memcpy(buffer + cursor.FBookmarkOffset, &cursor.CurrentRecordID, sizeof(TORVPageItemID));
    buffer[cursor.FBookmarkOffset + sizeof(TORVPageItemID)] = 0;
    return true;
  }

  std::string Str(std::int32_t fieldNo) {
    TORVVariant value;
    cursor.GetFieldValue(value, fieldNo, false);
    return value.IsNull() ? std::string() : value.AsAnsiString();
  }
  void SetStr(std::int32_t fieldNo, const std::string& text) {
    TORVVariant value;
    value.SetDataAsAnsiString(text);
    cursor.SetFieldValue(value, fieldNo, nullptr, false);
  }
  std::vector<std::string> Row() {
    std::vector<std::string> row;
    for (std::int32_t i = 0; i < cursor.FVisibleFieldDefs->GetCount(); ++i) row.push_back(Str(i));
    return row;
  }
  // Every visible record from the first, in the cursor's order.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    for (bool ok = First(); ok; ok = Next()) rows.push_back(Row());
    return rows;
  }

  // Append, Edit and Delete answer the cursor's FErrorCode.
  int Append(const std::vector<std::string>& values) {
    cursor.InternalInitRecord(buffer, true);
    for (std::size_t i = 0; i < values.size(); ++i) SetStr(static_cast<std::int32_t>(i), values[i]);
    cursor.InternalInsert();
    cursor.InternalPost(true);
    return cursor.FErrorCode;
  }
  // Edits the current record: the values as read are kept in the edit
  // buffer, the new ones posted.
  int Edit(const std::vector<std::pair<std::int32_t, std::string>>& changes) {
    std::memcpy(edit, buffer, cursor.FRecordBufferSize);
    cursor.InternalEdit();
    if (cursor.FErrorCode != 0) return cursor.FErrorCode;
    for (const auto& [fieldNo, text] : changes) SetStr(fieldNo, text);
    cursor.InternalPost(false);
    return cursor.FErrorCode;
  }
  int Delete() {
    cursor.InternalDelete();
    return cursor.FErrorCode;
  }

  TORVLocalCursor cursor;
  std::uint8_t* buffer = nullptr;
  std::uint8_t* edit = nullptr;
};

}  // namespace localtest
