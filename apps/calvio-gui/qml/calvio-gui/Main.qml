import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import Worker 1.0

// The main window: the bus on top, the device table on the left, what to do
// with the selection on the right, the outcome of every job per device below.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    visible: true
    title: BusFactory.bus ? qsTr("Calvio \u2014 %1").arg(BusFactory.busUUID) : qsTr("Calvio")

    property ObjectQueryModel table: ObjectFactory.createQueryModel(window)
    // A frame on time rather than a new order at once: a switch that has to
    // count every device first comes a moment later.
    onTableChanged: if (table) table.sortsWhenReady = true
    Component.onCompleted: if (table) table.sortsWhenReady = true
    property string jobTitle
    property alias busBar: busBar
    property alias deviceTable: deviceTable
    property alias devicePanel: devicePanel
    property alias rehearsal: rehearsal
    property alias groupJob: groupJob
    property alias discovery: discovery
    property alias motorPanel: motorPanel
    property alias firmwarePanel: firmwarePanel
    property alias monitorPanel: monitorPanel

    // Runs a job over the selected devices; its per-device outcome shows in the
    // jobs panel. `readBack` (optional): see GroupJob.start.
    function runJob(name, parameters, title, readBack) {
        tabs.currentIndex = 1
        if (!groupJob.start(name, parameters, table, readBack)) {
            devicePanel.error = groupJob.error
            return false
        }
        jobTitle = title
        devicePanel.error = ""
        return true
    }

    GroupJob { id: groupJob }

    function discover() { return discovery.start() }

    // Bus discovery: one job on the bus worker, with the cycles shown as they end.
    QtObject {
        id: discovery
        property var job: null
        property bool running: false
        property int cycle: 0
        property int found: 0
        property string outcome
        function start() {
            if (running)
                return false
            if (job)
                job.destroy()
            job = discoveryJob.createObject(window, {"name": "BusDiscoverJob"})
            cycle = 0
            found = 0
            outcome = ""
            if (!BusFactory.busWorker.enqueue(job)) {
                outcome = qsTr("Discovery could not be started.")
                return false
            }
            running = true
            return true
        }
    }
    Component { id: discoveryJob; QmlJob {} }
    Connections {
        target: discovery.job
        ignoreUnknownSignals: true
        function onStarted() { cycleWatch.target = discovery.job.task }
        function onFinished() {
            discovery.running = false
            var found = discovery.job.result ? discovery.job.result.length : 0
            discovery.outcome = discovery.job.error !== 0
                    ? qsTr("Discovery failed: %1").arg(discovery.job.errorString)
                    : qsTr("Discovery found %1 devices in %2 cycles.").arg(found).arg(discovery.cycle)
        }
    }
    Connections {
        id: cycleWatch
        target: null
        ignoreUnknownSignals: true
        function onCycleFinished(cycle, nodesFound) {
            discovery.cycle = cycle
            discovery.found = nodesFound
        }
    }

    header: BusBar {
        id: busBar
        onDiscoverRequested: discovery.start()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal
        // Qt 5.15's SplitView never deletes the handle items it makes (they
        // have a visual parent only); dropping the handle component does.
        Component.onDestruction: handle = null

        DeviceTable {
            id: deviceTable
            table: window.table
            SplitView.preferredWidth: 620
            SplitView.minimumWidth: 400
        }

        ColumnLayout {
            SplitView.fillWidth: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 6
                Button { text: qsTr("Select all"); onClicked: deviceTable.selectAll() }
                Button { text: qsTr("Clear"); onClicked: deviceTable.clearSelection() }
                Label { text: qsTr("By type") }
                ComboBox {
                    id: typeSelect
                    objectName: "typeSelect"
                    model: [qsTr("Motors"), "Corvo40", "Merlin45", "Wren28", "Altair", qsTr("DC motors")]
                    readonly property var types: [ZVKObject.DtsMotor, ZVKObject.Corvo40, ZVKObject.Merlin45,
                                                  ZVKObject.Wren28, ZVKObject.Altair, ZVKObject.DtsDcMotor]
                }
                Button {
                    text: qsTr("Select")
                    onClicked: deviceTable.selectType(typeSelect.types[typeSelect.currentIndex])
                }
            }
            TabBar {
                id: tabs
                Layout.fillWidth: true
                TabButton { text: qsTr("Device") }
                TabButton { text: qsTr("Jobs") }
                TabButton { text: qsTr("Motor") }
                TabButton { text: qsTr("Firmware") }
                TabButton { text: qsTr("Monitor") }
                TabButton { text: qsTr("Rehearsal") }
            }
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.currentIndex
                DevicePanel {
                    id: devicePanel
                    runJob: window.runJob
                    selectedCount: deviceTable.selectedCount
                }
                JobsPanel {
                    id: jobsPanel
                    job: groupJob
                    title: window.jobTitle
                }
                MotorPanel {
                    id: motorPanel
                    runJob: window.runJob
                    selectedCount: deviceTable.selectedCount
                }
                FirmwarePanel {
                    id: firmwarePanel
                    runJob: window.runJob
                    selectedCount: deviceTable.selectedCount
                }
                MonitorPanel { id: monitorPanel }
                RehearsalPanel { id: rehearsal }
            }
        }
    }

    footer: ToolBar {
        RowLayout {
            anchors.fill: parent
            BusyIndicator { running: discovery.running; implicitWidth: 28; implicitHeight: 28 }
            Label {
                objectName: "discoveryStatus"
                Layout.fillWidth: true
                text: discovery.running ? qsTr("Discovering: %1 devices found after %2 cycles")
                                          .arg(discovery.found).arg(discovery.cycle)
                                        : discovery.outcome
            }
        }
    }
}
