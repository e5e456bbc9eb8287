// Data sources and data links: how controls and other datasets follow a
// dataset. A TDataSource connects one dataset to any number of TDataLink
// objects; the dataset's DataEvent reaches every link of every source as a
// call of the link's virtual notifications:
//   deFieldChange, deRecordChange  -> RecordChanged(field or nullptr)
//   deDataSetChange                -> DataSetChanged
//   deDataSetScroll                -> DataSetScrolled(distance)
//   deLayoutChange, deFieldListChange -> LayoutChanged
//   deUpdateRecord                 -> UpdateData
//   deUpdateState                  -> ActiveChanged and/or EditingChanged
//   deCheckBrowseMode              -> CheckBrowseMode
//   deFocusControl                 -> FocusControl
// A link asks for BufferCount record buffers; the dataset keeps as many in
// its ring as the largest link asks. The link's ActiveRecord is the active
// record's position within the link's own window of BufferCount records.
//
// TMasterDataLink follows a master dataset for a detail dataset: it builds
// its Fields from FieldNames when the master opens or changes layout, and
// calls OnMasterChange when the master moves to another record or changes
// one of those fields (not in dsSetKey), OnMasterDisable when the master
// closes.
//
// Ownership: a source does not own its dataset; a link does not own its
// source. Both detach themselves when destroyed.
// Threads: the dataset's thread. Failure: EDatabaseError "Circular
// datalinks are not allowed" when a link would make a dataset its own master.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The dataset's state, dsInactive when disabled or without a dataset.
  TDataSetState State() const { return state_; }
  // Puts the dataset into dsEdit when it is browsing and may be changed.
  void Edit();
  bool IsLinkedTo(const TDataSet* dataSet) const;

  bool AutoEdit = true;
  std::function<void(TObject* sender, TField* field)> OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void NotifyLinks(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly = false;
  // Records the link wants to see at once (a grid's visible rows).
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // Valid records in the link's window, at most BufferCount.
  int RecordCount() const;
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  bool Edit();
  void UpdateRecord();
  // The detail dataset this link drives, for the circular-link check.
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;  // ring index of the link's first row
};

// A link whose dataset drives a detail dataset (a query's DataSource).
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  // The master's fields named in FieldNames (empty until the master opens).
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() override { return detail_; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void BuildFields();
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};
