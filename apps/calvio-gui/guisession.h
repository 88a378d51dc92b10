#pragma once

#include <simulatedline.h>

class QMLSerialPortList;
class SimFirmwareHost;

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// What the window needs beside the module's own types: a line for rehearsals
// without hardware, simulated sites made in one go, and plain helpers for
// texts the engine hands over as bytes or numbers.
class GuiSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool rehearsing READ isRehearsing NOTIFY rehearsingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QObject *serialPorts READ serialPorts CONSTANT)

public:
    explicit GuiSession(QObject *parent = nullptr);

    // The current bus is the rehearsal line.
    bool isRehearsing() const;
    QString lastError() const { return m_lastError; }
    // The serial ports of this machine (a QMLSerialPortList; reload() refreshes it).
    QObject *serialPorts() const;

    // A project file's devices as simulated devices on the rehearsal line, or
    // the simulated devices written to one. False with lastError when the file
    // cannot be read or written; devices made before a failure stay.
    Q_INVOKABLE bool loadProject(const QString &file);
    Q_INVOKABLE bool saveProject(const QString &file);

    // Opens a line that leads nowhere as the current bus, for simulated devices
    // only (they switch it to loopback). False with lastError when it cannot.
    Q_INVOKABLE bool startRehearsal();
    // Adds `perModel` simulated devices of every motor model with random, unused
    // node IDs on the rehearsal line (started when needed); how many were made.
    Q_INVOKABLE int addSimulatedSite(int perModel, quint32 seed = 1);

    // A registry device as the window lists it: "uuid", "nodeID" (hexadecimal),
    // "type" (its name), "label" and "groups" as its object knows them (after
    // a job, what the device answered); for motors also "direction", "limits",
    // "ips" and for DC motors "speeds", "ramps" as text, and the values they
    // are made of ("rotDirection", "upSpeed", "softStartStatus", ...) to
    // compare a read-back with what was written; empty for an unknown uuid.
    Q_INVOKABLE QVariantMap deviceInfo(uint uuid) const;
    // "1A2B3C" for a node ID; "" for none.
    Q_INVOKABLE QString hexId(const QVariant &nodeID) const;
    // A node ID typed by a user (hexadecimal, 1 to 6 digits); -1 when malformed.
    Q_INVOKABLE int parseHexId(const QString &text) const;
    // A label as the engine hands it (the device's bytes, or the registry's
    // text of them), shown as the command line shows it: UTF-8 where it is,
    // control characters replaced.
    Q_INVOKABLE QString labelText(const QVariant &label) const;
    // Group addresses typed as "A001, C040": a list of numbers, or an empty
    // list with lastError set when one is malformed.
    Q_INVOKABLE QVariantList parseGroups(const QString &text);
    Q_INVOKABLE QString groupsText(const QVariant &groups) const;
    // `type` and the types derived from it, as numbers: selecting "the motors"
    // selects every motor model.
    Q_INVOKABLE QVariantList typeFamily(int type) const;
    // Editing a frame of the traffic log (a ZVKListenerViewModel) as the log
    // allows it: "cmd" (one byte), "src" and "dest" (node IDs), "nodeType" (one
    // byte: the source's type in the high four bits, the destination's in the
    // low four), "frameData" (the payload) and "raw" (the whole frame), each
    // typed in hexadecimal. A decoded field rewrites the stored frame with its
    // checksum; a raw frame refreshes the decoded fields, and one that does not
    // decode is kept as typed (lastError says so). False with lastError when
    // the text is malformed or the log refuses the edit; nothing changes then.
    Q_INVOKABLE bool editFrame(QObject *log, int row, const QString &field, const QString &text);
    // The field as editFrame takes it, in hexadecimal; "" for no such row.
    Q_INVOKABLE QString frameField(QObject *log, int row, const QString &field) const;
    // Bytes the engine hands over (a frame's payload as hexadecimal text) as text.
    Q_INVOKABLE QString bytesText(const QVariant &bytes) const;
    // The task a group job (its task, a GroupTask) runs on the device in hand,
    // for what that task shows while it runs (an update's progress); null when
    // none runs.
    Q_INVOKABLE QObject *deviceTask(QObject *groupTask) const;

    // The firmware life cycle of the simulated motors: sent to upload mode, a
    // motor's bootloader answers on the rehearsal line's far end, which the
    // bootloader update reaches through the line; flashed, the motor restarts
    // into the new version. Every simulated motor made on the rehearsal line
    // gets one, whoever made it.
    QList<SimFirmwareHost *> firmwareHosts() const;
    // The names of the device types a user can pick from, in type order.
    Q_INVOKABLE QStringList motorTypeNames() const;

Q_SIGNALS:
    void rehearsingChanged();
    void lastErrorChanged();

private:
    void setError(const QString &error);
    // Gives every simulated motor without one its firmware life cycle.
    void hostFirmware();

    QMLSerialPortList *m_ports;
    SimulatedLine m_line;
    QString m_lineUuid; // the bus identifier of the rehearsal line
    int m_bootloaderLines = 0; // simulated bootloaders on the line's far end
    QString m_lastError;
};
