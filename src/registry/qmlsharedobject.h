#pragma once

#include "calvio_export.h"

#include <QObject>
#include <QSharedPointer>

// How QML holds a shared object (a device object, a worker, a stub) without
// owning it: the wrapper keeps one shared pointer for as long as it lives, and is
// itself owned by the QObject parent the caller chose.
class CALVIO_EXPORT QmlSharedObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *data READ data NOTIFY dataChanged)

public:
    explicit QmlSharedObject(const QSharedPointer<QObject> &object, QObject *parent = nullptr);
    ~QmlSharedObject() override;

    // The held object; null when the pointer is null.
    QObject *data() const { return m_object.data(); }
    QSharedPointer<QObject> sharedData() const { return m_object; }

    template<class T>
    QSharedPointer<T> sharedAs() const
    {
        return m_object.template objectCast<T>();
    }

Q_SIGNALS:
    // Declared for QML bindings; the held object never changes.
    void dataChanged();

private:
    QSharedPointer<QObject> m_object;
};
