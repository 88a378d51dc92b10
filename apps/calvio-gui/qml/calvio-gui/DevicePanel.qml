import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// Settings of the selected devices, read and written with the engine's jobs as
// one group job over the selection; each action's outcome per device appears in
// the jobs panel, a refused input right here. Label and groups for every
// device, then the motors' own settings.
Pane {
    id: root
    property var runJob   // function(jobName, parameters, title) -> bool
    property string error
    property int selectedCount: 0
    property alias motorSettings: motorSettings

    function setLabel(text) {
        error = ""
        return root.runJob("SetLabelJob", {"label": text}, qsTr("Set label \u201c%1\u201d").arg(text))
    }
    function getLabel() { return root.runJob("GetLabelJob", {}, qsTr("Read labels")) }
    function setGroups(text) {
        error = ""
        var groups = session.parseGroups(text)
        if (groups.length === 0) {
            error = session.lastError || qsTr("Type one or more group addresses, e.g. A001, C040.")
            return false
        }
        return root.runJob("SetGroupsJob", {"groups": groups}, qsTr("Set groups %1").arg(text))
    }
    function getGroups() { return root.runJob("GetGroupsJob", {}, qsTr("Read groups")) }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            width: scroller.availableWidth
            spacing: 8
            Label {
                text: root.selectedCount === 0 ? qsTr("Select devices in the table to work on them.")
                      : qsTr("%1 device(s) selected").arg(root.selectedCount)
                font.bold: true
            }
            GroupBox {
                title: qsTr("Label")
                Layout.fillWidth: true
                RowLayout {
                    anchors.fill: parent
                    TextField {
                        id: labelField
                        objectName: "labelField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("up to 16 bytes")
                        maximumLength: 16
                    }
                    Button {
                        objectName: "setLabelButton"
                        text: qsTr("Write")
                        enabled: root.selectedCount > 0
                        onClicked: root.setLabel(labelField.text)
                    }
                    Button {
                        objectName: "getLabelButton"
                        text: qsTr("Read")
                        enabled: root.selectedCount > 0
                        onClicked: root.getLabel()
                    }
                }
            }
            GroupBox {
                title: qsTr("Group addresses")
                Layout.fillWidth: true
                RowLayout {
                    anchors.fill: parent
                    TextField {
                        id: groupsField
                        objectName: "groupsField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("A001, C040 (slots 0, 1, ...)")
                    }
                    Button {
                        objectName: "setGroupsButton"
                        text: qsTr("Write")
                        enabled: root.selectedCount > 0
                        onClicked: root.setGroups(groupsField.text)
                    }
                    Button {
                        objectName: "getGroupsButton"
                        text: qsTr("Read")
                        enabled: root.selectedCount > 0
                        onClicked: root.getGroups()
                    }
                }
            }
            Label {
                objectName: "deviceError"
                Layout.fillWidth: true
                color: "#c0392b"
                wrapMode: Text.Wrap
                text: root.error
                visible: text !== ""
            }
            MotorSettings {
                id: motorSettings
                Layout.fillWidth: true
                runJob: root.runJob
                selectedCount: root.selectedCount
            }
        }
    }
}
