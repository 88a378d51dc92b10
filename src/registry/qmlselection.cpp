/*
 * Keeps a list of distinct values and emits selectionChanged only when a call has altered it.
 */
#include "qmlselection.h"

QmlSelection::QmlSelection(QObject *parent) : QObject(parent)
{
}

QmlSelection::~QmlSelection() = default;

void QmlSelection::add(const QVariant &value)
{
    if (m_list.contains(value))
        return;
    m_list.append(value);
    emit selectionChanged();
}

void QmlSelection::remove(const QVariant &value)
{
    if (m_list.removeAll(value) > 0)
        emit selectionChanged();
}

void QmlSelection::toggle(const QVariant &value)
{
    // A removal count of 0 means the value was absent, so it is appended; either way the list has
    // changed and the signal is due.
    if (m_list.removeAll(value) == 0)
        m_list.append(value);
    emit selectionChanged();
}

bool QmlSelection::contains(const QVariant &value) const
{
    return m_list.contains(value);
}

void QmlSelection::clear()
{
    if (m_list.isEmpty())
        return;
    m_list.clear();
    emit selectionChanged();
}
