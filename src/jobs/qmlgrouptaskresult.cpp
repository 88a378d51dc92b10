/*
 * Mirrors the model's entry for one chosen device as properties with change signals. A new uuid, a
 * new model and the model's resultChanged all lead to onResultUpdate(), which copies the entry or
 * resets everything when there is none. The setters signal only real changes, so repeated updates
 * stay quiet.
 */
#include "qmlgrouptaskresult.h"

#include "grouptaskresultmodel.h"

QmlGroupTaskResult::QmlGroupTaskResult(QObject *parent) : QObject(parent)
{
}

QmlGroupTaskResult::~QmlGroupTaskResult() = default;

GroupTaskResultModel *QmlGroupTaskResult::model() const
{
    return m_model.data();
}

void QmlGroupTaskResult::setNodeUuid(ZVKObject::UUID uuid)
{
    if (uuid == m_uuid)
        return;
    m_uuid = uuid;
    emit uuidChanged(uuid);
    onResultUpdate(uuid);
}

void QmlGroupTaskResult::setModel(GroupTaskResultModel *model)
{
    if (model == m_model.data())
        return;
    // Otherwise the former model would go on triggering updates here.
    if (m_model)
        disconnect(m_model.data(), nullptr, this, nullptr);
    m_model = model;
    if (model)
        connect(model, &GroupTaskResultModel::resultChanged, this, &QmlGroupTaskResult::onResultUpdate);
    emit modelChanged();
    onResultUpdate(m_uuid);
}

void QmlGroupTaskResult::onResultUpdate(ZVKObject::UUID uuid)
{
    // The model signals for all its devices; only the chosen one matters here.
    if (uuid != m_uuid)
        return;
    if (m_model && m_uuid != NoUuid && m_model->contains(m_uuid)) {
        setResult(m_model->result(m_uuid));
        setError(m_model->error(m_uuid), m_model->errorString(m_uuid));
        setState(m_model->state(m_uuid));
        // Validity comes last here and first when resetting, so while isValid is true the other
        // values belong to an entry.
        setIsValid(true);
        return;
    }
    setIsValid(false);
    setState(Job::Unbound);
    // The model itself would answer UnknownError for a missing entry; here it shows as no error.
    setError(Job::NoError, QString());
    setResult(QVariant());
}

void QmlGroupTaskResult::setIsValid(bool isValid)
{
    if (isValid == m_isValid)
        return;
    m_isValid = isValid;
    emit isValidChanged(isValid);
}

void QmlGroupTaskResult::setState(Job::State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void QmlGroupTaskResult::setError(Job::Error error, const QString &errorString)
{
    const bool errorChangedNow = error != m_error;
    const bool textChanged = errorString != m_errorString;
    // Both members are stored before either signal, so a slot on errorChanged already reads the
    // matching text.
    m_error = error;
    m_errorString = errorString;
    if (errorChangedNow)
        emit errorChanged(error);
    if (textChanged)
        emit errorStringChanged(errorString);
}

void QmlGroupTaskResult::setResult(const QVariant &result)
{
    // Compared by type as well: an invalid result differs from a null value.
    if (result.userType() == m_result.userType() && result == m_result)
        return;
    m_result = result;
    emit resultChanged(result);
}
