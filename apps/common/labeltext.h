#pragma once

#include <QByteArray>
#include <QString>

namespace DeviceLabels {

// A device's label bytes as both programs show them: up to the first zero
// byte, decoded as UTF-8 where they are complete UTF-8 and as Latin-1 where
// they are not (a label cut inside a character, or written by another tool).
// Control characters are left in: each program escapes or replaces them the
// way its display needs.
QString text(const QByteArray &label);

} // namespace DeviceLabels
