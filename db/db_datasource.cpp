/*
 * Passes a dataset's events on to the links registered with a source and keeps each link's active
 * and editing flags in step. Registration is two-way: the source stands in the dataset's sources_
 * and the link in the source's links_, so changing either end removes the old entry before adding
 * the new one. State changes run through UpdateLinkStates into DataLink::UpdateState, while the
 * other events go from DataEvent straight to a link callback.
 */
#include "db/db_datasource.h"

#include <algorithm>

namespace db {

DataSource::~DataSource() {
  // With a dataset attached, this updates the links while their source_ is still set; the loop
  // then clears source_, so a link destroyed later does not reach back into this object.
  SetDataSet(nullptr);
  for (DataLink* l : links_) {
    l->source_ = nullptr;
    l->UpdateState();
  }
}

void DataSource::SetDataSet(DataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) {
    auto& v = dataset_->sources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataset_ = dataset;
  if (dataset_) dataset_->sources_.push_back(this);
  UpdateLinkStates();
}

void DataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateLinkStates();
}

DataSetState DataSource::State() const {
  return dataset_ ? dataset_->State() : dsInactive;
}

void DataSource::UpdateLinkStates() {
  // A callback may detach or destroy links, which changes links_ and would invalidate its
  // iterators. The loop therefore walks a copy and looks each pointer up in links_ before touching
  // it.
  std::vector<DataLink*> links = links_;
  for (DataLink* l : links)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->UpdateState();
}

void DataSource::DataEvent(db::DataEvent event, Field* field, int info) {
  // Skips the enabled_ test below, because UpdateState weighs enabled_ itself and makes the links
  // of a disabled source inactive.
  if (event == deUpdateState) {
    UpdateLinkStates();
    return;
  }
  if (!enabled_) return;
  std::vector<DataLink*> links = links_;
  for (DataLink* l : links) {
    if (std::find(links_.begin(), links_.end(), l) == links_.end() || !l->active_) continue;
    switch (event) {
      case deFieldChange:
        l->RecordChanged(field);
        break;
      case deRecordChange:
        l->RecordChanged(nullptr);
        break;
      case deDataSetChange:
        l->DataSetChanged();
        break;
      case deDataSetScroll:
        l->DataSetScrolled(info);
        break;
      case deUpdateRecord:
        l->UpdateData();
        break;
      case deUpdateState:
        break;
    }
  }
}

DataLink::~DataLink() {
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

void DataLink::SetDataSource(DataSource* source) {
  if (source == source_) return;
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
  UpdateState();
}

void DataLink::UpdateState() {
  DataSet* ds = GetDataSet();
  bool active = source_ && source_->enabled_ && ds && ds->Active();
  bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  if (active != active_) {
    // Stored before the callback, so Active() already gives the new value inside ActiveChanged().
    active_ = active;
    ActiveChanged();
  }
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

bool DataLink::Edit() {
  DataSet* ds = GetDataSet();
  if (active_ && ds && !editing_) ds->Edit();
  // Only UpdateState writes editing_, so true after ds->Edit() means the new state has come back
  // through the source.
  return editing_;
}

}  // namespace db
