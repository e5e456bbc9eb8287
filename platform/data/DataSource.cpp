/*
 * Carries a dataset's state changes and data events through a source to its links, where they
 * become virtual notifications. The source caches the dataset's state and the links derive their
 * active and editing flags from that cache, so state updates must reach the source first. Events
 * other than state updates are dropped while the receiver is inactive. Each link also keeps a
 * window onto the dataset's shared ring of records, moved so that the active record stays inside
 * it. The master link at the end turns the same notifications into refresh or disable callbacks
 * for a detail dataset.
 */
#include "platform/data/DataSource.h"

#include <algorithm>

using namespace data;

// --- TDataSource ------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Iterates over a copy because UpdateState runs link callbacks that may change links_. Clearing
  // source_ first makes each link see itself as inactive and keeps its destructor from calling
  // back into this source.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) {
    link->source_ = nullptr;
    link->UpdateState();
  }
  if (dataSet_) dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet) {
    // Both circularity checks come before any change, so a refused dataset leaves the old
    // connection intact.
    if (dataSet->IsLinkedTo(this)) DatabaseError(SCircularDataLink, this);
    for (TDataLink* link : links_)
      if (link->GetDetailDataSet() == dataSet) DatabaseError(SCircularDataLink, this);
  }
  if (dataSet_) {
    RemoveFreeNotification(dataSet_);
    dataSet_->RemoveDataSource(this);
  }
  dataSet_ = dataSet;
  if (dataSet_) {
    FreeNotification(dataSet_);
    dataSet_->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) {
    // The dataset is going away, so the pointer is simply dropped; UpdateState then takes the
    // links to inactive.
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && dataSet_ && state_ == dsBrowse) dataSet_->Edit();
}

// Climbs from this source's dataset to its master and onwards. If the source shows detail D, whose
// own source shows M, both D and M give true. The depth limit ends the walk even if the chain
// loops.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  const TDataSet* d = dataSet_;
  for (int depth = 0; d && depth < 256; ++depth) {
    if (d == dataSet) return true;
    TDataSource* master = d->GetDataSource();
    if (!master) return false;
    d = master->DataSet();
  }
  return false;
}

void TDataSource::UpdateState() {
  TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
  if (state == dsOpening) state = dsInactive;
  if (state == state_) return;
  bool wasActive = state_ != dsInactive;
  // Stored before anyone is notified, so callbacks that read State see the new value. Going from
  // inactive to browse raises both events below; browse to edit raises only OnStateChange.
  state_ = state;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
  if (!wasActive && state_ != dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Only deFieldChange has its info passed on as a field pointer; for a scroll, info is a
      // distance and must not be cast here.
      if (OnDataChange)
        OnDataChange(this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

// Callbacks may add or remove links. The copy keeps the iteration valid, the lookup skips a link
// removed meanwhile, and a link added meanwhile waits for the next event.
void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info) {
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  std::erase(links_, link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

// --- TDataLink --------------------------------------------------------------

TDataLink::~TDataLink() {
  if (source_) source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source && GetDetailDataSet() && source->IsLinkedTo(GetDetailDataSet()))
    DatabaseError(SCircularDataLink, source);
  if (source_) source_->RemoveLink(this);
  source_ = source;
  if (source_) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(1, value);
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (TDataSet* ds = DataSet()) {
    // The dataset adjusts its ring first, because UpdateRange reads the ring's count.
    ds->UpdateBufferCount();
    UpdateRange();
  }
}

void TDataLink::UpdateState() {
  bool active = source_ && source_->State() != dsInactive;
  if (active != active_) {
    active_ = active;
    firstRecord_ = 0;
    if (active_) UpdateRange();
    ActiveChanged();
  }
  TDataSetState state = source_ ? source_->State() : dsInactive;
  // A read-only link does not count as editing, whatever state the dataset is in.
  bool editing = (state == dsEdit || state == dsInsert || state == dsSetKey) && !ReadOnly;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// Scrolls the window just far enough to hold the active record, then pulls it back so it does not
// run past the ring's end. With 5 buffers, 10 ring records and a first row of 0, active record 7
// moves the first row to 3, showing 3 to 7.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return;
  int active = ds->activeRecord_;
  if (active < firstRecord_) firstRecord_ = active;
  if (active >= firstRecord_ + bufferCount_) firstRecord_ = active - bufferCount_ + 1;
  int maxFirst = std::max(0, ds->ringCount_ - bufferCount_);
  firstRecord_ = std::clamp(firstRecord_, 0, std::max(maxFirst, 0));
  if (active < firstRecord_) firstRecord_ = active;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  return std::clamp(ds->ringCount_ - firstRecord_, 0, bufferCount_);
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return;
  int index = value + firstRecord_;
  // Moves the dataset's own active record without raising an event; out-of-range values are
  // ignored. Index 0 is accepted even when the ring is empty.
  if (index >= 0 && index < std::max(ds->ringCount_, 1)) ds->activeRecord_ = index;
}

bool TDataLink::Edit() {
  if (!ReadOnly && source_) source_->Edit();
  // Reports the resulting state, since the source may ignore the request, for example with
  // AutoEdit off.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, field and record changes are not echoed to RecordChanged, so UpdateData can write
  // fields without the link reloading itself. The flag is also cleared when UpdateData throws.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  // Handled before the active test, since this event is how an inactive link becomes active.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll:
      UpdateRange();
      DataSetScrolled(static_cast<int>(info));
      break;
    case deLayoutChange:
    case deFieldListChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// --- TMasterDataLink --------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  // Rebuilds the field list and makes the detail refresh, or reports the master as disabled if the
  // link is inactive.
  ActiveChanged();
}

void TMasterDataLink::BuildFields() {
  fields_.clear();
  if (!Active() || !DataSet()) return;
  DataSet()->GetFieldList(fields_, fieldNames_);
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    // Fields are rebuilt before the callback so that its handler finds the current list.
    BuildFields();
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active() && detail_->State() != dsSetKey) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!DataSource() || DataSource()->State() == dsSetKey || !OnMasterChange) return;
  // A null field stands for the whole record and always passes. Scrolling arrives this way too,
  // through the default DataSetScrolled and DataSetChanged.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  OnMasterChange(this);
}
