#pragma once

// Shared by the Flasq suites: frames built by hand and the warnings logged.

#include <flasqmessage.h>

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

namespace FlasqTest {

// A frame of the given type and command around `payload`, checksum written.
inline QByteArray frame(quint8 type, quint8 cmd, const QByteArray &payload = QByteArray())
{
    FlasqMessage m{ushort(FlasqMessage::MinSize + payload.size())};
    m.setType(Flasq::CmdType(type));
    m.setCmd(cmd);
    m.data().replace(FlasqMessage::HeaderSize, payload.size(), payload);
    m.prepare();
    return m.data();
}

inline QByteArray reply(quint8 cmd, const QByteArray &payload = QByteArray())
{
    return frame(0xE1, cmd, payload);
}

// Collects the warnings logged while it lives (and still prints them).
class Warnings
{
public:
    Warnings()
    {
        s_texts.clear();
        m_previous = qInstallMessageHandler(&Warnings::handler);
        s_previous = m_previous;
    }
    ~Warnings() { qInstallMessageHandler(m_previous); }
    Warnings(const Warnings &) = delete;
    Warnings &operator=(const Warnings &) = delete;

    QStringList texts() const { return s_texts; }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &t : s_texts)
            n += t.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void clear() { s_texts.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg)
            s_texts.append(text);
        if (s_previous)
            s_previous(type, context, text);
    }
    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_texts;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace FlasqTest
