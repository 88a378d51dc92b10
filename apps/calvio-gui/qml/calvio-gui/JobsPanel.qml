import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import Worker 1.0

// The last job over the selection with one row per device (waiting, running,
// ok with what was read, or failed with why), and the bus's job queue.
Pane {
    id: root
    property var job      // a GroupJob
    property string title

    ColumnLayout {
        anchors.fill: parent
        Label {
            objectName: "jobTitle"
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.bold: true
            text: !root.job || root.job.total === 0 ? qsTr("No job run yet")
                  : qsTr("%1: %2 of %3 devices done, %4 failed%5")
                        .arg(root.title).arg(root.job.done).arg(root.job.total).arg(root.job.failed)
                        .arg(root.job.running ? qsTr(" (running)") : "")
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: root.job ? Math.max(1, root.job.total) : 1
            value: root.job ? root.job.done : 0
            visible: root.job && root.job.running
        }
        Button {
            text: qsTr("Stop")
            visible: root.job && root.job.running
            onClicked: root.job.abort()
        }
        Label {
            color: "#c0392b"
            text: root.job ? root.job.error : ""
            visible: text !== ""
        }
        ListView {
            id: resultList
            objectName: "resultList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.job ? root.job.results : null
            delegate: Row {
                spacing: 8
                height: 24
                Label { width: 80; text: nodeID }
                Label { width: 90; text: type }
                Label {
                    width: 70
                    text: outcome
                    font.bold: true
                    color: outcome === "failed" ? "#c0392b" : (outcome === "ok" ? "#1e8449" : palette.text)
                }
                ProgressBar {
                    width: 100
                    anchors.verticalCenter: parent.verticalCenter
                    visible: model.progress >= 0
                    value: Math.max(0, model.progress)
                }
                Label { text: model.text; elide: Text.ElideRight; width: resultList.width - (model.progress >= 0 ? 368 : 260) }
            }
            ScrollBar.vertical: ScrollBar {}
        }
        Label { text: qsTr("Bus job queue"); font.bold: true }
        ListView {
            objectName: "busQueue"
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            clip: true
            model: QmlWorkQueueListModel { workQueue: BusFactory.busWorker }
            delegate: Label { text: jobName + " (" + (state === 2 ? qsTr("running") : qsTr("waiting")) + ")" }
        }
    }
}
