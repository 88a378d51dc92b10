import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// The traffic on the current bus, frame by frame as the listener decodes it,
// live; the log can be paused and cleared.
Pane {
    id: root
    readonly property var listener: BusFactory.listener

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            CheckBox {
                objectName: "monitorEnabled"
                text: qsTr("Record")
                checked: root.listener ? root.listener.enabled : false
                onToggled: if (root.listener) root.listener.enabled = checked
            }
            Button {
                text: qsTr("Clear")
                enabled: root.listener !== null
                onClicked: root.listener.cleanup()
            }
            CheckBox { id: follow; text: qsTr("Follow"); checked: true }
            Label { text: root.listener ? qsTr("%1 frames").arg(frames.count) : qsTr("No traffic log") }
        }
        ListView {
            id: frames
            objectName: "monitorList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.listener
            onCountChanged: if (follow.checked) positionViewAtEnd()
            delegate: Row {
                spacing: 8
                height: 22
                Label { width: 70; text: String(time) }
                Label { width: 150; text: String(cmd) }
                Label { width: 150; text: String(src) + " " + String(srcType) }
                Label { width: 150; text: String(dest) + " " + String(destType) }
                Label { text: String(frameData); elide: Text.ElideRight; width: frames.width - 560 }
            }
            ScrollBar.vertical: ScrollBar {}
        }
    }
}
