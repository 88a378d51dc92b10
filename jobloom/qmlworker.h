#pragma once

#include "jobloom_export.h"
#include "qmlobjectworker.h"

#include <QQmlParserStatus>
#include <QStringList>

class QQmlComponent;

// A worker declared in QML, working on itself, whose tasks are QML components
// registered under its names. Each name it is given is put in front of its name
// list; tasks are looked up through that list, newest name first, then as for
// any object worker.
class JOBLOOM_EXPORT QmlWorker : public QmlObjectWorker, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString name READ name WRITE setName)

public:
    explicit QmlWorker(QObject *parent = nullptr);
    ~QmlWorker() override;

    QString name() const override;
    void setName(const QString &name);
    // Forgets the earlier names, then as setName().
    Q_INVOKABLE void resetName(const QString &name);
    // Most recent first.
    QStringList names() const;

    Q_INVOKABLE bool registerTask(const QString &jobName, QQmlComponent *component, bool override = false);
    Q_INVOKABLE bool registerTask(const QString &jobName, const QString &url, QObject *parent,
                                  bool override = false);
    Q_INVOKABLE bool unregisterTask(const QString &jobName);

    QObject *object() const override;
    QStringList jobNames() const override;

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void registered(const QString &name);

protected:
    Task *createTask(const Job &job) override;

private:
    bool registerComponent(const QString &jobName, QQmlComponent *component, bool override);

    QString m_name;
    QStringList m_names;
};
