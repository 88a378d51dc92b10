/*
 * Names command bytes through Qt's enum metadata, without a separate table.
 */
#include "rtqv2.h"

#include <QMetaEnum>

QString RTQv2::toString(quint8 cmd)
{
    const char *key = QMetaEnum::fromType<Cmd>().valueToKey(int(cmd));
    return key ? QString::fromLatin1(key) : QString();
}
