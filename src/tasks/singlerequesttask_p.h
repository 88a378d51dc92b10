#pragma once

#include <QLoggingCategory>

// Warnings and progress of the device operations.
Q_DECLARE_LOGGING_CATEGORY(lcSingleTasks)

#include <job.h>

#include <QVariant>

// Reading the parameters of a job (its dynamic properties).
namespace TaskParameters {

enum Outcome {
    Absent,       // no such property
    NotConverted, // there, but not a number (or not a truth value)
    Converted,    // taken
    OutOfRange    // a number the parameter cannot hold
};

// An integer property; Converted only within [min, max], and then `value` is set.
inline Outcome readInteger(const Job &job, const char *name, qlonglong min, qlonglong max, qlonglong &value)
{
    const QVariant property = job.property(name);
    if (!property.isValid())
        return Absent;
    bool ok = false;
    const qlonglong number = property.toLongLong(&ok);
    if (!ok)
        return NotConverted;
    if (number < min || number > max)
        return OutOfRange;
    value = number;
    return Converted;
}

// A truth value; `value` is set only when the property converts.
inline Outcome readBool(const Job &job, const char *name, bool &value)
{
    QVariant property = job.property(name);
    if (!property.isValid())
        return Absent;
    if (!property.convert(QMetaType::Bool))
        return NotConverted;
    value = property.toBool();
    return Converted;
}

} // namespace TaskParameters
