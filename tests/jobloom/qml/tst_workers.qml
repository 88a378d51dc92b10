import QtQuick 2.0
import QtTest 1.2
import Worker 1.0

// Tasks written in QML, registered through task loaders and workers, serving
// QML jobs queued on QML workers.
TestCase {
    id: testCase
    name: "Workers"

    QmlWorker {
        id: echoWorker
        name: "QmlEchoWorker"
    }

    QmlTaskLoader {
        workerName: "QmlEchoWorker"
        jobName: "EchoJob"
        QmlTask {
            onStarted: finish(jobName + "|" + worker.name + "|" + job.property("label"))
        }
    }

    QmlTaskLoader {
        workerName: "QmlEchoWorker"
        jobName: "FailingJob"
        QmlTask {
            onStarted: fail("cannot echo " + job.property("label"))
        }
    }

    // Finishes when a test tells it to.
    QmlTaskLoader {
        workerName: "QmlEchoWorker"
        jobName: "HoldJob"
        QmlTask {
            property var result: "held"
        }
    }

    // Both a source and a component: the source wins.
    QmlTaskLoader {
        workerName: "QmlEchoWorker"
        jobName: "SourceJob"
        taskSource: "SourceTask.qml"
        QmlTask {
            onStarted: finish("from-inline")
        }
    }

    // The name chain: registered as QmlChainA, then renamed QmlChainB.
    QmlWorker {
        id: chainWorker
        name: "QmlChainA"
        Component.onCompleted: name = "QmlChainB"
    }
    QmlTaskLoader {
        workerName: "QmlChainA"
        jobName: "ChainJob1"
        QmlTask { onStarted: finish("A1") }
    }
    QmlTaskLoader {
        workerName: "QmlChainB"
        jobName: "ChainJob1"
        QmlTask { onStarted: finish("B1") }
    }
    QmlTaskLoader {
        workerName: "QmlChainA"
        jobName: "ChainJob2"
        QmlTask { onStarted: finish("A2") }
    }

    QmlJob {
        id: echoJob
        name: "EchoJob"
    }
    SignalSpy {
        id: runningSpy
        target: echoJob
        signalName: "runningChanged"
    }
    SignalSpy {
        id: finishedSpy
        target: echoJob
        signalName: "finished"
    }

    QmlWorkQueueListModel {
        id: queueModel
        workQueue: echoWorker
    }

    Component {
        id: jobComponent
        QmlJob { }
    }
    Component {
        id: workerComponent
        QmlWorker {
            property int registeredCount: 0
            onRegistered: registeredCount++
        }
    }
    Component {
        id: loaderComponent
        QmlTaskLoader { }
    }
    Component {
        id: inlineTask
        QmlTask { onStarted: finish("inline:" + jobName) }
    }
    Component {
        id: otherTask
        QmlTask { onStarted: finish("other") }
    }

    // Runs a new job of that name on the worker and returns it once it finished.
    function runJob(worker, jobName) {
        var job = jobComponent.createObject(testCase, { name: jobName })
        verify(worker.enqueue(job))
        tryCompare(job, "state", Job.Finished)
        return job
    }

    function test_aTaskWrittenInQmlServesAJob() {
        echoJob.setProperty("label", "hall")
        verify(echoWorker.enqueue(echoJob))
        compare(echoJob.state, Job.Unbound)
        tryCompare(echoJob, "state", Job.Finished)
        compare(echoJob.error, Job.NoError)
        compare(echoJob.errorString, "")
        compare(echoJob.result, "EchoJob|QmlEchoWorker|hall")
        compare(echoJob.running, false)
        compare(runningSpy.count, 2)
        compare(finishedSpy.count, 1)
        verify(echoJob.task !== null)
        compare(echoJob.task.jobName, "EchoJob")
        compare(echoJob.task.worker, echoWorker)
    }

    function test_aFailingTask() {
        var job = jobComponent.createObject(testCase, { name: "FailingJob" })
        job.setProperty("label", "this")
        verify(echoWorker.enqueue(job))
        tryCompare(job, "state", Job.Finished)
        compare(job.error, Job.FailedError)
        compare(job.errorString, "cannot echo this")
        compare(job.result, undefined)
    }

    function test_aJobWithoutTask() {
        var job = runJob(echoWorker, "NoSuchQmlJob")
        compare(job.error, Job.NoTaskError)
        verify(job.errorString.indexOf("NoSuchQmlJob") >= 0)
        compare(job.task, null)
    }

    function test_nullJobIsRefused() {
        verify(!echoWorker.enqueue(null))
        verify(!echoWorker.dequeue(null))
        echoWorker.run(null)
    }

    function test_theNewestNameWins() {
        compare(runJob(chainWorker, "ChainJob1").result, "B1")
        compare(runJob(chainWorker, "ChainJob2").result, "A2")
        var worker = workerComponent.createObject(testCase, { name: "QmlChainA" })
        worker.name = "QmlChainB"
        worker.resetName("QmlChainA")
        compare(runJob(worker, "ChainJob1").result, "A1")
        worker.destroy()
    }

    function test_sourceWinsOverComponent() {
        compare(runJob(echoWorker, "SourceJob").result, "from-source")
    }

    function test_registeredOnlyForANewName() {
        var first = workerComponent.createObject(testCase, { name: "QmlFreshWorker" })
        compare(first.registeredCount, 1)
        var second = workerComponent.createObject(testCase, { name: "QmlFreshWorker" })
        compare(second.registeredCount, 0)
        verify(QmlWorkerRegistry.workerNames().indexOf("QmlFreshWorker") >= 0)
        ignoreWarning("[QmlWorker]: unnamed worker")
        var unnamed = workerComponent.createObject(testCase)
        compare(unnamed.registeredCount, 0)
        first.destroy()
        second.destroy()
        unnamed.destroy()
    }

    function test_registerTaskOnTheWorker() {
        var worker = workerComponent.createObject(testCase, { name: "QmlRegisteringWorker" })
        verify(worker.registerTask("InlineJob", inlineTask))
        verify(!worker.registerTask("InlineJob", otherTask))
        compare(runJob(worker, "InlineJob").result, "inline:InlineJob")
        verify(worker.registerTask("InlineJob", otherTask, true))
        compare(runJob(worker, "InlineJob").result, "other")

        verify(worker.registerTask("UrlJob", "UrlTask.qml", worker))
        compare(runJob(worker, "UrlJob").result, "from-url:UrlJob")

        ignoreWarning("[QmlWorker]: can't register null component")
        verify(!worker.registerTask("NullJob", null))

        verify(worker.unregisterTask("InlineJob"))
        verify(!worker.unregisterTask("InlineJob"))
        compare(runJob(worker, "InlineJob").error, Job.NoTaskError)
        worker.destroy()
    }

    function test_taskLoaderLifetime() {
        var first = loaderComponent.createObject(testCase,
            { workerName: "QmlEchoWorker", jobName: "TransientJob", taskComponent: inlineTask })
        verify(QmlWorkerRegistry.containsTask("QmlEchoWorker", "TransientJob"))
        // Without override a second loader leaves the first one's task in place ...
        var second = loaderComponent.createObject(testCase,
            { workerName: "QmlEchoWorker", jobName: "TransientJob", taskComponent: otherTask })
        compare(runJob(echoWorker, "TransientJob").result, "inline:TransientJob")
        // ... and its destruction does not withdraw it.
        second.destroy()
        wait(0)
        verify(QmlWorkerRegistry.containsTask("QmlEchoWorker", "TransientJob"))
        first.destroy()
        wait(0)
        verify(!QmlWorkerRegistry.containsTask("QmlEchoWorker", "TransientJob"))

        var overriding = loaderComponent.createObject(testCase,
            { workerName: "QmlEchoWorker", jobName: "EchoJob", taskComponent: otherTask, override: true })
        compare(runJob(echoWorker, "EchoJob").result, "other")
        overriding.destroy()
        wait(0)
        verify(!QmlWorkerRegistry.containsTask("QmlEchoWorker", "EchoJob"))
    }

    function test_taskLoaderWarnings() {
        ignoreWarning("[QmlTaskLoader]: jobName is not set")
        loaderComponent.createObject(testCase, { workerName: "QmlEchoWorker", taskComponent: inlineTask }).destroy()
        ignoreWarning("[QmlTaskLoader]: workerName is not set")
        loaderComponent.createObject(testCase, { jobName: "J", taskComponent: inlineTask }).destroy()
        ignoreWarning("[QmlTaskLoader]: no component to register")
        loaderComponent.createObject(testCase, { workerName: "QmlEchoWorker", jobName: "J" }).destroy()
        wait(0)
        verify(!QmlWorkerRegistry.containsTask("QmlEchoWorker", "J"))
    }

    function test_registryView() {
        verify(QmlWorkerRegistry.workerCount() >= 2)
        verify(QmlWorkerRegistry.workerNames().indexOf("QmlEchoWorker") >= 0)
        verify(QmlWorkerRegistry.containsTask("QmlEchoWorker", "FailingJob"))
        verify(!QmlWorkerRegistry.containsTask("QmlEchoWorker", "NoSuchQmlJob"))
        compare(QmlWorkerRegistry.jobCount(), QmlWorkerRegistry.jobNames().length)
        compare(QmlWorkerRegistry.jobInfo("NoSuchQmlJob").valid, false)

        var worker = workerComponent.createObject(testCase, { name: "QmlDroppingWorker" })
        verify(worker.registerTask("DroppedJob", inlineTask))
        verify(QmlWorkerRegistry.unregisterTask("QmlDroppingWorker", "DroppedJob"))
        verify(!QmlWorkerRegistry.containsTask("QmlDroppingWorker", "DroppedJob"))
        worker.destroy()
    }

    function test_queueModel() {
        compare(queueModel.workQueue, echoWorker)
        var low = jobComponent.createObject(testCase, { name: "HoldJob" })
        var high = jobComponent.createObject(testCase, { name: "HoldJob" })
        verify(echoWorker.enqueue(low))
        verify(echoWorker.enqueue(high, 5))
        compare(queueModel.rowCount(), 2)
        tryCompare(high, "running", true)

        var first = queueModel.index(0, 0)
        compare(queueModel.data(first, 260), "HoldJob")
        compare(queueModel.data(first, 257), Job.Running)
        compare(queueModel.data(first, 258), Job.NoError)
        compare(queueModel.data(queueModel.index(1, 0), 257), Job.Unbound)
        verify(!queueModel.setData(first, 1, 257))

        high.task.finish()
        compare(high.result, "held")
        compare(queueModel.rowCount(), 1)
        tryCompare(low, "running", true)
        low.abort()
        compare(low.error, Job.AbortedError)
        compare(low.errorString, "Task aborted")
        compare(queueModel.rowCount(), 0)
    }

    function test_moduleViews() {
        var queueView = Qt.createQmlObject("import Worker 1.0; WorkQueueView { }", testCase)
        verify(queueView)
        var workerView = Qt.createQmlObject("import Worker 1.0; WorkerView { }", testCase)
        compare(workerView.width, 100)
        compare(workerView.height, 62)
        queueView.destroy()
        workerView.destroy()
    }
}
