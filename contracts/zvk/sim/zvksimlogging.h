#pragma once

// Inside the ZVK library only.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcZVKSim)
