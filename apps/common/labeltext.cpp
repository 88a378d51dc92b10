#include "labeltext.h"

#include <QTextCodec>

namespace DeviceLabels {

QString text(const QByteArray &label)
{
    QByteArray bytes = label;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // Looked up once: a table decodes a label per row.
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state;
    const QString decoded = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QString::fromLatin1(bytes);
    return decoded;
}

} // namespace DeviceLabels
