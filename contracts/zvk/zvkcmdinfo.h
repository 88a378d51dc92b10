#pragma once

#include "zvk_export.h"

#include <QString>

// What the protocol knows about one command byte: its name, the reply command a
// request of it expects (0x7F for settings, a data reply for reads, 0 for frames
// that are never answered: replies and group commands), and the payload sizes of
// the request and of its reply. Sizes are in payload bytes (the frame holds 11
// more); a variable-size payload has min < max.
class ZVK_EXPORT ZVKCmdInfo
{
public:
    ZVKCmdInfo() = default;
    ZVKCmdInfo(quint8 cmd, const char *name, quint8 reply, int minSize, int maxSize,
               int replyMinSize = 0, int replyMaxSize = 0);

    bool isValid() const { return m_name != nullptr; }
    quint8 cmd() const { return m_cmd; }
    QString name() const;
    // Expected reply command; 0 when none.
    quint8 reply() const { return m_reply; }
    // True when the expected reply is the acknowledge 0x7F.
    bool isSetting() const { return m_reply == 0x7F; }
    int payloadSize() const { return m_minSize; }
    int minPayloadSize() const { return m_minSize; }
    int maxPayloadSize() const { return m_maxSize; }
    int replyMinSize() const { return m_replyMinSize; }
    int replyMaxSize() const { return m_replyMaxSize; }

    bool operator==(const ZVKCmdInfo &other) const { return m_cmd == other.m_cmd && m_name == other.m_name; }
    bool operator!=(const ZVKCmdInfo &other) const { return !(*this == other); }

private:
    const char *m_name = nullptr;
    quint8 m_cmd = 0;
    quint8 m_reply = 0;
    int m_minSize = 0;
    int m_maxSize = 0;
    int m_replyMinSize = 0;
    int m_replyMaxSize = 0;
};
