import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// The traffic on the current bus, frame by frame as the listener decodes it,
// live; the log can be paused and cleared, and a frame picked in it edited: a
// decoded field rewrites the stored frame with its checksum, an edited raw
// frame is decoded again.
Pane {
    id: root
    readonly property var listener: BusFactory.listener
    property string error
    property string notice
    readonly property int row: frames.currentIndex
    readonly property var fields: [
        {"key": "cmd", "title": qsTr("Command"), "hint": qsTr("one byte, e.g. 0A")},
        {"key": "src", "title": qsTr("Source"), "hint": qsTr("node ID, e.g. 1A2B3C")},
        {"key": "dest", "title": qsTr("Destination"), "hint": qsTr("node ID, e.g. FFFFFF")},
        {"key": "nodeType", "title": qsTr("Node types"), "hint": qsTr("source type high, destination low, e.g. 42")},
        {"key": "frameData", "title": qsTr("Data"), "hint": qsTr("payload bytes, e.g. 01 FF")},
        {"key": "raw", "title": qsTr("Raw frame"), "hint": qsTr("the whole frame in bytes")}
    ]

    // Picks a frame to edit; following the live log stops so it stays in view.
    function pick(index) {
        frames.currentIndex = index
        follow.checked = false
        refill()
    }
    function refill() {
        error = ""
        valueField.text = row >= 0 ? session.frameField(listener, row, fields[fieldBox.currentIndex].key) : ""
    }
    // Edits the picked frame's field `key` to `text` (hexadecimal).
    function edit(key, text) {
        error = ""
        notice = ""
        if (!session.editFrame(listener, row, key, text)) {
            error = session.lastError
            return false
        }
        notice = session.lastError || qsTr("Frame %1 changed.").arg(row + 1)
        refill()
        return true
    }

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
                onClicked: { root.listener.cleanup(); frames.currentIndex = -1; root.refill() }
            }
            CheckBox { id: follow; objectName: "monitorFollow"; text: qsTr("Follow"); checked: true }
            Label { text: root.listener ? qsTr("%1 frames").arg(frames.count) : qsTr("No traffic log") }
        }
        ListView {
            id: frames
            objectName: "monitorList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.listener
            currentIndex: -1
            onCountChanged: if (follow.checked) positionViewAtEnd()
            delegate: Rectangle {
                id: frameRow
                width: frames.width
                height: 22
                readonly property bool current: ListView.isCurrentItem
                readonly property color ink: current ? palette.highlightedText : palette.text
                color: current ? palette.highlight : "transparent"
                Row {
                    spacing: 8
                    Label { width: 50; text: String(time); color: frameRow.ink }
                    Label { width: 180; text: String(cmd); color: frameRow.ink; elide: Text.ElideRight }
                    Label { width: 140; text: String(src) + " " + String(srcType); color: frameRow.ink; elide: Text.ElideRight }
                    Label { width: 140; text: String(dest) + " " + String(destType); color: frameRow.ink; elide: Text.ElideRight }
                    Label { text: session.bytesText(frameData); color: frameRow.ink; elide: Text.ElideRight; width: frames.width - 550 }
                }
                MouseArea { anchors.fill: parent; onClicked: root.pick(index) }
            }
            ScrollBar.vertical: ScrollBar {}
        }
        GroupBox {
            title: root.row >= 0 ? qsTr("Frame %1").arg(root.row + 1) : qsTr("Pick a frame to edit it")
            Layout.fillWidth: true
            enabled: root.row >= 0
            ColumnLayout {
                anchors.fill: parent
                RowLayout {
                    Layout.fillWidth: true
                    ComboBox {
                        id: fieldBox
                        objectName: "frameFieldBox"
                        Layout.preferredWidth: 160
                        model: root.fields.map(function(f) { return f.title })
                        onActivated: root.refill()
                    }
                    TextField {
                        id: valueField
                        objectName: "frameValue"
                        Layout.fillWidth: true
                        placeholderText: root.fields[fieldBox.currentIndex].hint
                        font.family: "monospace"
                        onAccepted: root.edit(root.fields[fieldBox.currentIndex].key, text)
                    }
                    Button {
                        objectName: "frameApply"
                        text: qsTr("Apply")
                        onClicked: root.edit(root.fields[fieldBox.currentIndex].key, valueField.text)
                    }
                }
                Label {
                    objectName: "frameError"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: root.error ? "#c0392b" : palette.text
                    text: root.error || root.notice
                    visible: text !== ""
                }
            }
        }
    }
}
