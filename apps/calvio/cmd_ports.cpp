// calvio ports: the serial ports of this machine, as the port list the user
// picks from shows them (name, description, device path).

#include "commands.h"
#include "console.h"

#include <qmlserialportlist.h>

#include <QJsonArray>
#include <QJsonObject>

// Prints the serial ports as a table or, with --json, as one object with a count and a list. Both
// forms take their rows from a single QMLSerialPortList through one small lambda, so they show the
// same three fields. Finding no port is a success, not an error.
int runPortsCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("ports"),
                        QStringLiteral("Lists the serial ports this machine offers: the name to give to\n"
                                       "--bus serial:<name>, its description and its device path."));
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print the list as JSON (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    const QMLSerialPortList ports;
    // Reads one field of one row as text, going through the model's index and role as a view
    // would. It holds ports by reference and must not outlive it.
    auto value = [&ports](int row, QMLSerialPortList::Role role) {
        return ports.data(ports.index(row), role).toString();
    };
    // This branch comes before the test for an empty list, so a script gets a valid object with
    // count 0 and an empty array instead of the sentence meant for people.
    if (cl.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (int row = 0; row < ports.count(); ++row)
            list.append(QJsonObject{{QStringLiteral("name"), value(row, QMLSerialPortList::NameRole)},
                                    {QStringLiteral("description"), value(row, QMLSerialPortList::DescriptionRole)},
                                    {QStringLiteral("devicePath"), value(row, QMLSerialPortList::DevicePathRole)}});
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("count"), ports.count()},
                                                 {QStringLiteral("ports"), list}}));
        return Cli::Success;
    }
    if (ports.count() == 0) {
        Cli::print(QStringLiteral("No serial port found."));
        return Cli::Success;
    }
    Cli::Table table({QStringLiteral("NAME"), QStringLiteral("DESCRIPTION"), QStringLiteral("DEVICE PATH")});
    for (int row = 0; row < ports.count(); ++row)
        table.addRow({value(row, QMLSerialPortList::NameRole), value(row, QMLSerialPortList::DescriptionRole),
                      value(row, QMLSerialPortList::DevicePathRole)});
    table.print();
    return Cli::Success;
}
