import QtQuick 2.15
import Calvio 1.0
import Worker 1.0

// One named job run over the devices of a selection, device by device, as a
// group job; every device's outcome is copied into `results` as soon as it is
// final (the group task and its result model go when the job has ended).
//
// A write can be read back: the devices that took it are asked again with a
// second job, and a device is "ok" only once what it answers is what was
// written. Some writes report success without looking at the device's reply,
// so the read-back is what tells a technician the setting is there.
Item {
    id: root
    property string title
    property bool running: false
    property int total: 0
    property int done: 0
    property int failed: 0
    property string error
    // One row per device: uuid, nodeID, type, outcome ("waiting", "running",
    // "written" while its read-back is pending, "ok", "failed"), text (the
    // result or the error, or while it runs how far it got), progress (0 to 1
    // while a task that reports its progress runs, else -1).
    property ListModel results: ListModel {}

    signal finished()

    property var _worker: null
    property var _job: null
    property var _rows: ({})
    // {"job": name, "parameters": {...} (optional), "expect": function(deviceInfo)
    // -> "" or what differs, "skip": function(writeResult) -> true when the
    // device wrote nothing (optional)}
    property var _readBack: null
    property bool _readingBack: false
    property bool _aborted: false
    property var _written: []
    // The write's job and worker stay until the next start: the read-back
    // begins while the write's group task is still delivering its signals.
    property var _spent: []

    Component {
        id: jobComponent
        QmlJob {}
    }
    GroupTaskResult { id: scratch }

    Connections {
        target: root._job
        ignoreUnknownSignals: true
        function onStarted() {
            var task = root._job.task
            if (task && task.result) {
                resultWatch.target = task.result
            }
        }
        function onFinished() {
            if (root._job.error !== 0 && root._job.errorString)
                root.error = root._job.errorString
            if (root._readBack && !root._readingBack && !root._aborted && root._written.length > 0
                    && root._startReadBack())
                return
            // Stopped before or during the read-back: what was written and not
            // read back stays unconfirmed.
            root._settleWritten(root._aborted ? qsTr("written; not read back, the job was stopped")
                                              : qsTr("written; not read back"))
            root.running = false
            root.finished()
        }
    }
    // The device task in hand, when it reports its progress (a firmware update:
    // its step, and bytes written of the image's).
    Connections {
        id: progressWatch
        target: null
        ignoreUnknownSignals: true
        property var uuid
        function onProgressChanged() { root._showProgress(target, uuid) }
    }
    function _showProgress(task, uuid) {
        var row = _rows[uuid]
        if (row === undefined || !task || results.get(row).outcome !== "running")
            return
        var text = task.stepText
        if (task.bytesTotal > 0)
            text = qsTr("%1: %2 of %3 bytes").arg(text).arg(task.bytesWritten).arg(task.bytesTotal)
        if (task.retries > 0)
            text += qsTr(", %1 repeated").arg(task.retries)
        results.setProperty(row, "text", text)
        results.setProperty(row, "progress", task.bytesTotal > 0 ? task.bytesWritten / task.bytesTotal : 0)
    }
    Connections {
        id: resultWatch
        target: null
        ignoreUnknownSignals: true
        function onResultChanged(uuid) { root._take(target, uuid) }
    }

    function _take(model, uuid) {
        var row = _rows[uuid]
        if (row === undefined)
            return
        scratch.model = model
        scratch.nodeUuid = uuid
        var state = "waiting"
        var text = ""
        if (scratch.state === 2) {
            state = "running"
            var task = session.deviceTask(_job.task)
            if (task && task.progressChanged !== undefined) {
                results.setProperty(row, "outcome", state)
                progressWatch.uuid = uuid
                progressWatch.target = task
                _showProgress(task, uuid)
                scratch.model = null
                return
            }
        } else if (scratch.state === 3) {
            var ok = scratch.error === 0
            state = ok ? "ok" : "failed"
            text = ok ? describe(uuid, scratch.result) : scratch.errorString
            if (_readBack && !_readingBack && ok && !(_readBack.skip && _readBack.skip(scratch.result))) {
                state = "written"
                text = qsTr("written; reading back")
                if (_written.indexOf(uuid) < 0)
                    _written.push(uuid)
            } else if (_readingBack) {
                var differs = ok && _readBack.expect ? _readBack.expect(session.deviceInfo(uuid)) : ""
                if (differs) {
                    state = "failed"
                    text = qsTr("written, but the device holds %1").arg(differs)
                } else if (!ok) {
                    text = qsTr("written, not read back: %1").arg(scratch.errorString)
                }
            }
            if (results.get(row).outcome !== state && state !== "written") {
                done += 1
                if (!ok)
                    failed += 1
            }
        }
        results.setProperty(row, "outcome", state)
        results.setProperty(row, "text", text)
        if (state !== "running") {
            results.setProperty(row, "progress", -1)
            if (progressWatch.uuid === uuid)
                progressWatch.target = null
        }
        scratch.model = null
    }

    // What a device made of the job, in words: the label or the groups its
    // object now holds for those jobs, else the task's result.
    function describe(uuid, value) {
        if (jobName === "GetLabelJob" || jobName === "SetLabelJob")
            return session.deviceInfo(uuid).label || ""
        if (jobName === "GetGroupsJob" || jobName === "SetGroupsJob")
            return session.groupsText(session.deviceInfo(uuid).groups)
        if (jobName === "GetPositionJob")
            return qsTr("at %1 %").arg(session.deviceInfo(uuid).position)
        var settings = {"GetDirectionJob": "direction", "SetDirectionJob": "direction",
                        "GetEndLimitsJob": "limits", "SetEndLimitsJob": "limits",
                        "GetMotorIpsJob": "ips", "SetMotorIpJob": "ips",
                        "GetSpeedJob": "speeds", "SetSpeedJob": "speeds",
                        "GetRampJob": "ramps", "SetRampJob": "ramps"}
        if (settings[jobName] !== undefined)
            return session.deviceInfo(uuid)[settings[jobName]] || ""
        if (jobName === "CheckFwJob")
            return session.deviceInfo(uuid).firmware || ""
        if (jobName === "UpdateFwJob" && value === false)
            return qsTr("up to date, not updated")
        if (value === undefined || value === null)
            return ""
        if (typeof value === "object") {
            var parts = []
            for (var k in value)
                parts.push(k + "=" + value[k])
            return parts.join(", ")
        }
        return String(value)
    }

    property string jobName

    // Starts `name` with `parameters` over the devices `table` has selected; false
    // with `error` when nothing could be started. With `readBack` ({"job",
    // "expect"}) every device that took the write is read back and compared.
    function start(name, parameters, table, readBack) {
        error = ""
        if (running) {
            error = qsTr("The job %1 is still running; wait for it or stop it first.").arg(jobName)
            return false
        }
        var selection = table.selection
        if (!selection || selection.count === 0) {
            error = qsTr("Select one or more devices first.")
            return false
        }
        results.clear()
        _rows = {}
        done = 0
        failed = 0
        jobName = name
        _readBack = readBack || null
        _readingBack = false
        _aborted = false
        _written = []
        for (var s = 0; s < _spent.length; ++s)
            _spent[s].destroy()
        _spent = []
        for (var i = 0; i < selection.count; ++i) {
            var uuid = selection.data(i)
            var device = session.deviceInfo(uuid)
            _rows[uuid] = results.count
            results.append({"uuid": uuid, "nodeID": device.nodeID || "", "type": device.type || "",
                            "outcome": "waiting", "text": "", "progress": -1})
        }
        total = results.count
        if (_job)
            _job.destroy()
        _job = jobComponent.createObject(root, {"name": name})
        for (var key in parameters)
            _job.setProperty(key, parameters[key])
        if (_worker)
            _worker.destroy()
        _worker = GroupFactory.groupJobloom(root, selection)
        if (!_worker || !_worker.data || !_worker.data.enqueue(_job)) {
            error = qsTr("The job %1 could not be started.").arg(name)
            return false
        }
        running = true
        return true
    }

    // Rows still waiting for their read-back when there will be none.
    function _settleWritten(text) {
        for (var i = 0; i < _written.length; ++i) {
            var row = _rows[_written[i]]
            if (results.get(row).outcome === "written") {
                results.setProperty(row, "text", text)
                done += 1
            }
        }
    }

    // The second pass over the devices that took the write.
    function _startReadBack() {
        _spent.push(_job, _worker)
        _readingBack = true
        jobName = _readBack.job
        _job = jobComponent.createObject(root, {"name": _readBack.job})
        for (var key in _readBack.parameters)
            _job.setProperty(key, _readBack.parameters[key])
        _worker = GroupFactory.groupJobloomList(root, _written)
        if (!_worker || !_worker.data || !_worker.data.enqueue(_job)) {
            error = qsTr("The written settings could not be read back.")
            for (var i = 0; i < _written.length; ++i) {
                var row = _rows[_written[i]]
                results.setProperty(row, "outcome", "failed")
                results.setProperty(row, "text", qsTr("written, not read back"))
                done += 1
                failed += 1
            }
            return false
        }
        return true
    }

    // One row of `results` as a plain object.
    function rowAt(i) {
        var row = results.get(i)
        return {"uuid": row.uuid, "nodeID": row.nodeID, "type": row.type, "outcome": row.outcome, "text": row.text,
                "progress": row.progress}
    }

    function abort() {
        if (_job && running) {
            _aborted = true
            _job.abort()
        }
    }
}
