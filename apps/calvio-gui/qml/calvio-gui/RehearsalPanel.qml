import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// Rehearsal without hardware: simulated devices on a line that leads nowhere,
// added by hand or as a whole site; the stubs and their motors' state listed.
Pane {
    id: root
    property string error

    function addStub(typeName, nodeText) {
        error = ""
        var id = session.parseHexId(nodeText)
        if (id < 0) {
            error = qsTr("'%1' is not a node ID (hexadecimal, 1 to FFFFFD)").arg(nodeText)
            return false
        }
        if (StubsFactory.exists(id)) {
            error = qsTr("A simulated device with node ID %1 exists already.").arg(session.hexId(id))
            return false
        }
        if (!session.startRehearsal()) {
            error = session.lastError
            return false
        }
        var types = {"Corvo40": ZVKObject.Corvo40, "Merlin45": ZVKObject.Merlin45,
                     "Wren28": ZVKObject.Wren28, "Altair": ZVKObject.Altair}
        if (!StubsFactory.createStub(types[typeName], id)) {
            error = qsTr("No simulated %1 could be made.").arg(typeName)
            return false
        }
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        Label {
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            text: session.rehearsing ? qsTr("Rehearsal: the bus is a simulated line; nothing reaches real devices.")
                  : qsTr("Adding a simulated device opens a simulated line as the bus.")
        }
        RowLayout {
            ComboBox { id: typeBox; objectName: "stubType"; model: session.motorTypeNames() }
            TextField { id: nodeField; objectName: "stubNode"; placeholderText: qsTr("node ID, e.g. 1A2B3C") }
            Button {
                objectName: "addStubButton"
                text: qsTr("Add")
                onClicked: root.addStub(typeBox.currentText, nodeField.text)
            }
        }
        RowLayout {
            SpinBox { id: perModel; from: 1; to: 250; value: 3 }
            Button {
                objectName: "addSiteButton"
                text: qsTr("Add a site (per model)")
                onClicked: {
                    root.error = ""
                    if (session.addSimulatedSite(perModel.value, Date.now() % 100000) !== perModel.value * 4)
                        root.error = session.lastError
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: projectField
                objectName: "projectField"
                Layout.fillWidth: true
                placeholderText: qsTr("project file (.json, or a Hubline export .buco)")
            }
            Button {
                objectName: "loadProjectButton"
                text: qsTr("Load")
                // Loaded with entries skipped still says which.
                onClicked: { session.loadProject(projectField.text); root.error = session.lastError }
            }
            Button {
                objectName: "saveProjectButton"
                text: qsTr("Save")
                onClicked: root.error = session.saveProject(projectField.text) ? "" : session.lastError
            }
        }
        Label { objectName: "rehearsalError"; color: "#c0392b"; text: root.error; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Label { text: qsTr("%1 simulated devices").arg(StubsFactory.stubs.length); font.bold: true }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: StubsFactory.stubs
            delegate: Label {
                readonly property var stub: StubsFactory.get(this, modelData)
                readonly property var motor: stub ? stub.data : null
                text: session.hexId(modelData) + "   " + (motor ? motor.nodeType + "   " + motor.state
                                                                  + qsTr("   position %1").arg(motor.position) : "")
            }
            ScrollBar.vertical: ScrollBar {}
        }
    }
}
