/*
 * Ties the name typed for a command to a one-line description and the function that runs it. all()
 * builds the table once and hands out the same list on later calls; find() walks that list and
 * returns a pointer into it, or null for an unknown name. Nothing here runs a command: the caller
 * takes the function from the entry it gets.
 */
#include "commands.h"

namespace Commands {

const QVector<Command> &all()
{
    // Built on the first call and kept until the program ends, which is what lets all() return a
    // reference and find() a pointer. Entries keep the order written here, so a reader that walks
    // the list meets sim first and demo last.
    static const QVector<Command> table = {
        {"sim", "host simulated devices on a bus for other programs to talk to", &runSimCommand},
        {"discover", "find every node on a bus and enter it in the device registry", &runDiscoverCommand},
        {"release", "let every node answer discovery again (after a discovery that was killed)",
         &runReleaseCommand},
        {"list", "show the device table of a registry, sorted by a column", &runListCommand},
        {"label", "read or write the label of chosen devices, or each its own from a CSV file (import)",
         &runLabelCommand},
        {"groups", "read or write the group addresses of chosen devices, one result per device",
         &runGroupsCommand},
        {"project", "show the devices and groups of a project file", &runProjectCommand},
        {"ports", "list the serial ports of this machine", &runPortsCommand},
        {"forget", "remove chosen devices from the registry (a replaced motor)", &runForgetCommand},
        {"monitor", "follow the traffic of a bus decoded frame by frame; show or export a stored log",
         &runMonitorCommand},
        {"fw", "firmware packages: pack, keygen, info, list; check and update devices",
         &runFwCommand},
        {"run", "run any job of the catalogue on chosen devices, with name=value parameters", &runRunCommand},
        {"move", "move chosen motors to an end, for a time, to a position, to the next intermediate one",
         &runMoveCommand},
        {"stop", "stop chosen motors", &runStopCommand},
        {"wink", "make chosen motors jog briefly", &runWinkCommand},
        {"position", "read the position of chosen motors", &runPositionCommand},
        {"limits", "read, set, delete or adjust the end limits of chosen motors", &runLimitsCommand},
        {"direction", "read or set the rotation direction of chosen motors", &runDirectionCommand},
        {"ips", "read, set or delete intermediate positions of chosen motors", &runIpsCommand},
        {"speed", "read or set the rolling speeds of chosen DC motors", &runSpeedCommand},
        {"ramp", "read or set the soft start and stop ramps of chosen DC motors", &runRampCommand},
        {"factory-reset", "restore the factory settings of chosen motors", &runFactoryResetCommand},
        {"stats", "read (one table) or reset the network statistics of chosen devices", &runStatsCommand},
        {"diagnostics", "read the diagnostic counters of chosen motors", &runDiagnosticsCommand},
        {"control", "move or stop a group address or every node of a type with one frame", &runControlCommand},
        {"snapshot", "save every setting of chosen devices, compare with the live site, restore", &runSnapshotCommand},
        {"report", "write a snapshot as one self-contained HTML handover report", &runReportCommand},
        {"demo", "run the main job on a simulated site in this process", &runDemoCommand},
    };
    return table;
}

// Compares whole names with regard to case: "fw" finds an entry, "FW" or "f" gives null. The
// caller must check for null and does not own the result.
const Command *find(const QString &name)
{
    // Taken by reference, because the address returned below must be that of the table's own
    // entry; a copy would be gone after the loop.
    for (const Command &command : all()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace Commands
