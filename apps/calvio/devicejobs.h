#pragma once

#include "grouprun.h"

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>

class InterruptWatcher;

// The label and group-address jobs the commands and the demo run over a list of
// devices, each as one group job, and the ways their per-device outcomes are
// shown. Every function returns false only when the run itself could not go
// on (the job was refused, the user interrupted it), with the reason in
// `error`; a device that failed is an outcome with ok false.
namespace DeviceJobs {

// At most this many bytes of UTF-8, as the devices store them, and no control
// characters (a newline or a tab in a label would garble every table).
bool checkLabel(const QString &label, QString &error);
// Comma-separated group addresses in hexadecimal (with or without 0x), at most
// one per group slot; 0 empties a slot. An empty text is an empty list.
bool parseGroups(const QString &text, QList<quint32> &groups, QString &error);

bool readLabels(const QList<ZVKObject::UUID> &devices, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error);
bool writeLabel(const QList<ZVKObject::UUID> &devices, const QString &label, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error);
// Writes each device its own label: one group job per distinct label, the
// outcomes in the order of `labels`. After an interruption the devices not
// reached are outcomes that say so.
bool writeLabels(const QList<QPair<ZVKObject::UUID, QString>> &labels, InterruptWatcher *interrupts,
                 QList<DeviceOutcome> &outcomes, QString &error);
bool readGroups(const QList<ZVKObject::UUID> &devices, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error);
// Writes the addresses to slots 0, 1, ... of every device; later slots keep
// what they hold, and an empty list writes nothing. Writing a slot does not
// fail the device's job when the device refuses or does not answer, so every
// device whose job ended well is read back, and a device whose slots do not
// hold what was written is a failed outcome naming the slots. A device that
// took the write but was not read back (interrupted, or the reading failed)
// is unverified, neither ok nor failed.
bool writeGroups(const QList<ZVKObject::UUID> &devices, const QList<quint32> &groups,
                 InterruptWatcher *interrupts, QList<DeviceOutcome> &outcomes, QString &error);

// The value an outcome shows.
enum Shown { Label, Groups, NothingWritten, Values };

// The values of an outcome as one line: "key=value key=value", a list as its
// items joined by commas, an entry of a list as its fields joined by slashes,
// a missing value as "-"; "done" when there are none.
QString valuesText(const QJsonObject &values);
// One value as valuesText shows it.
QString valueText(const QJsonValue &value);
// One row per device with a column per value named in `columns` (a counter
// table), and the error of a device that failed.
void printValueColumns(const QList<DeviceOutcome> &outcomes, const QStringList &columns);

// "000A01"
QString groupText(quint32 address);
// The occupied slots, "000A01, 000A40", or "no group".
QString groupsText(const QList<quint32> &groups);
// Every slot, in slot order, as text.
QJsonArray groupsJson(const QList<quint32> &groups);

// One line per device: uuid, node ID, type, and "ok" with the value, or
// "failed", "unverified" or "not run" with the error text.
void printOutcomes(const QList<DeviceOutcome> &outcomes, Shown shown);
QJsonArray outcomesJson(const QList<DeviceOutcome> &outcomes, Shown shown);

} // namespace DeviceJobs
