/*
 * Adds a name and string-keyed property access to Job, and turns its started and finished signals
 * into runningChanged, so that QML bindings on running follow the job.
 */
#include "qmljob.h"

QmlJob::QmlJob(QObject *parent)
    : Job(parent)
{
    connect(this, &Job::started, this, &QmlJob::_onStarted);
    connect(this, &Job::finished, this, &QmlJob::_onFinished);
}

QmlJob::~QmlJob() = default;

QString QmlJob::name() const
{
    return m_name;
}

void QmlJob::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

void QmlJob::abort()
{
    Job::abort();
}

bool QmlJob::setProperty(const QString &name, const QVariant &value)
{
    // For a name that is not a declared property, QObject stores the value as a dynamic property
    // and still returns false, so false does not mean the value was lost.
    return QObject::setProperty(name.toLocal8Bit().constData(), value);
}

QVariant QmlJob::property(const QString &name) const
{
    return QObject::property(name.toLocal8Bit().constData());
}

void QmlJob::clearDynamicProperties()
{
    // A copy of the names, as setting an invalid QVariant removes the property.
    const QList<QByteArray> names = dynamicPropertyNames();
    for (const QByteArray &name : names)
        QObject::setProperty(name.constData(), QVariant());
}

void QmlJob::reset()
{
    detach();
    setName(QString());
    clearDynamicProperties();
}

void QmlJob::_onStarted()
{
    emit runningChanged(true);
}

void QmlJob::_onFinished()
{
    emit runningChanged(false);
}
