// QmlTaskCtorHelper: tasks made from QML components, what happens when the
// component makes no task, and how the helper is copied and moved.

#include "jobloom.h"
#include "qmljob.h"
#include "qmlobjectworker.h"
#include "qmltask.h"

#include <workerregistry.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Turns QML components into tasks by calling a helper with a worker and a job, either directly or
// through a registration under the class name "QObject". The components share one engine, which
// initTestCase must prepare with Jobloom::load before "import Worker 1.0" can resolve. A component
// belongs to a unique_ptr, to a parent object or to the test itself; the helper just refers to it,
// and several tests depend on that.
class tst_QmlTaskCtorHelper : public QObject
{
    Q_OBJECT

private:
    // Has to outlive the components built on it, which is why it is a member while they stay local
    // to their tests.
    std::unique_ptr<QQmlEngine> engine;

    QQmlComponent *component(const QByteArray &body, QObject *parent = nullptr)
    {
        auto *c = new QQmlComponent(engine.get(), parent);
        c->setData("import QtQml 2.0\nimport Worker 1.0\n" + body, QUrl(QStringLiteral("file:///task.qml")));
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        engine.reset(new QQmlEngine);
        QVERIFY(Jobloom::load(engine.get()));
    }

    void makesATask()
    {
        // The document declares its own result property and calls finish() without a value, so the
        // job's result is what the handler stored there.
        std::unique_ptr<QQmlComponent> c(component(
            "QmlTask { property var result; onStarted: { result = jobName + '@' + worker.objectName; finish() } }"));
        QVERIFY2(c->isReady(), qPrintable(c->errorString()));
        QmlTaskCtorHelper helper(c.get());
        QCOMPARE(helper.component(), c.get());

        QObject object;
        object.setObjectName(QStringLiteral("lamp"));
        QmlObjectWorker worker(&object);
        QmlJob job;
        job.setName(QStringLiteral("HelperJob"));
        std::unique_ptr<Task> made(helper(worker, job));
        auto *task = qobject_cast<QmlTask *>(made.get());
        QVERIFY(task);
        // The new task has no parent, so whoever called the helper is responsible for deleting it.
        QVERIFY(!task->parent());
        QCOMPARE(task->jobName(), QStringLiteral("HelperJob"));
        QCOMPARE(task->worker(), &object);

        // Run through a job: the QML code finishes it from its started handler.
        QSignalSpy running(task, &QmlTask::runningChanged);
        // release() ends the unique_ptr's hold as the task goes to the job; the plain pointer is
        // still used below.
        job.attach(made.release());
        // Called directly instead of through the queue, so the checks that follow need no waiting.
        task->run();
        QCOMPARE(job.state(), Job::Finished);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result().toString(), QStringLiteral("HelperJob@lamp"));
        QCOMPARE(running.count(), 2);
        QVERIFY(running.at(0).at(0).toBool());
        QVERIFY(!running.at(1).at(0).toBool());
    }

    void taskProperties()
    {
        QmlTask task;
        QSignalSpy named(&task, &QmlTask::jobNameChanged);
        task.setJobName(QStringLiteral("A"));
        task.setJobName(QStringLiteral("A"));
        QCOMPARE(named.count(), 1);
        auto *object = new QObject;
        task.setWorker(object);
        QCOMPARE(task.worker(), object);
        delete object;
        // The task does not own its worker object and must read as null once that object is
        // deleted, not keep a dangling pointer.
        QVERIFY(!task.worker());
    }

    void finishAndFailFromQml_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Compared with int(job.error()), so these numbers depend on the enumerator values in Job
        // and must change with them.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("result");
        QTest::newRow("finish-with-result") << QByteArray("QmlTask { onStarted: finish(42) }") << 0 << QString()
                                            << QVariant(42);
        // Qt.callLater puts finish off until the event loop turns, so run() returns with the task
        // still running. The handler also fires when running becomes false, and the condition
        // keeps it from finishing a second time.
        QTest::newRow("finish-later") << QByteArray("QmlTask { onRunningChanged: if (running) Qt.callLater(finish, 'later') }")
                                      << 0 << QString() << QVariant(QStringLiteral("later"));
        QTest::newRow("fail") << QByteArray("QmlTask { onStarted: fail('no luck') }") << 2
                              << QStringLiteral("no luck") << QVariant();
        QTest::newRow("abort") << QByteArray("QmlTask { onStarted: abort() }") << 4 << QStringLiteral("Task aborted")
                               << QVariant();
    }

    void finishAndFailFromQml()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QVariant, result);

        // The registry is shared by the whole process, so each row registers under its own name,
        // for example QmlEndJob_fail, and cannot pick up the component of another row.
        const QString jobName = QStringLiteral("QmlEndJob_") + QLatin1String(QTest::currentDataTag());
        // Deletes the component when the row ends. The helper handed to the registry does not keep
        // it alive.
        QObject owner;
        QQmlComponent *c = component(body, &owner);
        QVERIFY2(c->isReady(), qPrintable(c->errorString()));
        QVERIFY(WorkerRegistry::instance()->registerTask(QStringLiteral("QObject"), jobName, new QmlTaskCtorHelper(c), true));

        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        job.setName(jobName);
        QVERIFY(worker.enqueue(&job));
        // Waiting is needed for the queue, and in the "finish-later" row for the deferred call as
        // well.
        QTRY_COMPARE(job.state(), Job::Finished);
        QCOMPARE(int(job.error()), error);
        QCOMPARE(job.errorString(), text);
        QCOMPARE(job.result(), result);
    }

    void rootIsNotATask()
    {
        QObject owner;
        QQmlComponent *c = component("QtObject { }", &owner);
        QmlTaskCtorHelper helper(c);
        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        job.setName(QStringLiteral("NotATaskJob"));
        QTest::ignoreMessage(QtWarningMsg, "[QmlTaskCtorHelper]: non task object created");
        // The component itself is valid and creates an object, but its root is no task, so the
        // helper warns and returns null.
        QVERIFY(!helper(worker, job));

        // Registered, such a component leaves the job without a task.
        QVERIFY(WorkerRegistry::instance()->registerTask(QStringLiteral("QObject"), job.name(), new QmlTaskCtorHelper(c), true));
        // Running the registered job creates the object again, so the same warning is expected a
        // second time.
        QTest::ignoreMessage(QtWarningMsg, "[QmlTaskCtorHelper]: non task object created");
        QVERIFY(worker.enqueue(&job));
        // The job must still reach Finished, with NoTaskError as the reason, so that code waiting
        // for its end is not left hanging.
        QTRY_COMPARE(job.state(), Job::Finished);
        QVERIFY(!job.task());
        QCOMPARE(job.error(), Job::NoTaskError);
    }

    void componentInError()
    {
        std::unique_ptr<QQmlComponent> c(component("NoSuchType { }"));
        QVERIFY(c->isError());
        QmlTaskCtorHelper helper(c.get());
        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        // Two warnings are expected: one from Qt, matched by a part of its text, and one from the
        // helper once creation has failed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Component is not ready"));
        QTest::ignoreMessage(QtWarningMsg, "[QmlTaskCtorHelper]: failed to create task object");
        QVERIFY(!helper(worker, job));
    }

    void componentGone()
    {
        auto *c = component("QmlTask { }");
        QmlTaskCtorHelper helper(c);
        delete c;
        // The helper notices that the component was deleted, and calling it afterwards gives null
        // instead of reaching freed memory.
        QVERIFY(!helper.component());
        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        QVERIFY(!helper(worker, job));
    }

    void copyAndMove()
    {
        std::unique_ptr<QQmlComponent> c(component("QmlTask { }"));
        QmlTaskCtorHelper helper(c.get());
        QmlTaskCtorHelper copy(helper);
        QCOMPARE(copy.component(), c.get());
        QCOMPARE(helper.component(), c.get());
        // A copy is a new object that no shared pointer refers to yet, so its reference count has
        // to start at 0 and not be taken over from the source.
        QCOMPARE(copy.ref.loadRelaxed(), 0);
        // Moving empties the source, whereas the copy above left it unchanged.
        QmlTaskCtorHelper moved(std::move(helper));
        QCOMPARE(moved.component(), c.get());
        QVERIFY(!helper.component());
        // Deleting the component clears both remaining helpers, which shows that copying and
        // moving keep the tracking and not just the address.
        c.reset();
        QVERIFY(!copy.component());
        QVERIFY(!moved.component());
    }
};

// The documents here create no visual items, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(tst_QmlTaskCtorHelper)
#include "tst_qmltaskctorhelper.moc"
