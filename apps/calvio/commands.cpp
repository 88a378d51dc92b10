#include "commands.h"

namespace Commands {

const QVector<Command> &all()
{
    static const QVector<Command> table = {
        {"sim", "host simulated devices on a bus for other programs to talk to", &runSimCommand},
        {"discover", "find every node on a bus and enter it in the device registry", &runDiscoverCommand},
        {"release", "let every node answer discovery again (after a discovery that was killed)",
         &runReleaseCommand},
        {"list", "show the device table of a registry, sorted by a column", &runListCommand},
        {"label", "read or write the label of chosen devices, one result per device", &runLabelCommand},
        {"groups", "read or write the group addresses of chosen devices, one result per device",
         &runGroupsCommand},
        {"project", "show the devices and groups of a project file", &runProjectCommand},
        {"ports", "list the serial ports of this machine", &runPortsCommand},
        {"forget", "remove chosen devices from the registry (a replaced motor)", &runForgetCommand},
        {"monitor", "follow the traffic of a bus decoded frame by frame; show or export a stored log",
         &runMonitorCommand},
        {"fw", "firmware packages: pack, keygen, info, list, and check devices against the catalogue",
         &runFwCommand},
        {"demo", "run the main job on a simulated site in this process", &runDemoCommand},
    };
    return table;
}

const Command *find(const QString &name)
{
    for (const Command &command : all()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace Commands
