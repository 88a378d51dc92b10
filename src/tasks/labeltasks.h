#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <QByteArray>

// Reads the node label into the object's standard record, as received.
class CALVIO_EXPORT GetLabelTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetLabelTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetLabelTask(QObject *object, QObject *parent = nullptr);
    ~GetLabelTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Writes the node label (job property "label"; a string gives its UTF-8 bytes)
// and, once acknowledged, stores the same bytes in the object's record.
class CALVIO_EXPORT SetLabelTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetLabelTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    SetLabelTask(const QByteArray &label, QObject *object, QObject *parent = nullptr);
    ~SetLabelTask() override;

    QByteArray label() const { return m_label; }

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    QByteArray m_label;
};
