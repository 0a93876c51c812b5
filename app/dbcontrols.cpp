#include "app/dbcontrols.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTimer>

#include "app/guard.h"
#include "db/db_field.h"
#include "dbf/dbf.h"

namespace {

db::Field* FindField(db::DataSet* dataset, const std::string& name) {
  if (!dataset || !dataset->Active() || name.empty()) return nullptr;
  return dataset->FindField(name);
}

// Holds the views of a dataset and puts its cursor back on leaving. Back on
// the record it left, the views are not told: for them nothing moved.
class HeldPosition {
 public:
  explicit HeldPosition(db::DataSet* dataset) : dataset_(dataset) {
    dataset_->DisableControls();
    here_ = dataset_->GetBookmark();
  }
  ~HeldPosition() {
    bool back = false;
    try {
      if (dataset_->Active()) {
        dataset_->GotoBookmark(here_);
        back = true;
      }
    } catch (...) {
      // The record vanished under us: the cursor stays where the walk left it.
    }
    if (back)
      dataset_->EnableControlsUnchanged();
    else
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
  window_.clear();
  stale_ = false;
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
  const bool usable = dataset && dataset->Active() && !dataset->IsEmpty();
  const int count = usable ? std::max(dataset->RecordCount(), 0) : 0;
  if (dataset == dataset_ && count == reported_count_) {
    // The same rows (in index order, the count as fitted to the records met):
    // all are read again, the rows read before placing the next window.
    stale_ = true;
    if (row_count_ > 0) emit dataChanged(index(0, 0), index(row_count_ - 1, columnCount() - 1));
    return;
  }
  beginResetModel();
  dataset_ = dataset;
  row_count_ = count;
  reported_count_ = count;
  window_.clear();
  stale_ = false;
  current_row_ = -1;
  endResetModel();
}

void DataSetModel::Fetch(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, row_count_ - 1);
  db::DataSet* ds = dataset_;
  if (first > last || !ds || !ds->Active() || ds->IsEmpty() || ds->State() != db::dsBrowse) return;
  std::vector<db::Field*> fields;
  for (const Column& c : columns_) fields.push_back(FindField(ds, c.field));
  std::vector<Row> rows(size_t(last - first + 1));
  int end = -1;       // index order: the row after the last record, when met
  bool more = false;  // index order: a record follows the window's last row
  {
    HeldPosition held(ds);
    if (Exact()) {
      ds->SetRecNo(first + 1);
      while (!ds->IsEmpty()) {
        const int row = ds->RecNo() - 1;
        if (row > last) break;
        if (row >= first) rows[size_t(row - first)] = ReadRow(fields);
        ds->Next();
        if (ds->Eof()) break;
      }
    } else {
      int anchor = first;
      db::Bookmark mark;
      bool placed = false;
      if (first > 0 && FindAnchor(first, last, &anchor, &mark)) {
        try {
          ds->GotoBookmark(mark);
          placed = true;
        } catch (const std::exception&) {
          anchor = first;  // that record went meanwhile
        }
      }
      if (!placed) {
        if (first == 0)
          ds->First();
        else
          ds->SetRecNo(first + 1);
      }
      // Rows above the anchor by Prior(), then the anchor and the rows below
      // by Next().
      const db::Bookmark at = ds->GetBookmark();
      for (int row = anchor - 1; row >= first; --row) {
        ds->Prior();
        if (ds->Bof()) break;
        rows[size_t(row - first)] = ReadRow(fields);
      }
      if (anchor > first) ds->GotoBookmark(at);
      rows[size_t(anchor - first)] = ReadRow(fields);
      for (int row = anchor + 1;; ++row) {
        ds->Next();
        if (ds->Eof()) {
          end = row;
          break;
        }
        if (row > last) {
          more = true;
          break;
        }
        rows[size_t(row - first)] = ReadRow(fields);
      }
    }
  }
  first_ = first;
  window_ = std::move(rows);
  stale_ = false;
  if (end >= 0 && end < row_count_) {
    SetRowCount(end);
    last = std::min(last, row_count_ - 1);
  } else if (more && last == row_count_ - 1) {
    SetRowCount(row_count_ + 2 * kMargin);
  }
  if (columnCount() > 0 && first <= last)
    emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

DataSetModel::Row DataSetModel::ReadRow(const std::vector<db::Field*>& fields) const {
  Row r;
  r.present = true;
  r.bookmark = dataset_->GetBookmark();
  for (db::Field* f : fields)
    r.cells.push_back(f ? QString::fromStdString(f->AsString()) : QString());
  return r;
}

// The bound table tells its order; any other dataset numbers its records.
bool DataSetModel::Exact() const {
  const auto* table = dynamic_cast<const dbf::DbfTable*>(dataset_);
  return table == nullptr || table->IndexName().empty();
}

bool DataSetModel::FindAnchor(int first, int last, int* row, db::Bookmark* bookmark) const {
  for (int r = std::max(first, first_); r <= std::min(last, FetchedLast()); ++r) {
    if (!Window(r).present) continue;
    *row = r;
    *bookmark = Window(r).bookmark;
    return true;
  }
  const int current = CurrentRecordRow();
  if (current < first || current > last) return false;
  *row = current;
  *bookmark = dataset_->GetBookmark();
  return true;
}

void DataSetModel::SetRowCount(int count) {
  if (count < row_count_) {
    beginRemoveRows(QModelIndex(), count, row_count_ - 1);
    row_count_ = count;
    if (FetchedLast() >= count) window_.resize(size_t(std::max(count - first_, 0)));
    if (current_row_ >= count) current_row_ = -1;
    endRemoveRows();
  } else if (count > row_count_) {
    beginInsertRows(QModelIndex(), row_count_, count - 1);
    row_count_ = count;
    endInsertRows();
  }
}

int DataSetModel::CurrentRecordRow() const {
  db::DataSet* ds = dataset_;
  if (!ds || !ds->Active() || ds->IsEmpty() || row_count_ == 0) return -1;
  if (Exact()) {
    const int row = ds->RecNo() - 1;
    return row >= 0 && row < row_count_ ? row : -1;
  }
  const db::Bookmark here = ds->GetBookmark();
  for (int r = first_; r <= FetchedLast(); ++r) {
    if (Window(r).present && Window(r).bookmark == here) return r;
  }
  return std::clamp(ds->RecNo() - 1, 0, row_count_ - 1);
}

db::Bookmark DataSetModel::BookmarkAt(int row) const {
  return IsFetched(row) ? Window(row).bookmark : db::Bookmark();
}

void DataSetModel::SetCurrentRow(int row) {
  if (row == current_row_) return;
  const int before = current_row_;
  current_row_ = row;
  if (before >= 0 && before < row_count_) emit headerDataChanged(Qt::Vertical, before, before);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : row_count_;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= row_count_ ||
      index.column() >= int(columns_.size()))
    return QVariant();
  if (!IsFetched(index.row())) {
    emit RowsWanted();
    return QVariant();
  }
  const Row& r = Window(index.row());
  return r.present ? r.cells[size_t(index.column())] : QVariant();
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
  // A reset shows every row again; removed rows are no longer hidden.
  connect(&model_, &QAbstractItemModel::modelReset, this, Guarded([this] { hidden_.clear(); }));
  connect(&model_, &QAbstractItemModel::rowsRemoved, this,
          Guarded([this](const QModelIndex&, int first, int) {
            hidden_.erase(hidden_.lower_bound(first), hidden_.end());
          }));
  connect(&model_, &DataSetModel::RowsWanted, this, Guarded([this] { ScheduleFetch(); }));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          Guarded([this] { ScheduleFetch(); }));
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

int DBGrid::RowCount() const {
  return model_.rowCount() - int(hidden_.size());
}

// The model row of a listed row: hidden rows are skipped.
int DBGrid::ModelRow(int listed_row) const {
  int row = listed_row;
  for (int h : hidden_) {
    if (h > row) break;
    ++row;
  }
  return row;
}

QString DBGrid::Cell(int col, int row) {
  int model_row = ModelRow(row);
  // Reading the row may find absent rows before it, which moves it.
  while (model_row < model_.rowCount() && !model_.IsFetched(model_row)) {
    Fetch(model_row - DataSetModel::kMargin, model_row + DataSetModel::kMargin);
    if (!model_.IsFetched(model_row)) break;
    model_row = ModelRow(row);
  }
  return model_.data(model_.index(model_row, col), Qt::DisplayRole).toString();
}

int DBGrid::CurrentModelRow() const {
  return link_.Active() ? model_.CurrentRecordRow() : -1;
}

int DBGrid::CurrentRow() const {
  const int row = CurrentModelRow();
  if (row < 0) return -1;
  return row - int(std::distance(hidden_.begin(), hidden_.lower_bound(row)));
}

void DBGrid::Reload() {
  db::DataSet* ds = link_.Active() ? link_.GetDataSet() : nullptr;
  // Reading records would post a pending edit: the rows wait until the edit
  // ends, which reports itself as a change again.
  reload_pending_ = false;
  if (ds && ds->State() != db::dsBrowse) return;
  loading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_};
  for (int row : std::set<int>(hidden_)) ShowRow(row, true);
  model_.Load(ds);
  FollowDataSet();
  FetchShown();
}

void DBGrid::ShowRow(int row, bool shown) {
  if (shown == !hidden_.count(row)) return;
  if (shown)
    hidden_.erase(row);
  else
    hidden_.insert(row);
  setRowHidden(row, !shown);
}

void DBGrid::Fetch(int first, int last, bool follow) {
  const bool was_loading = loading_;
  loading_ = true;
  model_.Fetch(first, last);
  loading_ = was_loading;
  const int current = CurrentModelRow();
  for (int row = model_.FetchedFirst(); row <= model_.FetchedLast(); ++row)
    ShowRow(row, !model_.IsAbsent(row) || row == current);
  // In index order the rows read may place the current record elsewhere than
  // its approximate position: the indicator and the selection move there.
  if (follow) FollowDataSet(false);
}

void DBGrid::FetchShown() {
  // Hiding absent rows brings further rows on screen: read until the rows
  // shown were all read (each pass hides at least one row, or ends).
  for (int pass = 0; pass < 8; ++pass) {
    const int rows = model_.rowCount();
    if (rows == 0) return;
    const int top = std::max(rowAt(0), 0);
    int bottom = rowAt(std::max(viewport()->height() - 1, 0));
    if (bottom < 0) bottom = rows - 1;
    if (model_.IsFetched(top) && model_.IsFetched(bottom)) return;
    const size_t hidden_before = hidden_.size();
    Fetch(top - DataSetModel::kMargin, bottom + DataSetModel::kMargin);
    if (!model_.IsFetched(top) || hidden_.size() == hidden_before) return;
  }
}

void DBGrid::ScheduleFetch() {
  if (fetch_pending_) return;
  fetch_pending_ = true;
  QTimer::singleShot(0, this, Guarded([this] {
                       fetch_pending_ = false;
                       // A pending reload reads the rows shown itself.
                       if (!loading_ && !reload_pending_ && link_.Active()) FetchShown();
                     }));
}

void DBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  ScheduleFetch();
}

void DBGrid::OnDataEvent(bool records_changed) {
  if (loading_) return;
  if (!link_.Active()) {  // closed: no rows, at once
    if (model_.rowCount() > 0) Reload();
    return;
  }
  if (records_changed && !reload_pending_) {
    reload_pending_ = true;
    QTimer::singleShot(0, this, Guarded([this] {
                         if (reload_pending_) Reload();
                       }));
  }
  FollowDataSet();
}

void DBGrid::FollowDataSet(bool scroll) {
  const int row = CurrentModelRow();
  if (!scroll && row == model_.CurrentRow()) return;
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
  ShowRow(row, true);
  const QModelIndex index = model_.index(row, std::max(0, currentIndex().column()));
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (scroll) scrollTo(index);
}

void DBGrid::OnRowSelected(const QModelIndex& current) {
  if (following_ || loading_ || !current.isValid()) return;
  db::DataSet* ds = link_.GetDataSet();
  if (!link_.Active() || !ds) return;
  // A row not read yet is read first (in index order its position alone
  // does not tell its record); the selection stays where the user put it.
  const int row = current.row();
  if (!model_.IsFetched(row))
    Fetch(row - DataSetModel::kMargin, row + DataSetModel::kMargin, false);
  const db::Bookmark bookmark = model_.BookmarkAt(row);
  if (bookmark.empty())
    ds->SetRecNo(row + 1);
  else
    ds->GotoBookmark(bookmark);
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
  // Compared with the text last set, not with toPlainText(), which has turned
  // CR LF into LF: setting the same text again would scroll back to the top.
  if (text == shown_text_ && record == shown_) return;
  shown_ = record;
  if (text != shown_text_) {
    shown_text_ = text;
    setPlainText(text);
  }
  emit Change();
}

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent), link_([this](bool) { Refresh(); }) {
  setReadOnly(true);
  connect(this, &QLineEdit::textChanged, this, Guarded([this] { emit Change(); }));
}

// The edit may show the text otherwise than the field holds it (line breaks),
// so it is compared with the text last set.
void DBEdit::Refresh() {
  const QString text = FieldText(link_.Active() ? link_.GetDataSet() : nullptr, field_);
  if (text == shown_text_) return;
  shown_text_ = text;
  setText(text);
}

DBLabel::DBLabel(QWidget* parent) : QLabel(parent), link_([this](bool) { Refresh(); }) {}

void DBLabel::Refresh() {
  const QString text = FieldText(link_.Active() ? link_.GetDataSet() : nullptr, field_);
  if (text == shown_text_) return;
  shown_text_ = text;
  setText(text);
}
