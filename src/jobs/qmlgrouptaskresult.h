/*
 * Presents one entry of a group task's result model as properties QML can bind to. Only nodeUuid
 * and model can be written from QML; the rest are read-only there, and their getters return cached
 * members without consulting the model. The cached values start out cleared, with no device and no
 * model set.
 */
#pragma once

#include "calvio_export.h"

#include <job.h>
#include <zvkobject.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class GroupTaskResultModel;

// The result of one device of a group job, for QML: set `model` to the group
// task's result model and `nodeUuid` to the device; the other properties follow
// the model's entry for it and read as cleared while there is none.
class CALVIO_EXPORT QmlGroupTaskResult : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZVKObject::UUID nodeUuid READ nodeUuid WRITE setNodeUuid NOTIFY uuidChanged)
    Q_PROPERTY(GroupTaskResultModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(Job::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(Job::Error error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QVariant result READ result NOTIFY resultChanged)

public:
    // Initial value of m_uuid, so a new object names no device until nodeUuid is set.
    static constexpr ZVKObject::UUID NoUuid = 0xFFFFFFFFu;

    explicit QmlGroupTaskResult(QObject *parent = nullptr);
    ~QmlGroupTaskResult() override;

    ZVKObject::UUID nodeUuid() const { return m_uuid; }
    void setNodeUuid(ZVKObject::UUID uuid);
    // Defined out of line because turning the QPointer into a model pointer needs the complete
    // class, which is only forward-declared here.
    GroupTaskResultModel *model() const;
    void setModel(GroupTaskResultModel *model);

    bool isValid() const { return m_isValid; }
    Job::State state() const { return m_state; }
    Job::Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    QVariant result() const { return m_result; }

Q_SIGNALS:
    void uuidChanged(ZVKObject::UUID uuid);
    void modelChanged();
    void isValidChanged(bool validity);
    void stateChanged(Job::State state);
    void errorChanged(Job::Error error);
    void errorStringChanged(QString errorString);
    void resultChanged(QVariant result);

protected Q_SLOTS:
    void onResultUpdate(ZVKObject::UUID uuid);

private:
    void setIsValid(bool isValid);
    void setState(Job::State state);
    // Takes code and text in one call, although QML sees two properties with separate notify
    // signals.
    void setError(Job::Error error, const QString &errorString);
    void setResult(const QVariant &result);

    ZVKObject::UUID m_uuid = NoUuid;
    // Does not own the model; the pointer turns null by itself when the model is destroyed.
    QPointer<GroupTaskResultModel> m_model;
    bool m_isValid = false;
    Job::State m_state = Job::Unbound;
    Job::Error m_error = Job::NoError;
    QString m_errorString;
    QVariant m_result;
};
