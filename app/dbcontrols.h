// Data-aware controls: views that follow the current record of a dataset
// through a db::DataSource.
//
//   DBGrid   lists every record of the bound dataset in the dataset's current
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
// The grid reads the whole dataset to fill its rows: when the dataset reports
// that anything may have changed, it walks it (with the views held, the cursor
// put back on the record it was on) at the next turn of the event loop. A
// closed dataset, an unbound grid, or a field the dataset lacks give empty
// cells. Views never write to the dataset.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTableView>
#include <functional>
#include <map>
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

// The rows of a DBGrid: a copy of the bound dataset's listed fields.
class DataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    std::string field;  // field name, matched without regard to case
    QString title;      // title caption
  };

  explicit DataSetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return columns_; }
  void SetColumn(int index, const Column& column);  // replaces or appends

  // Re-reads every record of `dataset` (null or closed: no rows).
  void Load(db::DataSet* dataset);
  int RowOf(const db::Bookmark& bookmark) const;  // -1 when not listed
  const db::Bookmark& BookmarkAt(int row) const { return rows_[size_t(row)].bookmark; }
  void SetCurrentRow(int row);  // the row that shows the record indicator

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    db::Bookmark bookmark;
    std::vector<QString> cells;
  };
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::map<db::Bookmark, int> row_of_;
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
  int RowCount() const { return model_.rowCount(); }
  QString Cell(int col, int row) const;
  int CurrentRow() const;  // the row of the dataset's current record, or -1

  // Brings the rows up to date now instead of at the next turn of the loop.
  void Reload();

 private:
  void OnDataEvent(bool records_changed);
  void SetColumnWidths();
  void FollowDataSet();
  void OnRowSelected(const QModelIndex& current);

  DataSetModel model_;
  ViewLink link_;
  bool loading_ = false;
  bool reload_pending_ = false;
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
};

// The text of a field of the dataset's current record; empty when the dataset
// is closed or empty, or has no such field.
QString FieldText(db::DataSet* dataset, const std::string& field);
