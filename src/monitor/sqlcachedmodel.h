#pragma once

#include "calvio_export.h"

#include <QAbstractTableModel>
#include <QScopedPointer>
#include <QSqlDatabase>
#include <QSqlError>

class SqlCachedModelPrivate;

// A table model over one SQL table that may grow to millions of rows while rows
// keep being appended at its end (a traffic log). It never loads the table: it
// holds two windows of at most 255 rows, each a SqlCachedSubModel, the reader
// (moved to wherever rows are read or edited) and the inserter (at the end of
// the table, where appended rows wait until they are submitted).
//
// Contract for the table: an integer column "id" numbers the rows 1, 2, 3... in
// insertion order (what SQLite gives an INTEGER PRIMARY KEY when nobody sets
// it), so model row r is the row with id r + 1. Rows are only appended
// (insertRows at rowCount()), at most 255 at once.
//
// Appended rows count at once and read back through the inserter's window; they
// reach the table when the inserter is about to hold 255 rows, when the reader
// has to move over the inserter's window, on submit()/submitAll(), and on
// destruction.
class CALVIO_EXPORT SqlCachedModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int WindowSize = 255;

    explicit SqlCachedModel(QObject *parent = nullptr, const QSqlDatabase &db = QSqlDatabase());
    ~SqlCachedModel() override;

    virtual void setTable(const QString &tableName);
    QString tableName() const;
    QSqlDatabase database() const;
    bool select();
    void clear();
    bool submit() override;
    bool submitAll();
    QSqlError lastError() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Appends only: row must be rowCount(), parent the root, 1 to 255 rows.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

protected:
    bool flushInserter();
    // A model reset that may span several steps (clear, change the table, set it
    // again); nested calls announce one reset only.
    void beginTableReset();
    void endTableReset();
    // Moves the reader's window around the index's row (127 rows before it).
    bool updateSubModel(const QModelIndex &index) const;
    // The reader's index for a model index; with update, the reader moves there
    // first when the row lies outside its window.
    QModelIndex toSubModel(const QModelIndex &index, bool update) const;

private:
    QScopedPointer<SqlCachedModelPrivate> d_ptr;
    Q_DECLARE_PRIVATE(SqlCachedModel)
    Q_DISABLE_COPY(SqlCachedModel)
};
