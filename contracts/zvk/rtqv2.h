#pragma once

#include "zvk_export.h"

#include <QObject>
#include <QString>

// The RTQv2 radio-gateway command set, which can share a line with DTS nodes.
// This library only names its bytes (for traffic monitors); it neither sends nor
// answers them. Its bytes lie in 0x80..0x8F, outside the DTS set.
class ZVK_EXPORT RTQv2
{
    Q_GADGET
public:
    enum Cmd {
        SET_CHANNEL = 0x80,
        GET_CHANNEL = 0x81,
        POST_CHANNEL = 0x82,
        PAIR_REMOTE = 0x83,
        UNPAIR_REMOTE = 0x84,
        GET_LINK_QUALITY = 0x85,
        POST_LINK_QUALITY = 0x86,
        RADIO_TEST = 0x87,
    };
    Q_ENUM(Cmd)

    // Name of an RTQv2 byte; empty for any other byte.
    static QString toString(quint8 cmd);
};
