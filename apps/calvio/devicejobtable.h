#pragma once

#include <zvkobject.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The device jobs of the catalogue as the command line offers them: the
// parameters each job reads (by the names its task reads them), the values a
// parameter may take, and what each job leaves in a device's records.
//
// A value is checked before anything is sent: a number outside what its frame
// field holds, a command the task does not know, a missing parameter the job
// cannot do without, are usage errors naming the value.
namespace DeviceJobTable {

// Every device job name, in catalogue order.
QStringList jobNames();
bool isDeviceJob(const QString &job);

// "name=value" arguments to job parameters. False with the reason.
bool parseParameters(const QString &job, const QStringList &arguments, QVariantMap &parameters, QString &error);
// Checks parameters made by a command (the short verbs) the same way.
bool checkParameters(const QString &job, const QVariantMap &parameters, QString &error);

// The parameters of a job as --help shows them: "command=0..255 value=0..65535".
QString parameterSyntax(const QString &job);

// What the job stored in the device's records, for the result line of a device.
QJsonObject capture(const QString &job, const QVariantMap &parameters, const ZVKObject &object);

// The arguments of the movement commands (the verbs and calvio control).
// "--for <seconds>": tenths of a second, 1 to 255 (what the frame's byte holds).
bool parseDuration(const QString &text, int &tenths, QString &error);
// "ip|pulse|percent <n>": the DTSMotor::MoveToFunction and its value in range.
bool parseMoveTarget(const QString &kind, const QString &text, int &function, int &value, QString &error);

// The counters of a device's last read statistics, in table column order.
QStringList statisticsColumns();
QJsonObject statistics(const ZVKObject &object);

} // namespace DeviceJobTable
