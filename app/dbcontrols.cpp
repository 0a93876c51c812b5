#include "app/dbcontrols.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>

#include "app/guard.h"
#include "db/db_field.h"

namespace {

db::Field* FindField(db::DataSet* dataset, const std::string& name) {
  if (!dataset || !dataset->Active() || name.empty()) return nullptr;
  return dataset->FindField(name);
}

// Holds the views of a dataset and puts its cursor back on leaving.
class HeldPosition {
 public:
  explicit HeldPosition(db::DataSet* dataset) : dataset_(dataset) {
    dataset_->DisableControls();
    here_ = dataset_->GetBookmark();
  }
  ~HeldPosition() {
    try {
      if (dataset_->Active()) dataset_->GotoBookmark(here_);
    } catch (...) {
      // The record vanished under us: the cursor stays where the walk left it.
    }
    dataset_->EnableControls();
  }
  HeldPosition(const HeldPosition&) = delete;
  HeldPosition& operator=(const HeldPosition&) = delete;

 private:
  db::DataSet* dataset_;
  db::Bookmark here_;
};

}  // namespace

QString FieldText(db::DataSet* dataset, const std::string& field) {
  if (!dataset || !dataset->Active() || dataset->IsEmpty()) return QString();
  db::Field* f = FindField(dataset, field);
  return f ? QString::fromStdString(f->AsString()) : QString();
}

// --- DataSetModel ----------------------------------------------------------

void DataSetModel::SetColumns(std::vector<Column> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  rows_.clear();
  row_of_.clear();
  current_row_ = -1;
  endResetModel();
}

void DataSetModel::SetColumn(int index, const Column& column) {
  std::vector<Column> columns = columns_;
  if (index < 0 || index > int(columns.size())) return;
  if (index == int(columns.size())) {
    columns.push_back(column);
  } else {
    columns[size_t(index)] = column;
  }
  SetColumns(std::move(columns));
}

void DataSetModel::Load(db::DataSet* dataset) {
  beginResetModel();
  rows_.clear();
  row_of_.clear();
  current_row_ = -1;
  if (dataset && dataset->Active() && !dataset->IsEmpty()) {
    std::vector<db::Field*> fields;
    for (const Column& c : columns_) fields.push_back(FindField(dataset, c.field));
    HeldPosition held(dataset);
    for (dataset->First(); !dataset->Eof(); dataset->Next()) {
      Row row;
      row.bookmark = dataset->GetBookmark();
      for (db::Field* f : fields) {
        row.cells.push_back(f ? QString::fromStdString(f->AsString()) : QString());
      }
      row_of_[row.bookmark] = int(rows_.size());
      rows_.push_back(std::move(row));
    }
  }
  endResetModel();
}

int DataSetModel::RowOf(const db::Bookmark& bookmark) const {
  auto it = row_of_.find(bookmark);
  return it == row_of_.end() ? -1 : it->second;
}

void DataSetModel::SetCurrentRow(int row) {
  if (row == current_row_) return;
  const int before = current_row_;
  current_row_ = row;
  if (before >= 0) emit headerDataChanged(Qt::Vertical, before, before);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(rows_.size()) ||
      index.column() >= int(columns_.size()))
    return QVariant();
  return rows_[size_t(index.row())].cells[size_t(index.column())];
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Vertical) return section == current_row_ ? QString("\u25B6") : QString();
  if (section < 0 || section >= int(columns_.size())) return QVariant();
  const Column& c = columns_[size_t(section)];
  return c.title.isEmpty() ? QString::fromStdString(c.field) : c.title;
}

// --- DBGrid ----------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent)
    : QTableView(parent), link_([this](bool records_changed) { OnDataEvent(records_changed); }) {
  setModel(&model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setWordWrap(false);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          Guarded([this](const QModelIndex& current) { OnRowSelected(current); }));
}

void DBGrid::SetDataSource(db::DataSource* source) {
  if (source == link_.GetDataSource()) return;
  link_.SetDataSource(source);
  Reload();
}

void DBGrid::SetColumns(std::vector<DataSetModel::Column> columns) {
  model_.SetColumns(std::move(columns));
  SetColumnWidths();
  Reload();
}

void DBGrid::SetColumn(int index, const DataSetModel::Column& column) {
  model_.SetColumn(index, column);
  SetColumnWidths();
  Reload();
}

// The title column fills the grid's width; the others (the recipe number) stay
// hidden however wide the grid.
void DBGrid::SetColumnWidths() {
  for (int c = 0; c < model_.columnCount(); ++c) {
    setColumnHidden(c, c != 0);
    horizontalHeader()->setSectionResizeMode(
        c, c == 0 ? QHeaderView::Stretch : QHeaderView::Interactive);
  }
}

QString DBGrid::Cell(int col, int row) const {
  return model_.data(model_.index(row, col), Qt::DisplayRole).toString();
}

int DBGrid::CurrentRow() const {
  db::DataSet* ds = link_.GetDataSet();
  if (!ds || !ds->Active()) return -1;
  return model_.RowOf(ds->GetBookmark());
}

void DBGrid::Reload() {
  db::DataSet* ds = link_.Active() ? link_.GetDataSet() : nullptr;
  // Walking the records would post a pending edit: the rows wait until the edit
  // ends, which reports itself as a change again.
  reload_pending_ = false;
  if (ds && ds->State() != db::dsBrowse) return;
  loading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_};
  model_.Load(ds);
  FollowDataSet();
}

void DBGrid::OnDataEvent(bool records_changed) {
  if (loading_) return;
  if (!link_.Active()) {  // closed: no rows, at once
    if (model_.rowCount() > 0) Reload();
    return;
  }
  if (records_changed && !reload_pending_) {
    reload_pending_ = true;
    QTimer::singleShot(0, this, [this] {
      if (reload_pending_) Reload();
    });
  }
  FollowDataSet();
}

void DBGrid::FollowDataSet() {
  const int row = CurrentRow();
  model_.SetCurrentRow(row);
  following_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{following_};
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
    clearSelection();
    return;
  }
  const QModelIndex index = model_.index(row, std::max(0, currentIndex().column()));
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void DBGrid::OnRowSelected(const QModelIndex& current) {
  if (following_ || loading_ || !current.isValid()) return;
  db::DataSet* ds = link_.GetDataSet();
  if (!link_.Active() || !ds) return;
  ds->GotoBookmark(model_.BookmarkAt(current.row()));
}

// --- DBMemo, DBEdit, DBLabel -------------------------------------------------

DBMemo::DBMemo(QWidget* parent) : PlainTextBox(parent), link_([this](bool) { Refresh(); }) {
  setReadOnly(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void DBMemo::Refresh() {
  db::DataSet* ds = link_.Active() ? link_.GetDataSet() : nullptr;
  const QString text = FieldText(ds, field_);
  const db::Bookmark record = ds ? ds->GetBookmark() : db::Bookmark();
  if (text == toPlainText() && record == shown_) return;
  shown_ = record;
  if (text != toPlainText()) setPlainText(text);
  emit Change();
}

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent), link_([this](bool) { Refresh(); }) {
  setReadOnly(true);
  connect(this, &QLineEdit::textChanged, this, Guarded([this] { emit Change(); }));
}

void DBEdit::Refresh() {
  const QString text = FieldText(link_.Active() ? link_.GetDataSet() : nullptr, field_);
  if (text != this->text()) setText(text);
}

DBLabel::DBLabel(QWidget* parent) : QLabel(parent), link_([this](bool) { Refresh(); }) {}

void DBLabel::Refresh() {
  setText(FieldText(link_.Active() ? link_.GetDataSet() : nullptr, field_));
}
