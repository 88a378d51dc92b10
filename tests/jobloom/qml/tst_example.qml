import QtQuick 2.0
import QtTest 1.2
import Worker 1.0

// The example of the module's documentation, as written there.
Item {
    id: root
    property var logged: []

    QmlWorker {
        id: worker
        name: "LampWorker"
    }

    QmlTaskLoader {
        workerName: "LampWorker"
        jobName: "GreetJob"
        QmlTask {
            onStarted: finish("hello " + job.property("who"))
        }
    }

    QmlJob {
        id: greet
        name: "GreetJob"
        onFinished: root.logged.push(result)
    }

    Component.onCompleted: {
        greet.setProperty("who", "world")
        worker.enqueue(greet)
    }

    TestCase {
        name: "Example"

        function test_greeting() {
            tryCompare(greet, "state", Job.Finished)
            compare(greet.result, "hello world")
            compare(root.logged, ["hello world"])
        }
    }
}
