#pragma once

#include "calvio_export.h"

#include <qmlobjectworker.h>

#include <QSharedPointer>

class ZVKObject;

// The job queue of one device. It keeps its device object alive for as long as
// it lives itself; the registry hands workers out and only remembers them.
// Tasks are chosen by the registrations under the class of the device object.
class CALVIO_EXPORT ZVKObjectWorker : public QmlObjectWorker
{
    Q_OBJECT
public:
    explicit ZVKObjectWorker(const QSharedPointer<ZVKObject> &object, QObject *parent = nullptr);
    ~ZVKObjectWorker() override;

    QSharedPointer<ZVKObject> zvkObject() const { return m_object; }
    void setObject(const QSharedPointer<ZVKObject> &object);
    void setObject(QObject *object) override;

private:
    QSharedPointer<ZVKObject> m_object;
};
