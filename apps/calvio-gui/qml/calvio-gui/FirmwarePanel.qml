import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import Worker 1.0

// The firmware catalogue of a folder of packages (the latest per device type
// marked), the check of the selected devices against it, and their update: the
// standard procedure (the rest of the network silenced around each device) or
// through the bootloader only, the written image read back before the device
// restarts unless the user turns that off. Each device's step and bytes written
// show in the jobs panel while it runs; afterwards every updated device is
// checked again and counts as updated only when it reports the package's
// version exactly.
Pane {
    id: root
    property var runJob   // function(jobName, parameters, title) -> bool
    property int selectedCount: 0
    property alias loader: catalogue

    FirmwareLoader { id: catalogue }

    property string error

    // Whether some device class has a task for the job in this build.
    function served(jobName) {
        var workers = QmlWorkerRegistry.workerNames()
        for (var i = 0; i < workers.length; ++i) {
            if (QmlWorkerRegistry.containsTask(workers[i], jobName))
                return true
        }
        return false
    }

    // `direct`: the bootloader procedure alone ("DirectUpdateFwJob"), else the
    // standard one ("UpdateFwJob").
    function update(direct, verify) {
        error = ""
        if (catalogue.count === 0) {
            error = qsTr("Read a folder with firmware packages first.")
            return false
        }
        var jobName = direct ? "DirectUpdateFwJob" : "UpdateFwJob"
        if (!served(jobName)) {
            error = direct ? qsTr("This build has no bootloader update procedure.")
                           : qsTr("This build has no standard update procedure; choose \u201cBootloader only\u201d.")
            return false
        }
        var latest = catalogue.getLatestFirmwares()
        return root.runJob(jobName, {"latestFirmwares": latest, "verify": verify},
                           direct ? qsTr("Update firmware (bootloader only)") : qsTr("Update firmware"),
                           {"job": "CheckFwJob", "parameters": {"latestFirmwares": latest, "exactMatch": true},
                            // The standard procedure leaves a device that is up to date as it is.
                            "skip": function(result) { return result === false },
                            "expect": function(info) {
                                return info.firmware === "up to date" ? "" : qsTr("another version (%1)").arg(info.firmware)
                            }})
    }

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
        GroupBox {
            title: qsTr("Update the selected devices")
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                RowLayout {
                    ComboBox {
                        id: procedure
                        objectName: "updateProcedure"
                        Layout.preferredWidth: 260
                        model: [qsTr("Standard (silences the network)"), qsTr("Bootloader only")]
                    }
                    CheckBox { id: verify; objectName: "updateVerify"; text: qsTr("Read back"); checked: true }
                    Button {
                        objectName: "updateFirmwareButton"
                        text: qsTr("Update")
                        enabled: root.selectedCount > 0 && catalogue.count > 0
                        onClicked: root.update(procedure.currentIndex === 1, verify.checked)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Keep the devices powered while they are updated. A device whose update stops waits in its bootloader; updating it again finishes it.")
                }
                Label {
                    objectName: "firmwareError"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: "#c0392b"
                    text: root.error
                    visible: text !== ""
                }
            }
        }
    }
}
