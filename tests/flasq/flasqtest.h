#pragma once

// Shared by the Flasq suites: frames built by hand and the warnings logged.

#include <flasqbus.h>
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

// A read reply of `len` bytes whatever the length field may allow (8, 272,
// 300...), checksum right.
inline QByteArray frameOfLength(int len)
{
    QByteArray f(len, char(0x5A));
    f[0] = char(len >> 8);
    f[1] = char(len & 0xFF);
    f[2] = f[3] = f[4] = 0;
    f[5] = char(0xE1);
    f[6] = 'S';
    const quint16 crc = FlasqBus::crc(f.left(len - 2));
    f[len - 2] = char(crc >> 8);
    f[len - 1] = char(crc & 0xFF);
    return f;
}

// A frame as the wire carries it, between its two marks.
inline QByteArray wire(const QByteArray &frame)
{
    return QByteArray(1, char(0xC0)) + frame + QByteArray(1, char(0xC0));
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
