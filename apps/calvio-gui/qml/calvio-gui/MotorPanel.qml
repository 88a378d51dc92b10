import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import "inputs.js" as Inputs

// Movement: the selected motors one by one as a job over the selection (each
// device answers, and its outcome shows in the jobs panel), or a whole group
// address or every node of a type with one frame that nobody answers. The
// motors' settings are on the device panel.
Pane {
    id: root
    property var runJob   // function(jobName, parameters, title) -> bool
    property int selectedCount: 0
    property string error
    property string sent

    function move(command, title) { return root.runJob("MotorControlJob", {"command": command}, title) }
    function moveToPercent(text) {
        error = ""
        var value = Inputs.wholeNumber(text, 0, 100)
        if (isNaN(value)) {
            error = qsTr("'%1' is not a position in percent (0 to 100).").arg(text)
            return false
        }
        return root.runJob("MotorControlJob", {"command": 4, "value": value}, qsTr("Move to %1 %").arg(value))
    }

    // A frame to a group address; nothing answers it.
    function groupCommand(text, what) {
        error = ""
        sent = ""
        var groups = session.parseGroups(text)
        if (groups.length !== 1 || groups[0] === 0) {
            error = session.lastError || qsTr("Type one group address, e.g. A001.")
            return false
        }
        if (!BusFactory.bus) {
            error = qsTr("Open a bus first.")
            return false
        }
        if (what === "stop")
            GroupControl.stop(groups[0])
        else
            GroupControl.moveTo(groups[0], what === "up" ? GroupControl.MVTO_UP : GroupControl.MVTO_DOWN, 0)
        sent = qsTr("Sent %1 to group %2.").arg(what).arg(text.trim().toUpperCase())
        return true
    }

    // A frame to every node of a type; nothing answers it.
    function broadcastCommand(nodeType, typeName, what) {
        error = ""
        sent = ""
        if (!BusFactory.bus) {
            error = qsTr("Open a bus first.")
            return false
        }
        if (what === "stop")
            BCastControl.stop(nodeType)
        else
            BCastControl.moveTo(nodeType, what === "up" ? BCastControl.MVTO_UP : BCastControl.MVTO_DOWN, 0)
        sent = qsTr("Sent %1 to every %2.").arg(what).arg(typeName)
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        GroupBox {
            title: qsTr("Selected motors (%1)").arg(root.selectedCount)
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 4
                Button { objectName: "upButton"; text: qsTr("Up"); enabled: root.selectedCount > 0; onClicked: root.move(1, qsTr("Up")) }
                Button { objectName: "downButton"; text: qsTr("Down"); enabled: root.selectedCount > 0; onClicked: root.move(0, qsTr("Down")) }
                Button { objectName: "stopButton"; text: qsTr("Stop"); enabled: root.selectedCount > 0; onClicked: root.move(255, qsTr("Stop")) }
                Button {
                    objectName: "winkButton"
                    text: qsTr("Wink")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("VisualFeedbackJob", {}, qsTr("Wink"))
                }
                TextField { id: percentField; objectName: "percentField"; placeholderText: qsTr("0 to 100"); Layout.preferredWidth: 90 }
                Button {
                    objectName: "moveToButton"
                    text: qsTr("Move to %")
                    enabled: root.selectedCount > 0
                    onClicked: root.moveToPercent(percentField.text)
                }
                Button {
                    objectName: "positionButton"
                    text: qsTr("Read position")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetPositionJob", {}, qsTr("Read positions"))
                }
                Button {
                    objectName: "diagnosticsButton"
                    text: qsTr("Diagnostics")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetMotorDiagnosticJob", {}, qsTr("Read diagnostics"))
                }
                Button {
                    objectName: "statsButton"
                    text: qsTr("Network statistics")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetNetworkStatsJob", {}, qsTr("Read network statistics"))
                }
            }
        }
        GroupBox {
            title: qsTr("A group address, with one frame")
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                TextField { id: groupField; objectName: "groupMoveField"; placeholderText: "A001"; Layout.preferredWidth: 90 }
                Button { text: qsTr("Up"); onClicked: root.groupCommand(groupField.text, "up") }
                Button { text: qsTr("Down"); onClicked: root.groupCommand(groupField.text, "down") }
                Button { objectName: "groupStopButton"; text: qsTr("Stop"); onClicked: root.groupCommand(groupField.text, "stop") }
            }
        }
        GroupBox {
            title: qsTr("Every node of a type, with one frame")
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                ComboBox {
                    id: nodeTypeBox
                    model: ["Corvo40", "Merlin45", "Wren28", "Altair"]
                    readonly property var nodeTypes: [ZVK.NODETYPE_CORVO40, ZVK.NODETYPE_MERLIN45,
                                                      ZVK.NODETYPE_WREN28, ZVK.NODETYPE_ALTAIR]
                }
                Button { text: qsTr("Up"); onClicked: root.broadcastCommand(nodeTypeBox.nodeTypes[nodeTypeBox.currentIndex], nodeTypeBox.currentText, "up") }
                Button { text: qsTr("Down"); onClicked: root.broadcastCommand(nodeTypeBox.nodeTypes[nodeTypeBox.currentIndex], nodeTypeBox.currentText, "down") }
                Button { text: qsTr("Stop"); onClicked: root.broadcastCommand(nodeTypeBox.nodeTypes[nodeTypeBox.currentIndex], nodeTypeBox.currentText, "stop") }
            }
        }
        Label { objectName: "motorSent"; text: root.sent; visible: text !== "" }
        Label { objectName: "motorError"; color: "#c0392b"; text: root.error; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Item { Layout.fillHeight: true }
    }
}
