// TORVQuery: the dataset component that runs SQL text (ORVSQLProcessor.h)
// on the database named by its DatabaseName. After Open the result of the
// script's last statement is browsed like a table; ExecSQL runs a script
// for its effects. A read-only result is a snapshot (Refresh runs the
// query again); a live result (RequestLive over one table without computed
// columns or TOP) edits the table itself.
//
// Parameters: with ParamCheck (the default) every change of SQL rebuilds
// Params from the ":name" markers of the text (values of the same names are
// kept; a colon between double quotes makes no parameter). The processor
// gets the text itself, so a name used twice binds one value; values go to
// the engine by data type (a wide memo as UTF-16 text). With a DataSource,
// parameters the program did not bind take the master's field values of
// the same names, and the query runs again when the master moves (not
// while the master is in dsSetKey).
//
// RowsAffected is -1 until a script runs; then the sum over its
// statements, kept after UnPrepare.
//
// Ownership: the query owns its processor, SQL list, parameters and data
// link; the result cursor is lent by the processor's last statement and
// given back when the query closes. Threads: one thread (the query's).
// Failure: EORVException 20034 "No SQL statement available" for an empty
// SQL list, 30142 for a text shorter than 2 characters, 30141 when
// preparing an open query, 30289 for a parameter type without engine type;
// the processor's errors pass on and leave the query closed. EDatabaseError
// "Circular datalinks are not allowed".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/query/ORVMainDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Params.h"
#include "platform/rtl/StringList.h"

class TORVQuery;
class TORVSQLProcessor;
class TORVSQLCursorCommand;

class TORVQueryDataLink : public TDetailDataLink {
 public:
  explicit TORVQueryDataLink(TORVQuery* AQuery) : FQuery(AQuery) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  TORVQuery* FQuery;
};

class TORVQuery : public TORVDataSet {
 public:
  explicit TORVQuery(TComponent* Owner = nullptr);
  ~TORVQuery() override;

  // --- Text and parameters ---
  TStrings& SQL() { return *FSQL; }
  // Nothing when the text is the same; else disconnects and takes it.
  void SetQuery(const TStrings& Value);
  const std::string& Text() const { return FText; }
  TParams& Params() { return FParams; }
  void SetParamsList(const TParams& Value) { FParams.AssignValues(Value); }
  TParam& ParamByName(const std::string& Value) { return FParams.ParamByName(Value); }
  int ParamCount() const { return FParams.Count(); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }

  // --- Prepare and run ---
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void ExecSQL();
  // While prepared the processor's sum, else the saved count (-1 before
  // any run).
  std::int64_t RowsAffected() const { return GetRowsAffected(); }
  std::int64_t GetRowsAffected() const;
  TORVSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }

  // --- Master data source ---
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  TDataSource* GetDataSource() const override { return DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  void RefreshParams();

  void SetDBFlag(TORVDBFlags Flag, bool Value) override;
  void Disconnect() override;
  bool IsQuery() const override { return true; }

  // --- Provider hooks ---
  void PSExecute() { ExecSQL(); }
  TParams* PSGetParams() { return &FParams; }
  void PSSetParams(TParams& AParams) override;
  void PSSetCommandText(const std::string& CommandText);

 protected:
  std::unique_ptr<TORVCursor> CreateHandle() override;
  void DestroyHandle() override;
  void InternalRefresh() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;

 private:
  friend class TORVQueryDataLink;

  void QueryChanged();
  void SetInnerPrepared(bool Value);
  void GetStatementHandle(const std::string& SQLText);
  void PrepareSQL(const std::string& Value) { GetStatementHandle(Value); }
  void FreeStatement();
  std::unique_ptr<TORVCursor> CreateCursor(bool GenHandle);
  std::unique_ptr<TORVCursor> GetQueryCursor(bool GenHandle);
  void SetParamsFromCursor();
  // The processor's parameter list from Params, by data type.
  void BindParams();

  std::unique_ptr<TORVSQLProcessor> FStmtHandle;
  // The definitions read from a result that the processor's kept lookup
  // refills at its next run (ORVSQLKeptLookup.h), set aside at the close:
  // the next open that lookup answers with the same cursor takes them back
  // instead of reading and converting them again.
  struct KeptDefs {
    const TORVCursor* From = nullptr;
    std::uint64_t Lookup = 0;
    TORVAdvFieldDefs AdvFieldDefs;
    // The default fields made from them.
    std::vector<std::unique_ptr<TField>> Fields;
  } FKeptDefs;
  std::unique_ptr<TStringList> FSQL;
  bool FPrepared = false;
  TParams FParams;
  std::string FText;
  std::unique_ptr<TORVQueryDataLink> FDataLink;
  std::int64_t FRowsAffected = -1;
  bool FRequestLive = false;
  bool FParamCheck = true;
  bool FExecSQL = false;
  bool FCheckRowsAffected = false;
  bool FDestroying = false;
  // The statement that lent the open cursor.
  TORVSQLCursorCommand* FCursorOwner = nullptr;
};
