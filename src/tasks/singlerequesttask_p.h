#pragma once

#include <QLoggingCategory>

// Warnings and progress of the device operations.
Q_DECLARE_LOGGING_CATEGORY(lcSingleTasks)
