// Data sources and data links: how views observe a dataset.
//
// A DataSource connects one dataset to any number of DataLinks; the links are
// told about the dataset's events while the source is enabled. A DataLink is
// the observer a view derives from; it overrides the callbacks it needs.
// Either side may be destroyed first: each unregisters itself.
#pragma once

#include <vector>

#include "db/db_dataset.h"

namespace db {

class DataLink;

class DataSource {
 public:
  DataSource() = default;
  explicit DataSource(DataSet* dataset) { SetDataSet(dataset); }
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  DataSet* GetDataSet() const { return dataset_; }
  void SetDataSet(DataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  DataSetState State() const;  // dsInactive without an active dataset

 private:
  friend class DataSet;
  friend class DataLink;
  void DataEvent(db::DataEvent event, Field* field, int info);
  void UpdateLinkStates();

  DataSet* dataset_ = nullptr;
  bool enabled_ = true;
  std::vector<DataLink*> links_;
};

class DataLink {
 public:
  DataLink() = default;
  virtual ~DataLink();
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  DataSource* GetDataSource() const { return source_; }
  void SetDataSource(DataSource* source);
  DataSet* GetDataSet() const { return source_ ? source_->GetDataSet() : nullptr; }
  bool Active() const { return active_; }    // source enabled and dataset open
  bool Editing() const { return editing_; }  // and in edit or insert state
  // Puts the dataset into edit state; returns Editing().
  bool Edit();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(Field* /*field*/) {}  // field null: the whole record
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled(int /*distance*/) {}
  virtual void UpdateData() {}  // write pending edits into the fields

 private:
  friend class DataSource;
  void UpdateState();

  DataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
};

}  // namespace db
