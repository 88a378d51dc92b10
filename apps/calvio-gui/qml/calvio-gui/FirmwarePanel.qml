import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// The firmware catalogue of a folder of packages (the latest per device type
// marked), and the check of the selected devices against it.
Pane {
    id: root
    property var runJob   // function(jobName, parameters, title) -> bool
    property int selectedCount: 0
    property alias loader: catalogue

    FirmwareLoader { id: catalogue }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Label { text: qsTr("Package folder") }
            TextField {
                id: pathField
                objectName: "firmwarePath"
                Layout.fillWidth: true
                text: catalogue.path
                onAccepted: catalogue.path = text
            }
            Button { text: qsTr("Read"); onClicked: catalogue.path = pathField.text }
        }
        Label { text: qsTr("%1 packages").arg(catalogue.count); font.bold: true }
        ListView {
            objectName: "firmwareList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: catalogue
            delegate: Row {
                spacing: 10
                height: 24
                Label { width: 90; text: ObjectFactory.typeToString(productType) }
                Label { width: 90; text: String(version) }
                Label { width: 60; text: catalogue.isLatest(index) ? qsTr("latest") : ""; font.bold: true }
                Label { text: fileName }
            }
            ScrollBar.vertical: ScrollBar {}
        }
        Button {
            objectName: "checkFirmwareButton"
            text: qsTr("Check the selected devices")
            enabled: root.selectedCount > 0 && catalogue.count > 0
            onClicked: root.runJob("CheckFwJob", {"latestFirmwares": catalogue.getLatestFirmwares()},
                                   qsTr("Check firmware"))
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Updating firmware from the window is not built yet; `calvio fw` on the command line lists and checks packages.")
        }
    }
}
