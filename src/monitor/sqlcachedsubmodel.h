#pragma once

#include "calvio_export.h"

#include <QSqlTableModel>

// A table model over a window of a table: the rows whose id follows the window's
// offset, at most `limit` of them. The table numbers its rows in insertion order
// in an integer column "id", from 1 as SQLite does, so model row r is the row
// with id r + 1 and the window's row p is model row offset + p.
class CALVIO_EXPORT SqlCachedSubModel : public QSqlTableModel
{
    Q_OBJECT
public:
    explicit SqlCachedSubModel(QObject *parent = nullptr, const QSqlDatabase &db = QSqlDatabase());

    int offset() const { return m_offset; }
    int limit() const { return m_limit; }
    // Takes effect with the next select().
    void setWindow(int offset, int limit);
    bool hasWindow(int offset, int limit) const { return m_offset == offset && m_limit == limit; }
    // Whether a model row lies in the rows the window holds now.
    bool holds(int row) const { return row >= m_offset && row - m_offset < rowCount(); }

protected:
    QString selectStatement() const override;

private:
    int m_offset = 0;
    int m_limit = 255;
};
