// Data-aware controls: views that follow the current record of a dataset
// through a db::DataSource.
//
//   DBGrid   lists the records of the bound dataset in the dataset's current
//            order, one column per configured field, with a record indicator
//            on the current row. Only the first column is shown, filling the
//            grid's width; the others are hidden. Moving the selection moves the dataset to that
//            record; moving the dataset moves the selection. Read-only.
//   DBMemo   shows the text of one field of the current record, read-only.
//            Emits Change() when it shows another record or another text.
//   DBEdit   shows the text of one field of the current record, read-only.
//            Emits Change() when its text changes.
//   DBLabel  shows the text of one field of the current record.
//
// The grid reads only the records it shows, and a few around them: its model
// has one row per position of the dataset's cursor (RecNo, from 1 to
// RecordCount), and reads the records of a window of rows around the rows on
// screen from the cursor, with the views held and the cursor put back. So
// memory stays flat with the table size, no record is read to size the scroll
// bar, and a change of the table costs one window read.
//
// In physical order a position is a record number: each record read sits in
// the row of its RecNo, and a position whose record the dataset does not list
// (deleted, filtered out) is found absent and the grid hides its row. In index
// order positions are the index cursor's sequential numbers, approximate once
// the tag's tree has more than one node: a window is read by moving to the
// position of its first row (or to a record already placed, when the window
// meets the one read before or holds the current record) and then stepping
// Next() and Prior(), one row per record, so that neighbouring rows always
// hold neighbouring records. Rows past the last record are absent; the row
// count shrinks when a read meets the end and grows when a read at the last
// row finds more records.
//
// A closed dataset, an unbound grid, or a field the dataset lacks give empty
// cells. Views never write to the dataset.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTableView>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/plaintextbox.h"
#include "db/db_datasource.h"

// Calls back into a view on the events of its data source. The argument tells
// whether records may have been added, removed, reordered or changed (true), or
// only the cursor or the current record's values moved (false).
class ViewLink : public db::DataLink {
 public:
  using Callback = std::function<void(bool records_changed)>;
  explicit ViewLink(Callback on_event) : on_event_(std::move(on_event)) {}

 protected:
  void ActiveChanged() override { on_event_(true); }
  void EditingChanged() override { on_event_(true); }
  void RecordChanged(db::Field*) override { on_event_(false); }
  void DataSetChanged() override { on_event_(true); }
  void DataSetScrolled(int) override { on_event_(false); }

 private:
  Callback on_event_;
};

// The rows of a DBGrid: one row per cursor position of the bound dataset, of
// which the window last read holds the listed fields' texts.
class DataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    std::string field;  // field name, matched without regard to case
    QString title;      // title caption
  };
  // Rows read beyond those shown, above and below.
  static constexpr int kMargin = 8;

  explicit DataSetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return columns_; }
  void SetColumn(int index, const Column& column);  // replaces or appends

  // Binds `dataset` (null or closed: no rows) and takes its row count; the
  // rows read before are to be read again (they still place the next window
  // in index order). The model is reset only when the dataset or its
  // RecordCount changed.
  void Load(db::DataSet* dataset);
  // Reads rows `first` to `last` (clamped) from the dataset's cursor, when it
  // is browsing; they replace the window read before. The row count may
  // change (index order).
  void Fetch(int first, int last);
  bool IsFetched(int row) const {
    return !stale_ && row >= first_ && row < first_ + int(window_.size());
  }
  // A row read whose position holds no listed record.
  bool IsAbsent(int row) const { return IsFetched(row) && !Window(row).present; }
  int FetchedFirst() const { return first_; }
  int FetchedLast() const { return first_ + int(window_.size()) - 1; }
  // The bookmark of a row read; empty otherwise.
  db::Bookmark BookmarkAt(int row) const;
  // The row of the dataset's current record: the row read that holds it, else
  // the row of its RecNo; -1 when there is none.
  int CurrentRecordRow() const;
  void SetCurrentRow(int row);  // the row that shows the record indicator
  int CurrentRow() const { return current_row_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // A view asked for a row that has not been read.
  void RowsWanted() const;

 private:
  struct Row {
    bool present = false;
    db::Bookmark bookmark;
    std::vector<QString> cells;
  };
  const Row& Window(int row) const { return window_[size_t(row - first_)]; }
  // Whether the dataset's RecNo is the position of each record (physical
  // order), not an approximation (index order).
  bool Exact() const;
  // A row read before within [first, last] (or the current record's row
  // there) and its record, from which a window in index order is read.
  bool FindAnchor(int first, int last, int* row, db::Bookmark* bookmark) const;
  Row ReadRow(const std::vector<db::Field*>& fields) const;
  void SetRowCount(int count);

  std::vector<Column> columns_;
  db::DataSet* dataset_ = nullptr;
  int row_count_ = 0;
  int reported_count_ = 0;   // the dataset's RecordCount at the last reset
  int first_ = 0;            // row of window_[0]
  std::vector<Row> window_;  // the rows read
  bool stale_ = false;       // the dataset changed since: rows to read again
  int current_row_ = -1;
};

class DBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DBGrid(QWidget* parent = nullptr);

  void SetDataSource(db::DataSource* source);
  db::DataSource* DataSource() const { return link_.GetDataSource(); }
  DataSetModel& Model() { return model_; }
  void SetColumns(std::vector<DataSetModel::Column> columns);
  void SetColumn(int index, const DataSetModel::Column& column);
  int ColumnCount() const { return model_.columnCount(); }
  // The listed rows, absent ones left out: their count, a cell (read when it
  // was not), and the row of the dataset's current record (-1 when none).
  int RowCount() const;
  QString Cell(int col, int row);
  int CurrentRow() const;

  // Brings the rows up to date now instead of at the next turn of the loop.
  void Reload();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnDataEvent(bool records_changed);
  void SetColumnWidths();
  // Moves the indicator and the selection to the current record's row, and
  // scrolls there unless `scroll` is false.
  void FollowDataSet(bool scroll = true);
  void OnRowSelected(const QModelIndex& current);
  int CurrentModelRow() const;
  int ModelRow(int listed_row) const;
  // Reads the rows shown (and the margin) unless they were read; hides the
  // absent ones.
  void FetchShown();
  void ScheduleFetch();
  // Reads rows `first` to `last`, hides the absent ones and, when `follow`,
  // moves the indicator to the current record's row.
  void Fetch(int first, int last, bool follow = true);
  void ShowRow(int row, bool shown);

  DataSetModel model_;
  ViewLink link_;
  std::set<int> hidden_;  // rows hidden as absent
  bool loading_ = false;
  bool reload_pending_ = false;
  bool fetch_pending_ = false;
  bool following_ = false;
};

class DBMemo : public PlainTextBox {
  Q_OBJECT

 public:
  explicit DBMemo(QWidget* parent = nullptr);
  void SetDataSource(db::DataSource* source) {
    link_.SetDataSource(source);
    Refresh();
  }
  void SetDataField(std::string field) {
    field_ = std::move(field);
    Refresh();
  }

 signals:
  void Change();

 private:
  void Refresh();

  std::string field_;
  ViewLink link_;
  db::Bookmark shown_;
  QString shown_text_;  // the field's text as last set
};

class DBEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DBEdit(QWidget* parent = nullptr);
  void SetDataSource(db::DataSource* source) {
    link_.SetDataSource(source);
    Refresh();
  }
  void SetDataField(std::string field) {
    field_ = std::move(field);
    Refresh();
  }

 signals:
  void Change();

 private:
  void Refresh();

  std::string field_;
  ViewLink link_;
  QString shown_text_;  // the field's text as last set
};

class DBLabel : public QLabel {
  Q_OBJECT

 public:
  explicit DBLabel(QWidget* parent = nullptr);
  void SetDataSource(db::DataSource* source) {
    link_.SetDataSource(source);
    Refresh();
  }
  void SetDataField(std::string field) {
    field_ = std::move(field);
    Refresh();
  }

 private:
  void Refresh();

  std::string field_;
  ViewLink link_;
  QString shown_text_;  // the field's text as last set
};

// The text of a field of the dataset's current record; empty when the dataset
// is closed or empty, or has no such field.
QString FieldText(db::DataSet* dataset, const std::string& field);
