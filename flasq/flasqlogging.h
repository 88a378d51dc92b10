#pragma once

// Inside the Flasq library only.

#include <QLoggingCategory>

// "flasq": warnings for refused frames and replies; debug lines (hex dumps of
// what is sent and received) only when enabled.
Q_DECLARE_LOGGING_CATEGORY(lcFlasq)
