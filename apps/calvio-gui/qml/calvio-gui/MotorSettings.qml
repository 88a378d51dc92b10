import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Calvio 1.0
import "inputs.js" as Inputs

// The settings of the selected motors: direction, end limits, intermediate
// positions, and for DC motors the speeds and soft start and stop ramps. Each
// is read and written as one job over the selection; a write is read back
// from every device that took it, and a value that cannot be sent is refused
// beside its field before any job starts.
ColumnLayout {
    id: root
    property var runJob   // function(jobName, parameters, title, readBack) -> bool
    property int selectedCount: 0
    spacing: 8

    // What each box refused last, shown inside it.
    property string directionError
    property string limitError
    property string ipError
    property string speedError
    property string rampError

    function setDirection(reversed) {
        directionError = ""
        var direction = reversed ? 1 : 0
        return root.runJob("SetDirectionJob", {"direction": direction},
                           reversed ? qsTr("Set reversed direction") : qsTr("Set standard direction"),
                           {"job": "GetDirectionJob", "expect": function(info) {
                               return info.rotDirection === direction ? "" : info.direction
                           }})
    }

    // `action`: 0 forget the limit, 1 the current position becomes it, 2 move
    // it by `deltaText` pulses. The device reports the limits it then holds.
    function setLimit(up, action, deltaText) {
        limitError = ""
        var parameters = {"command": action, "limit": up ? 1 : 0}
        if (action === 2) {
            var delta = Inputs.wholeNumber(deltaText, -32768, 32767)
            if (isNaN(delta) || delta === 0) {
                limitError = qsTr("'%1' is not an adjustment in pulses (-32768 to 32767, not 0).").arg(deltaText)
                return false
            }
            parameters.delta = delta
        }
        var what = up ? qsTr("up") : qsTr("down")
        var titles = [qsTr("Forget the %1 limit"), qsTr("Set the %1 limit here"), qsTr("Move the %1 limit")]
        return root.runJob("SetEndLimitsJob", parameters, titles[action].arg(what))
    }

    // `how`: 0 forget, 1 the current position, 2 at `valueText` pulses, 3 at
    // `valueText` percent. The device reports the position it then holds.
    function setIp(numberText, how, valueText) {
        ipError = ""
        var number = Inputs.wholeNumber(numberText, 1, 16)
        if (isNaN(number)) {
            ipError = qsTr("'%1' is not an intermediate position (1 to 16).").arg(numberText)
            return false
        }
        var parameters = {"ipIndex": number, "function": how}
        if (how === 2 || how === 3) {
            var value = how === 2 ? Inputs.wholeNumber(valueText, 0, 65534) : Inputs.wholeNumber(valueText, 0, 100)
            if (isNaN(value)) {
                ipError = how === 2 ? qsTr("'%1' is not a position in pulses (0 to 65534).").arg(valueText)
                                    : qsTr("'%1' is not a position in percent (0 to 100).").arg(valueText)
                return false
            }
            parameters.value = value
        }
        var titles = [qsTr("Forget IP%1"), qsTr("Set IP%1 here"), qsTr("Set IP%1 at %2 pulses"), qsTr("Set IP%1 at %2 %")]
        return root.runJob("SetMotorIpJob", parameters, titles[how].arg(number).arg(parameters.value))
    }

    function setSpeeds(upText, downText, slowText) {
        speedError = ""
        var names = [qsTr("up"), qsTr("down"), qsTr("slow")]
        var texts = [upText, downText, slowText]
        var speeds = []
        for (var i = 0; i < 3; ++i) {
            speeds.push(Inputs.wholeNumber(texts[i], 1, 255))
            if (isNaN(speeds[i])) {
                speedError = qsTr("'%1' is not a %2 speed (1 to 255 rpm).").arg(texts[i]).arg(names[i])
                return false
            }
        }
        return root.runJob("SetSpeedJob", {"upSpeed": speeds[0], "downSpeed": speeds[1], "slowSpeed": speeds[2]},
                           qsTr("Set speeds %1, %2, %3").arg(speeds[0]).arg(speeds[1]).arg(speeds[2]),
                           {"job": "GetSpeedJob", "expect": function(info) {
                               return info.upSpeed === speeds[0] && info.downSpeed === speeds[1]
                                       && info.slowSpeed === speeds[2] ? "" : info.speeds
                           }})
    }

    // A ramp is off, or on with its value; with `together` the stop ramp is
    // set like the start ramp.
    function setRamps(startOn, startText, stopOn, stopText, together) {
        rampError = ""
        var parameters = {"softStartStatus": startOn, "softStopStatus": together ? startOn : stopOn,
                          "ramps": together ? 0 : 1}
        var start = Inputs.wholeNumber(startText, 0, 255)
        if (startOn && isNaN(start)) {
            rampError = qsTr("'%1' is not a soft start value (0 to 255).").arg(startText)
            return false
        }
        var stop = together ? start : Inputs.wholeNumber(stopText, 0, 255)
        if (!together && stopOn && isNaN(stop)) {
            rampError = qsTr("'%1' is not a soft stop value (0 to 255).").arg(stopText)
            return false
        }
        if (startOn)
            parameters.softStartValue = start
        if (parameters.softStopStatus)
            parameters.softStopValue = stop
        return root.runJob("SetRampJob", parameters, qsTr("Set soft start and stop"),
                           {"job": "GetRampJob", "expect": function(info) {
                               // A ramp that is off keeps whatever value it had.
                               var same = info.softStartStatus === parameters.softStartStatus
                                       && info.softStopStatus === parameters.softStopStatus
                                       && (!parameters.softStartStatus || info.softStartValue === start)
                                       && (!parameters.softStopStatus || info.softStopValue === stop)
                               return same ? "" : info.ramps
                           }})
    }

    GroupBox {
        title: qsTr("Direction")
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            RowLayout {
                Button {
                    objectName: "readDirectionButton"
                    text: qsTr("Read")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetDirectionJob", {}, qsTr("Read directions"))
                }
                Button {
                    objectName: "setStandardButton"
                    text: qsTr("Set standard")
                    enabled: root.selectedCount > 0
                    onClicked: root.setDirection(false)
                }
                Button {
                    objectName: "setReversedButton"
                    text: qsTr("Set reversed")
                    enabled: root.selectedCount > 0
                    onClicked: root.setDirection(true)
                }
            }
            Label { color: "#c0392b"; text: root.directionError; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }

    GroupBox {
        title: qsTr("End limits")
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            RowLayout {
                ComboBox { id: limitBox; objectName: "limitBox"; Layout.preferredWidth: 100; model: [qsTr("down"), qsTr("up")] }
                // In the order of the command numbers the device takes.
                ComboBox {
                    id: limitAction
                    objectName: "limitAction"
                    Layout.preferredWidth: 120
                    model: [qsTr("forget"), qsTr("here"), qsTr("move by")]
                    currentIndex: 1
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("here: the motor's current position becomes the limit")
                }
                TextField {
                    id: limitDelta
                    objectName: "limitDelta"
                    Layout.preferredWidth: 80
                    enabled: limitAction.currentIndex === 2
                    placeholderText: qsTr("\u00b1pulses")
                }
                Button {
                    objectName: "setLimitButton"
                    text: qsTr("Write")
                    enabled: root.selectedCount > 0
                    onClicked: root.setLimit(limitBox.currentIndex === 1, limitAction.currentIndex, limitDelta.text)
                }
                Button {
                    objectName: "readLimitsButton"
                    text: qsTr("Read")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetEndLimitsJob", {}, qsTr("Read end limits"))
                }
            }
            Label { objectName: "limitError"; color: "#c0392b"; text: root.limitError; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }

    GroupBox {
        title: qsTr("Intermediate positions")
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            RowLayout {
                Label { text: qsTr("IP") }
                TextField { id: ipNumber; objectName: "ipNumber"; Layout.preferredWidth: 60; placeholderText: "1-16" }
                // In the order of the function numbers the device takes.
                ComboBox {
                    id: ipHow
                    objectName: "ipHow"
                    Layout.preferredWidth: 140
                    model: [qsTr("forget"), qsTr("here"), qsTr("at pulses"), qsTr("at percent")]
                    currentIndex: 3
                }
                TextField {
                    id: ipValue
                    objectName: "ipValue"
                    Layout.preferredWidth: 80
                    enabled: ipHow.currentIndex >= 2
                    placeholderText: ipHow.currentIndex === 2 ? "0-65534" : "0-100"
                }
                Button {
                    objectName: "setIpButton"
                    text: qsTr("Write")
                    enabled: root.selectedCount > 0
                    onClicked: root.setIp(ipNumber.text, ipHow.currentIndex, ipValue.text)
                }
                Button {
                    objectName: "readIpsButton"
                    text: qsTr("Read all")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetMotorIpsJob", {}, qsTr("Read intermediate positions"))
                }
            }
            Label { objectName: "ipError"; color: "#c0392b"; text: root.ipError; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }

    GroupBox {
        title: qsTr("Speeds (DC motors, rpm)")
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            RowLayout {
                Label { text: qsTr("Up") }
                TextField { id: upSpeed; objectName: "upSpeed"; Layout.preferredWidth: 60; placeholderText: "1-255" }
                Label { text: qsTr("Down") }
                TextField { id: downSpeed; objectName: "downSpeed"; Layout.preferredWidth: 60; placeholderText: "1-255" }
                Label { text: qsTr("Slow") }
                TextField { id: slowSpeed; objectName: "slowSpeed"; Layout.preferredWidth: 60; placeholderText: "1-255" }
                Button {
                    objectName: "setSpeedsButton"
                    text: qsTr("Write")
                    enabled: root.selectedCount > 0
                    onClicked: root.setSpeeds(upSpeed.text, downSpeed.text, slowSpeed.text)
                }
                Button {
                    objectName: "readSpeedsButton"
                    text: qsTr("Read")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetSpeedJob", {}, qsTr("Read speeds"))
                }
            }
            Label { objectName: "speedError"; color: "#c0392b"; text: root.speedError; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }

    GroupBox {
        title: qsTr("Soft start and stop (DC motors)")
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            RowLayout {
                CheckBox { id: startOn; objectName: "softStartOn"; text: qsTr("Start") }
                TextField { id: startValue; objectName: "softStartValue"; Layout.preferredWidth: 60; enabled: startOn.checked; placeholderText: "0-255" }
                CheckBox { id: together; objectName: "rampsTogether"; text: qsTr("stop alike"); checked: true }
                CheckBox { id: stopOn; objectName: "softStopOn"; text: qsTr("Stop"); enabled: !together.checked }
                TextField { id: stopValue; objectName: "softStopValue"; Layout.preferredWidth: 60; enabled: !together.checked && stopOn.checked; placeholderText: "0-255" }
                Button {
                    objectName: "setRampsButton"
                    text: qsTr("Write")
                    enabled: root.selectedCount > 0
                    onClicked: root.setRamps(startOn.checked, startValue.text, stopOn.checked, stopValue.text, together.checked)
                }
                Button {
                    objectName: "readRampsButton"
                    text: qsTr("Read")
                    enabled: root.selectedCount > 0
                    onClicked: root.runJob("GetRampJob", {}, qsTr("Read soft start and stop"))
                }
            }
            Label { objectName: "rampError"; color: "#c0392b"; text: root.rampError; visible: text !== ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }
}
