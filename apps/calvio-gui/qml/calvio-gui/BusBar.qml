import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// The bus: a serial port or a multicast group, opened, closed and reopened
// through the bus factory; the current bus and the last failure shown here.
ToolBar {
    id: root
    property string error
    signal discoverRequested()

    // A failure shown here is about the bus the user tried last; a new bus ends it.
    Connections {
        target: BusFactory
        function onBusChanged() { root.error = "" }
    }

    function openSerial(port) {
        error = ""
        if (!port) {
            error = qsTr("Type or pick a serial port first.")
            return false
        }
        if (!BusFactory.openSerial(port)) {
            error = qsTr("The port %1 did not open: %2").arg(port).arg(BusFactory.lastError)
            return false
        }
        return true
    }

    function openMulticast(uri) {
        error = ""
        // Traffic stays on this machine unless the user names an interface.
        var bind = bindField.text.trim() || "127.0.0.1"
        if (!BusFactory.openMCast(uri, "", bind)) {
            error = qsTr("The multicast group %1 did not open: %2").arg(uri).arg(BusFactory.lastError)
            return false
        }
        return true
    }

    function reopenLast() {
        error = ""
        var last = Settings.value("lastBusUUID", "")
        if (!last) {
            error = qsTr("No bus has been opened before.")
            return false
        }
        if (!BusFactory.openUUID(last)) {
            error = qsTr("The last bus (%1) did not open: %2").arg(last).arg(BusFactory.lastError)
            return false
        }
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            Label { text: qsTr("Serial port") }
            ComboBox {
                id: portBox
                objectName: "portBox"
                editable: true
                Layout.preferredWidth: 220
                model: session.serialPorts
                textRole: "description"
                valueRole: "name"
            }
            ToolButton {
                text: "\u21bb"
                onClicked: session.serialPorts.reload()
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Look for serial ports again")
            }
            Button {
                objectName: "openSerialButton"
                text: qsTr("Open")
                // A port picked from the list opens by its name; one typed by hand as typed.
                onClicked: root.openSerial(portBox.currentIndex >= 0 && portBox.editText === portBox.currentText
                                           ? portBox.currentValue : portBox.editText.trim())
            }
            ToolSeparator {}
            Label { text: qsTr("Multicast") }
            TextField {
                id: groupField
                objectName: "multicastField"
                Layout.preferredWidth: 190
                text: "239.255.0.1:45000"
                placeholderText: "group:port"
            }
            TextField {
                id: bindField
                objectName: "bindField"
                Layout.preferredWidth: 100
                text: "127.0.0.1"
                placeholderText: qsTr("interface")
            }
            Button {
                objectName: "openMulticastButton"
                text: qsTr("Open")
                onClicked: root.openMulticast(groupField.text.trim())
            }
            Item { Layout.fillWidth: true }
        }
        // What to do with the bus, first in the row so the buttons keep their
        // place whatever the bus is called; the first row holds only the choice
        // of a bus, so both fit a window of 1280 px or less.
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "discoverButton"
                text: qsTr("Discover")
                enabled: BusFactory.bus !== null
                highlighted: true
                onClicked: root.discoverRequested()
            }
            Button {
                objectName: "reopenButton"
                text: qsTr("Reopen last")
                onClicked: root.reopenLast()
            }
            Button {
                objectName: "closeButton"
                text: qsTr("Close")
                enabled: BusFactory.bus !== null
                onClicked: BusFactory.close()
            }
            ToolSeparator {}
            Label {
                objectName: "busLabel"
                text: !BusFactory.bus ? qsTr("No bus open")
                      : session.rehearsing ? qsTr("Bus: simulated site (rehearsal)")
                      : qsTr("Bus: %1").arg(BusFactory.busUUID)
                font.bold: true
            }
            Label {
                objectName: "busError"
                Layout.fillWidth: true
                color: "#c0392b"
                text: root.error
                elide: Text.ElideRight
            }
        }
    }
}
