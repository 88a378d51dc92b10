/*
 * Presents serial ports as a flat list model. The rows are a snapshot in m_ports, taken from
 * m_enumerator on construction and changed afterwards only by reload(). That method matches ports
 * by name and announces each removed or added row to the views, so selections on the other rows
 * survive.
 */
#include "qmlserialportlist.h"

#include <QSerialPortInfo>

#include <algorithm>

QMLSerialPortList::Port QMLSerialPortList::Port::fromInfo(const QSerialPortInfo &info)
{
    return {info.portName(), info.description(), info.systemLocation()};
}

QMLSerialPortList::QMLSerialPortList(QObject *parent) : QMLSerialPortList(&availablePorts, parent) {}

// An empty enumerator is allowed and gives an empty list, here and in reload().
QMLSerialPortList::QMLSerialPortList(Enumerator enumerator, QObject *parent)
    : QAbstractListModel(parent), m_enumerator(std::move(enumerator))
{
    if (m_enumerator)
        m_ports = m_enumerator();
}

QMLSerialPortList::~QMLSerialPortList() = default;

QList<QMLSerialPortList::Port> QMLSerialPortList::availablePorts()
{
    QList<Port> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (!info.isNull())
            ports.append(Port::fromInfo(info));
    }
    return ports;
}

int QMLSerialPortList::count() const
{
    return m_ports.size();
}

// A row out of range gives a Port with empty strings.
QMLSerialPortList::Port QMLSerialPortList::port(int row) const
{
    return m_ports.value(row);
}

// The comparison is exact, including case.
int QMLSerialPortList::findPortName(const QString &portName, const QList<QSerialPortInfo> &ports)
{
    const auto it = std::find_if(ports.cbegin(), ports.cend(),
                                 [&portName](const QSerialPortInfo &info) { return info.portName() == portName; });
    return it == ports.cend() ? -1 : int(it - ports.cbegin());
}

int QMLSerialPortList::findPortName(const QString &portName, const QList<Port> &ports)
{
    const auto it = std::find_if(ports.cbegin(), ports.cend(),
                                 [&portName](const Port &port) { return port.name == portName; });
    return it == ports.cend() ? -1 : int(it - ports.cbegin());
}

// A valid parent is a row, and rows have no children.
int QMLSerialPortList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_ports.size();
}

QVariant QMLSerialPortList::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and ends here as well.
    if (index.row() < 0 || index.row() >= m_ports.size())
        return QVariant();
    const Port &port = m_ports.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case NameRole:
        return port.name;
    case DescriptionRole:
        // The description "USB Serial" of port "ttyUSB0" shows as "USB Serial (ttyUSB0)". Both
        // texts go into one arg() call, so a "%2" inside a description is not replaced.
        return port.description.isEmpty() ? port.name
                                          : QStringLiteral("%1 (%2)").arg(port.description, port.name);
    case DevicePathRole:
        return port.systemLocation;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> QMLSerialPortList::roleNames() const
{
    // Starts from the base names so that "display" and "edit" keep working in delegates.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(NameRole, "name");
    names.insert(DescriptionRole, "description");
    names.insert(DevicePathRole, "devicePath");
    return names;
}

QModelIndex QMLSerialPortList::sibling(int row, int column, const QModelIndex &index) const
{
    // There is only column 0, so a request for another column gives an invalid index.
    if (!index.isValid() || column != 0 || row < 0 || row >= m_ports.size())
        return QModelIndex();
    return this->index(row, 0);
}

// With rows A, B, C and the ports C, D, B now present, A is removed, B and C match and stay in
// their order, and D is appended: B, C, D.
void QMLSerialPortList::reload()
{
    QList<Port> available = m_enumerator ? m_enumerator() : QList<Port>();
    // Rows of ports that stay keep their place and what they show; each one
    // takes its port out of the new list, so what is left there is new.
    for (int row = 0; row < m_ports.size();) {
        const int found = findPortName(m_ports.at(row).name, available);
        if (found < 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_ports.removeAt(row);
            endRemoveRows();
            // The next port has moved into this row, so the row number must not advance or that
            // port would be skipped.
            continue;
        }
        // Without this the port would be appended a second time below.
        available.removeAt(found);
        ++row;
    }
    for (const Port &port : qAsConst(available)) {
        const int row = m_ports.size();
        beginInsertRows(QModelIndex(), row, row);
        m_ports.append(port);
        endInsertRows();
    }
}
