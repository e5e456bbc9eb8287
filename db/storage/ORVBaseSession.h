// The engine session behind a database component: the database it names,
// the session ID the database data gives it on connection, its transaction
// and multi-user flags, and the session's named objects (the last
// auto-increment value per field, keyed by the field's object ID).
//
// Ownership: the session owns its named objects; SetObject takes ownership.
// Threads: one thread per session.
// Failure: the base operations here do not raise; the engines' overrides
// raise EORVException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Object.h"

class TStrings;

// An opaque session handle.
class TORVSessionComponentManager {};

class TORVSessionNamedObject : public TObject {
 public:
  // Known by name (object ID -1).
  explicit TORVSessionNamedObject(const std::string& name);
  // Known by object ID (empty name).
  explicit TORVSessionNamedObject(std::int32_t objectID) : FObjectID(objectID) {}

  std::int32_t FObjectID = -1;
  std::string FName;  // at most 255 bytes
};

class TORVSessionNamedObjectSequenceValue : public TORVSessionNamedObject {
 public:
  TORVSessionNamedObjectSequenceValue(std::int32_t objectID, std::int64_t value)
      : TORVSessionNamedObject(objectID), FValue(value) {}

  std::int64_t FValue;
};

class TORVBaseSession : public TObject {
 public:
  TORVBaseSession() = default;
  TORVBaseSession(const TORVBaseSession&) = delete;
  TORVBaseSession& operator=(const TORVBaseSession&) = delete;

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetSuppressDBHeaderErrors() = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& newDatabaseFileName) = 0;
  virtual void GetTablesList(TStrings& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  // Takes ownership; an object under the same key (the name when the
  // object ID is -1, else the ID) is freed first.
  virtual void SetObject(std::unique_ptr<TORVSessionNamedObject> value);
  // Names compare by simple case fold.
  virtual TORVSessionNamedObject* GetObjectByName(const std::string& objectName);
  virtual TORVSessionNamedObject* GetObjectByID(std::int32_t id);
  // Nothing when no object has the ID.
  virtual void DeleteObject(std::int32_t id);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool doFlushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  std::string FDatabaseName;  // "MEMORY" and "TEMP" name the process's own databases
  std::string FDatabaseFileName;
  std::int32_t FSessionID = -1;
  bool FInTransaction = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  std::string FLogin;
  TORVSessionComponentManager* FSessionHandle = nullptr;
  std::vector<std::unique_ptr<TORVSessionNamedObject>> FSessionNamedObjectList;
  std::int32_t FMaxSessionCount = 0;
  bool FRepairNeeded = false;
  // Why, when the engine knows (a sentence naming what is missing).
  std::string FRepairReason;
  bool FMultiUser = false;
  std::string FSessionName;
};
