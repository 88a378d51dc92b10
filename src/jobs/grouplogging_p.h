#pragma once

#include <QLoggingCategory>

// Group workers, group tasks and their results.
Q_DECLARE_LOGGING_CATEGORY(lcGroups)
