import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0

// The device table: the registry as a sorted table that follows every change,
// with a selection that jobs work on. Click selects a device, Ctrl+click adds or
// removes one, Shift+click selects the range from the last clicked row.
Pane {
    id: root
    property ObjectQueryModel table
    property int anchorRow: -1
    // Bumped when the selection changes, so that row highlights re-evaluate.
    property int selectionRevision: 0
    readonly property int selectedCount: selectionRevision >= 0 && table && table.selection ? table.selection.count : 0
    property alias view: list
    padding: 0

    readonly property var columns: [
        {"title": qsTr("UUID"), "role": ObjectQueryModel.UuidRole, "width": 80},
        {"title": qsTr("Node ID"), "role": ObjectQueryModel.NodeIDRole, "width": 100},
        {"title": qsTr("Type"), "role": ObjectQueryModel.TypeRole, "width": 110},
        {"title": qsTr("Occurs"), "role": ObjectQueryModel.NbOccurRole, "width": 90},
        {"title": qsTr("Label"), "role": ObjectQueryModel.LabelRole, "width": 220}
    ]

    Connections {
        target: root.table ? root.table.selection : null
        function onRowCountChanged() { root.selectionRevision += 1 }
    }

    function sortBy(role) {
        if (table.sortBy === role)
            table.setSort(role, table.sortOrder === Qt.AscendingOrder ? Qt.DescendingOrder : Qt.AscendingOrder)
        else
            table.setSort(role, Qt.AscendingOrder)
    }

    function isSelected(uuid) {
        return selectionRevision >= 0 && table.selection.contains(uuid)
    }

    function clicked(row, modifiers) {
        var uuid = table.get(row).uuid
        if (modifiers & Qt.ShiftModifier && anchorRow >= 0) {
            var from = Math.min(anchorRow, row)
            var to = Math.max(anchorRow, row)
            for (var i = from; i <= to; ++i) {
                var u = table.get(i).uuid
                if (!table.selection.contains(u))
                    table.selection.addItems(ObjectFactory.UuidColumn, u)
            }
        } else if (modifiers & Qt.ControlModifier) {
            table.selection.toggleItems(ObjectFactory.UuidColumn, uuid)
            anchorRow = row
        } else {
            table.selection.setItems(ObjectFactory.UuidColumn, uuid)
            anchorRow = row
        }
        selectionRevision += 1
    }

    function selectType(typeValue) {
        table.selection.setItems(ObjectFactory.TypeColumn, typeValue)
        selectionRevision += 1
    }

    function selectAll() {
        table.selection.clear()
        for (var i = 0; i < list.count; ++i)
            table.selection.addItems(ObjectFactory.UuidColumn, table.get(i).uuid)
        selectionRevision += 1
    }

    function clearSelection() {
        table.selection.clear()
        selectionRevision += 1
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Row {
            id: header
            Layout.fillWidth: true
            Repeater {
                model: root.columns
                delegate: ItemDelegate {
                    objectName: "sortHeader" + index
                    width: modelData.width
                    height: 32
                    leftPadding: 8
                    rightPadding: 2
                    font.bold: true
                    text: modelData.title + (root.table && root.table.sortBy === modelData.role
                                             ? (root.table.sortOrder === Qt.AscendingOrder ? " ▲" : " ▼") : "")
                    onClicked: root.sortBy(modelData.role)
                }
            }
        }

        ListView {
            id: list
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.table
            reuseItems: true
            cacheBuffer: 400
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: Rectangle {
                id: rowItem
                width: list.width
                height: 28
                readonly property bool selected: root.isSelected(model.uuid)
                color: selected ? palette.highlight : (index % 2 ? palette.alternateBase : palette.base)
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: [
                            String(uuid),
                            session.hexId(nodeID),
                            ObjectFactory.typeToString(type),
                            String(nbOccur),
                            session.labelText(label)
                        ]
                        delegate: Label {
                            width: root.columns[index].width
                            leftPadding: 8
                            elide: Text.ElideRight
                            text: modelData
                            color: rowItem.selected ? palette.highlightedText
                                   : (index === 3 && nbOccur > 1 ? "#c0392b" : palette.text)
                            font.bold: index === 3 && nbOccur > 1
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.clicked(index, mouse.modifiers)
                }
            }
        }

        Label {
            Layout.fillWidth: true
            padding: 6
            text: qsTr("%1 devices, %2 selected; a red count marks a node ID that several devices share")
                  .arg(list.count).arg(root.selectedCount)
        }
    }
}
