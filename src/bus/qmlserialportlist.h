#pragma once

#include "calvio_export.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <functional>

class QSerialPortInfo;

// The serial ports the system offers, for the user to pick the one to open
// (its name goes to BusFactory::openSerial). reload() refreshes the list
// without disturbing the rows of ports that are still there: they keep their
// place and what they showed, vanished ports are removed and new ones are
// appended.
class CALVIO_EXPORT QMLSerialPortList : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the port name
        DescriptionRole,             // "<description> (<name>)", or the name alone
        DevicePathRole,              // the port's system location
    };
    Q_ENUM(Role)

    // What a row keeps of a port.
    struct Port
    {
        QString name;
        QString description;
        QString systemLocation;
        static Port fromInfo(const QSerialPortInfo &info);
    };
    // Where the ports come from; the system's (QSerialPortInfo) unless a test
    // hands in its own.
    using Enumerator = std::function<QList<Port>()>;

    explicit QMLSerialPortList(QObject *parent = nullptr);
    explicit QMLSerialPortList(Enumerator enumerator, QObject *parent = nullptr);
    ~QMLSerialPortList() override;

    // The system's ports, leaving out null entries.
    static QList<Port> availablePorts();

    int count() const;
    Port port(int row) const;

    // Position of the first port of that name; -1 if none.
    static int findPortName(const QString &portName, const QList<QSerialPortInfo> &ports);
    static int findPortName(const QString &portName, const QList<Port> &ports);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;

public Q_SLOTS:
    void reload();

private:
    Enumerator m_enumerator;
    QList<Port> m_ports;
};
