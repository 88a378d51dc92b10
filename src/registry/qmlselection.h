#pragma once

#include "calvio_export.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>

// A plain in-memory selection of arbitrary values for QML, for what is not a
// device of the registry (ports, firmware files, result rows). Values are
// compared as QVariants; each is held at most once, in the order added.
class CALVIO_EXPORT QmlSelection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList list READ list NOTIFY selectionChanged)
    Q_PROPERTY(unsigned count READ count NOTIFY selectionChanged)

public:
    explicit QmlSelection(QObject *parent = nullptr);
    ~QmlSelection() override;

    QVariantList list() const { return m_list; }
    unsigned count() const { return unsigned(m_list.size()); }

    Q_INVOKABLE void add(const QVariant &value);
    Q_INVOKABLE void remove(const QVariant &value);
    Q_INVOKABLE void toggle(const QVariant &value);
    Q_INVOKABLE bool contains(const QVariant &value) const;
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void selectionChanged();

private:
    QVariantList m_list;
};
