import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import CalvioGui 1.0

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
        {"title": qsTr("UUID"), "role": ObjectQueryModel.UuidRole, "width": 70},
        {"title": qsTr("Node ID"), "role": ObjectQueryModel.NodeIDRole, "width": 116},
        {"title": qsTr("Type"), "role": ObjectQueryModel.TypeRole, "width": 104},
        {"title": qsTr("Occurs"), "role": ObjectQueryModel.NbOccurRole, "width": 90},
        {"title": qsTr("Label"), "role": ObjectQueryModel.LabelRole, "width": 220}
    ]

    // Where each column starts.
    readonly property var columnX: {
        var x = 0, starts = []
        for (var i = 0; i < columns.length; ++i) {
            starts.push(x)
            x += columns[i].width
        }
        return starts
    }

    Connections {
        target: root.table ? root.table.selection : null
        function onRowCountChanged() { root.selectionRevision += 1 }
    }

    // An order that waited for its counts shows from its top too, when it
    // comes (once the table's reset is over: the signal comes within it).
    Connections {
        target: root.table
        function onSortByChanged() { Qt.callLater(root.showTop) }
    }
    function showTop() { list.positionViewAtBeginning() }

    // The view stays on its delegates through a re-sort (see ReorderingProxy)
    // and shows the top of the new order.
    function sortBy(role) {
        list.positionViewAtBeginning()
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

    // A type and every type derived from it: "Motors" are all the motor models.
    function selectType(typeValue) {
        table.selection.clear()
        var family = session.typeFamily(typeValue)
        for (var i = 0; i < family.length; ++i)
            table.selection.addItems(ObjectFactory.TypeColumn, family[i])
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
                    // An order still being prepared is marked until it shows.
                    text: modelData.title + (root.table && root.table.pendingSortBy === modelData.role ? " …"
                                             : root.table && root.table.sortBy === modelData.role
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
            model: ReorderingProxy { source: root.table }
            reuseItems: true
            cacheBuffer: 0
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            // Plain texts bound to the row's roles: a delegate is reused as the
            // view scrolls, so nothing in it is made again per row, and what a
            // new row re-evaluates is its texts and colours.
            delegate: Rectangle {
                id: rowItem
                width: list.width
                height: 28
                required property int index
                required property var uuid
                required property var nodeID
                required property var type
                required property var nbOccur
                required property var label
                // Nothing selected (the common case): no question to the selection per row.
                readonly property bool selected: root.selectedCount > 0 && root.isSelected(uuid)
                readonly property color ink: selected ? palette.highlightedText : palette.text
                readonly property bool shared: nbOccur > 1
                color: selected ? palette.highlight : (index % 2 ? palette.alternateBase : palette.base)
                Text {
                    x: root.columnX[0] + 8; width: root.columns[0].width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(rowItem.uuid)
                    color: rowItem.ink
                }
                Text {
                    x: root.columnX[1] + 8; width: root.columns[1].width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: session.hexId(rowItem.nodeID)
                    color: rowItem.ink
                }
                Text {
                    x: root.columnX[2] + 8; width: root.columns[2].width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: ObjectFactory.typeToString(rowItem.type)
                    color: rowItem.ink
                }
                Text {
                    x: root.columnX[3] + 8; width: root.columns[3].width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(rowItem.nbOccur)
                    color: rowItem.selected ? palette.highlightedText : (rowItem.shared ? "#c0392b" : palette.text)
                    font.bold: rowItem.shared
                }
                Text {
                    x: root.columnX[4] + 8; width: root.columns[4].width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    objectName: "labelCell"
                    text: session.labelText(rowItem.label)
                    color: rowItem.ink
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.clicked(rowItem.index, mouse.modifiers)
                }
            }
        }

        Label {
            Layout.fillWidth: true
            padding: 6
            wrapMode: Text.WordWrap
            text: qsTr("%1 devices, %2 selected; a red count marks a node ID that several devices share")
                  .arg(list.count).arg(root.selectedCount)
        }
    }
}
