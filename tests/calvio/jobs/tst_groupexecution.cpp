// One job over a list of devices: group workers per ordered list, the devices
// run one after another on their own workers, per-device results, abortOnError,
// missing devices and tasks, and the QML view of one device's result. The
// devices are simulated models answering on a loopback bus.

#include <groupfactory.h>
#include <grouptask.h>
#include <grouptaskresultmodel.h>
#include <groupworker.h>
#include <objectfactory.h>
#include <qmlgrouptaskresult.h>
#include <qmlsharedobject.h>
#include <objectselectionmodel.h>
#include <zvkobjectworker.h>
#include <zvkstdobject.h>

#include <dtsdevice.h>
#include <qmljob.h>
#include <stubs.h>
#include <zvkbus.h>

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// An upper bound in milliseconds, not a fixed wait: the polling macros return as soon as the job
// is Finished, so a passing run takes just as long as its devices need.
constexpr int kFinishMs = 20000;

// Simulated devices on one loopback bus and their registry objects. A device
// listed as silent has an object but nothing answers for it.
class Site
{
public:
    // Creates one registry object per type, in list order, so index i means the same device in
    // uuid(), device() and the silent list. The nodes are consecutive from the base of this Site.
    explicit Site(const QList<ZVKObject::Type> &types, const QList<int> &silent = {})
    {
        m_bus.setLoopback(true);
        // Gives each Site its own block of 16 nodes: the first starts at 0x400, the second at
        // 0x410. A Site of more than 16 devices would run into the next block; the largest one
        // here has 8.
        unsigned node = 0x000400 + unsigned(s_round++) * 0x10;
        for (int i = 0; i < types.size(); ++i, ++node) {
            const ZVKObject::Type type = types.at(i);
            QSharedPointer<ZVKObject> object = ObjectFactory::instance()->createObject(type, node, false);
            QVERIFY(object);
            if (object->node())
                object->node()->attach(&m_bus);
            m_objects << object;
            // These objects keep their place in m_objects but get no entry in m_devices, so
            // device(i) returns null for them and must not be dereferenced.
            if (silent.contains(i) || type == ZVKObject::Pendant)
                continue;
            std::unique_ptr<DTSDevice> device = makeDevice(type, node);
            const ZVKObject::UUID uuid = object->uuid();
            // A device handles several requests in a row, so a uuid is added just when it differs
            // from the last one. Requests to A, A, B, A give A, B, A, which means two devices
            // whose work overlaps show up as repeats. The lambda holds this, so the Site must stay
            // where it was built.
            QObject::connect(device.get(), &DTSDevice::requestHandled, device.get(),
                             [this, uuid](quint8, quint8) {
                                 if (m_handled.isEmpty() || m_handled.last() != uuid)
                                     m_handled << uuid;
                             });
            m_devices[uuid] = device.get();
            m_owned.push_back(std::move(device));
        }
    }

    QList<ZVKObject::UUID> uuids() const
    {
        QList<ZVKObject::UUID> list;
        for (const auto &object : m_objects)
            list << object->uuid();
        return list;
    }
    // Goes by creation order, which need not be the order of a group built from these uuids.
    ZVKObject::UUID uuid(int i) const { return m_objects.at(i)->uuid(); }
    DTSDevice *device(int i) const { return m_devices.value(uuid(i)); }
    // Devices in the order they first answered, each run counted once.
    QList<ZVKObject::UUID> handled() const { return m_handled; }

private:
    // DtsStd has no case of its own and takes the default, where the node has to be turned into a
    // motor address first. The stubs are given the bare node.
    std::unique_ptr<DTSDevice> makeDevice(ZVKObject::Type type, unsigned node)
    {
        switch (type) {
        case ZVKObject::Corvo40: return std::make_unique<Corvo40Stub>(node, &m_bus);
        case ZVKObject::Merlin45: return std::make_unique<Merlin45Stub>(node, &m_bus);
        case ZVKObject::Wren28: return std::make_unique<Wren28Stub>(node, &m_bus);
        case ZVKObject::Altair: return std::make_unique<AltairStub>(node, &m_bus);
        default: return std::make_unique<DTSDevice>(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, node), &m_bus);
        }
    }

    // Grows over the whole run and is not reset between tests, so a later Site does not reuse the
    // nodes of an earlier one.
    static int s_round;
    // Declared ahead of the objects and devices that hold a pointer to it: members are destroyed
    // in reverse order, so the bus goes last.
    ZVKBus m_bus{QString()};
    QList<QSharedPointer<ZVKObject>> m_objects;
    // Owns the devices. m_devices below holds plain pointers into it for lookup by uuid.
    std::vector<std::unique_ptr<DTSDevice>> m_owned;
    QHash<ZVKObject::UUID, DTSDevice *> m_devices;
    QList<ZVKObject::UUID> m_handled;
};
int Site::s_round = 0;

// The tests address these by index, for example the silent device 1 is the Corvo40, so a change of
// order changes what they cover.
const QList<ZVKObject::Type> kFive = {ZVKObject::DtsStd, ZVKObject::Corvo40, ZVKObject::Merlin45,
                                      ZVKObject::Wren28, ZVKObject::Altair};

// Null when the job has no task yet or one of another class. The tests dereference it without a
// check after runGroup(), which has verified it by then.
GroupTask *groupTask(const Job &job)
{
    return qobject_cast<GroupTask *>(job.task());
}

// Spins the event loop until the group job is Finished. NoError is demanded of the group job
// itself, even in tests where devices fail: such failures are found per uuid in the result model,
// not in job.error(). A test that aborts the job can't use this helper.
void runGroup(GroupWorker &worker, QmlJob &job, uint priority = 0)
{
    QVERIFY(worker.enqueue(&job, priority));
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
    QCOMPARE(job.error(), Job::NoError);
    QVERIFY(groupTask(job));
}

// The job belongs to the parent. The tests declare that holder after the worker, so when the
// locals unwind the job is deleted while its worker still exists.
QmlJob *labelJob(QObject *parent, const QString &label)
{
    auto *job = new QmlJob(parent);
    job->setName(QStringLiteral("SetLabelJob"));
    job->setProperty(QStringLiteral("label"), label);
    return job;
}
} // namespace

class TestGroupExecution : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The registration lets both enums be carried by queued connections and recorded by
    // QSignalSpy.
    void initTestCase()
    {
        qRegisterMetaType<Job::State>();
        qRegisterMetaType<Job::Error>();
        ObjectFactory::instance();
        GroupFactory::instance();
    }

    // Runs after each test function and each data row. Objects left in the registry could turn up
    // in a later selection by type, and groupOfASelection expects exactly its own two.
    void cleanup()
    {
        ObjectFactory *registry = ObjectFactory::instance();
        QSqlQuery query(registry->database());
        query.exec(QStringLiteral("SELECT uuid FROM Devices"));
        // The uuids are gathered first, so that no query is being stepped through Devices while
        // destroyObject() changes the registry.
        QList<ZVKObject::UUID> uuids;
        while (query.next())
            uuids << query.value(0).toUInt();
        for (ZVKObject::UUID uuid : uuids)
            registry->destroyObject(uuid);
    }

    // (1, 2) and (2, 1) share a key and get different workers; the same ordered
    // list gets the same worker while it lives, and a new one after.
    void sameWorkerForSameOrderedList()
    {
        GroupFactory *factory = GroupFactory::instance();
        QCOMPARE(GroupFactory::groupKey({1, 2}), GroupFactory::groupKey({2, 1}));
        // The repeated 2 counts once: the key is 1 ^ 2 = 3, where a plain XOR over all three
        // entries would give 1. So {1, 2}, {2, 1} and {1, 2, 2} all have key 3, and the factory
        // has to compare the lists themselves to tell their workers apart.
        QCOMPARE(GroupFactory::groupKey({1, 2, 2}), quint32(1 ^ 2));
        QCOMPARE(GroupFactory::groupKey({}), quint32(0));

        QSharedPointer<GroupWorker> first = factory->groupWorker({1, 2});
        QSharedPointer<GroupWorker> again = factory->groupWorker({1, 2});
        QSharedPointer<GroupWorker> reversed = factory->groupWorker({2, 1});
        QSharedPointer<GroupWorker> doubled = factory->groupWorker({1, 2, 2});
        QVERIFY(first);
        QCOMPARE(again.data(), first.data());
        QVERIFY(reversed.data() != first.data());
        QVERIFY(doubled.data() != first.data());
        QCOMPARE(reversed->group(), (QList<ZVKObject::UUID>{2, 1}));
        QCOMPARE(first->property("group").value<QList<ZVKObject::UUID>>(), (QList<ZVKObject::UUID>{1, 2}));
        QCOMPARE(first->name(), QStringLiteral("GroupWorker"));
        // A group worker stands for a list, so it has no single registry object to offer.
        QVERIFY(!first->object());

        // The QPointer watches the worker without keeping it alive. Both first and again must be
        // released, as they share one worker, and the polling check allows for a deletion that
        // goes through the event loop.
        QPointer<GroupWorker> gone(first.data());
        first.reset();
        again.reset();
        QTRY_VERIFY(gone.isNull());
        QSharedPointer<GroupWorker> renewed = factory->groupWorker({1, 2});
        // Checked by its list and not by its address, because a new worker may be allocated where
        // the old one was.
        QCOMPARE(renewed->group(), (QList<ZVKObject::UUID>{1, 2}));
        // Removing the worker for {1, 2} must leave the others under the same key alone: reversed
        // is still held, so a lookup has to find it again.
        QCOMPARE(factory->groupWorker({2, 1}).data(), reversed.data());
    }

    void groupJobloomList()
    {
        GroupFactory *factory = GroupFactory::instance();
        // Without a parent nobody would own the wrapper, so none is made.
        QCOMPARE(factory->groupJobloomList(nullptr, {5, 6}), nullptr);
        QObject parent;
        QmlSharedObject *wrapper = factory->groupJobloomList(&parent, {5, 6});
        QVERIFY(wrapper);
        QCOMPARE(wrapper->parent(), &parent);
        // The wrapper is the only holder left in this test, so finding the same worker here shows
        // that it keeps its worker alive.
        QCOMPARE(wrapper->data(), factory->groupWorker({5, 6}).data());
    }

    // A selection's devices, in the selection's order; the same selection gives
    // the same worker while it lives.
    void groupOfASelection()
    {
        // Device 0 is of another type and must stay out of the selection made below.
        Site site({ZVKObject::DtsStd, ZVKObject::Corvo40, ZVKObject::Corvo40});
        ObjectSelectionModel selection(ObjectFactory::instance()->database());
        selection.addItems(ObjectFactory::TypeColumn, int(ZVKObject::Corvo40));
        QCOMPARE(selection.toList(), (QList<ZVKObject::UUID>{site.uuid(1), site.uuid(2)}));

        GroupFactory *factory = GroupFactory::instance();
        // The parent and the selection are both required; either one missing gives null.
        QCOMPARE(factory->groupJobloom(nullptr, &selection), nullptr);
        QObject parent;
        QCOMPARE(factory->groupJobloom(&parent, nullptr), nullptr);
        QmlSharedObject *wrapper = factory->groupJobloom(&parent, &selection);
        QVERIFY(wrapper);
        QCOMPARE(wrapper->parent(), &parent);
        auto *worker = qobject_cast<GroupWorker *>(wrapper->data());
        QVERIFY(worker);
        QCOMPARE(worker->group(), selection.toList());
        // The overload taking the selection has to arrive at the worker the wrapper already holds,
        // not at a second one for the same list.
        QCOMPARE(factory->groupWorker(selection).data(), worker);

        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Chosen"));
        runGroup(*worker, *job);
        // The device outside the selection must not have been given the label.
        QCOMPARE(site.device(0)->label() == QByteArrayLiteral("Chosen"), false);
        QCOMPARE(site.device(1)->label(), QByteArrayLiteral("Chosen"));
        QCOMPARE(site.device(2)->label(), QByteArrayLiteral("Chosen"));
    }

    // A JavaScript array reaches the list parameter.
    void groupJobloomListFromScript()
    {
        GroupFactory *factory = GroupFactory::instance();
        QObject parent;
        QQmlEngine engine;
        // An object without a parent that is handed to the engine would otherwise belong to
        // JavaScript, and the garbage collector could delete the factory or the parent on the
        // stack. This has to be set before newQObject() wraps them.
        QQmlEngine::setObjectOwnership(factory, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(&parent, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("factory"), engine.newQObject(factory));
        engine.globalObject().setProperty(QStringLiteral("holder"), engine.newQObject(&parent));
        const QJSValue made = engine.evaluate(QStringLiteral("factory.groupJobloomList(holder, [7, 8, 9])"));
        QVERIFY2(!made.isError(), qPrintable(made.toString()));
        // The script gets the wrapper, so the worker is one step further, behind data().
        auto *wrapper = qobject_cast<QmlSharedObject *>(made.toQObject());
        QVERIFY(wrapper);
        auto *worker = qobject_cast<GroupWorker *>(wrapper->data());
        QVERIFY(worker);
        QCOMPARE(worker->group(), (QList<ZVKObject::UUID>{7, 8, 9}));
    }

    // Every device gets the job, one after another in list order, and has its
    // entry; the group job's result is the model.
    void labelsOnEveryDevice()
    {
        Site site(kFive);
        // Deliberately not the creation order: 3, 0, 4, 1, 2 can match handled() only if the
        // sequence follows the list and not the node or uuid order.
        const QList<ZVKObject::UUID> group = {site.uuid(3), site.uuid(0), site.uuid(4), site.uuid(1), site.uuid(2)};
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(group);
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Hall"));
        runGroup(*worker, *job);

        // Equality also rules out overlap, since a device that answered again after another had
        // started would appear twice.
        QCOMPARE(site.handled(), group);
        GroupTask *task = groupTask(*job);
        GroupTaskResultModel *model = task->result();
        // The job's result carries a pointer to the task's own model, not a copy of the entries.
        QCOMPARE(job->result().value<GroupTaskResultModel *>(), model);
        QCOMPARE(task->group(), group);
        QCOMPARE(model->count(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(site.device(i)->label(), QByteArrayLiteral("Hall"));
            QVERIFY(model->contains(site.uuid(i)));
            QCOMPARE(model->state(site.uuid(i)), Job::Finished);
            QCOMPARE(model->error(site.uuid(i)), Job::NoError);
            QCOMPARE(model->errorString(site.uuid(i)), QString());
        }
        QCOMPARE(task->state(), Job::Finished);

        QObject target;
        // fetch() writes the entry onto the target as properties. State 3 is Job::Finished, and
        // the result stays invalid because setting a label returns no value.
        model->fetch(site.uuid(0), &target);
        QCOMPARE(target.property("state").toInt(), 3);
        QCOMPARE(target.property("error").toInt(), 0);
        QCOMPARE(target.property("errorString").toString(), QString());
        QVERIFY(!target.property("result").isValid());
    }

    // The group's priority, name and parameters travel with the copy.
    void innerJobCopiesTheGroupJob()
    {
        Site site({ZVKObject::DtsStd});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Copy"));
        job->setObjectName(QStringLiteral("labels"));
        // A name the label task has no use for, to show that the copy takes over arbitrary
        // properties and not just the known parameters.
        job->setProperty(QStringLiteral("extra"), 42);
        runGroup(*worker, *job, 7);
        GroupTask *task = groupTask(*job);
        // The priority given to enqueue() has to arrive in three places: the task, the jobPriority
        // property of the group job and the same property of the inner copy.
        QCOMPARE(task->priority(), 7u);
        QCOMPARE(job->property("jobPriority").toUInt(), 7u);
        const QmlJob &inner = task->innerJob();
        QCOMPARE(inner.name(), QStringLiteral("SetLabelJob"));
        QCOMPARE(inner.objectName(), QStringLiteral("labels"));
        QCOMPARE(inner.property(QStringLiteral("label")).toString(), QStringLiteral("Copy"));
        QCOMPARE(inner.property(QStringLiteral("extra")).toInt(), 42);
        QCOMPARE(inner.property(QStringLiteral("jobPriority")).toUInt(), 7u);
        QVERIFY(!task->abortOnError());
    }

    void abortOnError_data()
    {
        // A QVariant column, because an invalid value stands for a job without the property and a
        // text has to be accepted like a bool.
        QTest::addColumn<QVariant>("abortOnError");
        QTest::addColumn<int>("entries");
        // Two entries are the first device, which succeeds, and the second, whose failure stops
        // the sequence but is still recorded.
        QTest::newRow("true: stops after the failing device") << QVariant(true) << 2;
        QTest::newRow("false: every device runs") << QVariant(false) << 5;
        QTest::newRow("absent: every device runs") << QVariant() << 5;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << 2;
    }

    // The second of five devices does not answer.
    void abortOnError()
    {
        QFETCH(QVariant, abortOnError);
        QFETCH(int, entries);
        Site site(kFive, {1});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Stop"));
        // The property is left off altogether for the invalid value, so that row tests a missing
        // property and not one set to an empty value.
        if (abortOnError.isValid())
            job->setProperty(QStringLiteral("abortOnError"), abortOnError);
        runGroup(*worker, *job);

        GroupTaskResultModel *model = groupTask(*job)->result();
        QCOMPARE(groupTask(*job)->state(), Job::Finished);
        QCOMPARE(model->count(), entries);
        QCOMPARE(model->error(site.uuid(0)), Job::NoError);
        QCOMPARE(model->error(site.uuid(1)), Job::FailedError);
        QCOMPARE(model->errorString(site.uuid(1)), QStringLiteral("Timeout error"));
        QCOMPARE(model->state(site.uuid(1)), Job::Finished);
        // With 2 entries the devices 2 to 4 must have neither an entry nor the label; with 5 they
        // must have both. Comparing with entries == 5 covers the two outcomes in one loop.
        for (int i = 2; i < 5; ++i) {
            QCOMPARE(model->contains(site.uuid(i)), entries == 5);
            QCOMPARE(site.device(i)->label() == QByteArrayLiteral("Stop"), entries == 5);
        }
    }

    void silentBus_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<QList<int>>("silent");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tried");
        const QString ok = QStringLiteral("Hall");
        // Devices 0 to 4 time out, which reaches the limit, so 5, 6 and 7 are not tried although
        // they are silent too.
        QTest::newRow("nobody answers: stops after five") << 8 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << ok << 5;
        // Device 4 answers after four silent ones and the count starts again; the two silent ones
        // after it are too few to stop, so all seven are tried.
        QTest::newRow("one answers among the silent") << 7 << QList<int>{0, 1, 2, 3, 5, 6} << ok << 7;
        // A job refused before anything is sent says nothing about the bus.
        QTest::newRow("nothing sent") << 7 << QList<int>{0, 1, 2, 3, 4, 5, 6} << QStringLiteral("a label far too long")
                                      << 7;
    }

    // A bus that answers nobody ends the sequence early; the devices left say
    // they were not tried and why, the tried ones keep their own error.
    void silentBus()
    {
        QFETCH(int, devices);
        QFETCH(QList<int>, silent);
        QFETCH(QString, label);
        QFETCH(int, tried);
        QList<ZVKObject::Type> types;
        for (int i = 0; i < devices; ++i)
            types << ZVKObject::Corvo40;
        Site site(types, silent);
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, label);
        // Announced only for the row that stops early, because QtTest fails a test whose expected
        // message never comes.
        if (tried < devices)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stopping early")));
        runGroup(*worker, *job);
        GroupTaskResultModel *model = groupTask(*job)->result();
        // Unlike abortOnError, which leaves the remaining devices without an entry, an early stop
        // gives all of them one.
        QCOMPARE(model->count(), devices);
        // The text follows the constant, but the 5 and the device counts in the data rows are
        // written out and must be changed along with it.
        const QString notTried = QStringLiteral("Not tried: the bus answered none of the last %1 devices")
                                     .arg(GroupTask::SilentDevices);
        QCOMPARE(groupTask(*job)->stopReason().isEmpty(), tried == devices);
        for (int i = 0; i < devices; ++i) {
            // Untried devices count as failed as well. In the row with the long label nobody is
            // expected to succeed, whoever is silent.
            QCOMPARE(model->error(site.uuid(i)), silent.contains(i) || label != QLatin1String("Hall")
                                                     ? Job::FailedError
                                                     : Job::NoError);
            // In the first row this text belongs to i = 5, 6 and 7 only. Where tried equals the
            // device count i never reaches it, so no entry may carry the text.
            QCOMPARE(model->errorString(site.uuid(i)) == notTried, i >= tried);
        }
    }

    // A uuid without device: its entry says so and the next device runs.
    void missingDevice()
    {
        Site site({ZVKObject::Corvo40, ZVKObject::DtsStd});
        // Must be a uuid that no registry object has, or the lookup of its worker would succeed.
        const ZVKObject::UUID missing = 99999;
        QSharedPointer<GroupWorker> worker =
            GroupFactory::instance()->groupWorker({site.uuid(0), missing, site.uuid(1)});
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Next"));
        // Set to show that a missing device doesn't count as the kind of error that aborts: the
        // third entry has to run all the same.
        job->setProperty(QStringLiteral("abortOnError"), true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown worker")));
        runGroup(*worker, *job);

        GroupTaskResultModel *model = groupTask(*job)->result();
        QCOMPARE(model->count(), 3);
        QCOMPARE(model->error(missing), Job::FailedError);
        QCOMPARE(model->state(missing), Job::Finished);
        QCOMPARE(model->errorString(missing), QStringLiteral("Internal error(failed to find worker)"));
        QCOMPARE(model->error(site.uuid(1)), Job::NoError);
        QCOMPARE(site.device(1)->label(), QByteArrayLiteral("Next"));
    }

    // A device whose class has no task for the job is recorded and passed by,
    // even with abortOnError.
    void deviceWithoutTask()
    {
        // The Pendant has an object but no simulated device. The error expected below is about the
        // absent task and not a timeout, so the job is turned down without waiting for an answer.
        Site site({ZVKObject::Pendant, ZVKObject::DtsStd});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Past"));
        job->setProperty(QStringLiteral("abortOnError"), true);
        runGroup(*worker, *job);

        GroupTaskResultModel *model = groupTask(*job)->result();
        QCOMPARE(model->error(site.uuid(0)), Job::FailedError);
        QCOMPARE(model->errorString(site.uuid(0)), QStringLiteral("Internal error(Job has no Task)"));
        QCOMPARE(model->error(site.uuid(1)), Job::NoError);
        QCOMPARE(site.device(1)->label(), QByteArrayLiteral("Past"));
    }

    void emptyGroup()
    {
        // An empty list still yields a worker, and its job has to end by itself with NoError
        // although no device will ever report back.
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker({});
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("None"));
        runGroup(*worker, *job);
        QCOMPARE(groupTask(*job)->state(), Job::Finished);
        QCOMPARE(groupTask(*job)->result()->count(), 0);
    }

    // Aborting the group job stops the device in hand and starts no other.
    void abortGroupJob()
    {
        // The first device is silent, so its task is still waiting for an answer when the abort
        // arrives.
        Site site({ZVKObject::DtsStd, ZVKObject::Corvo40, ZVKObject::Merlin45}, {0});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Never"));
        // Aborted from the event loop as soon as the first device runs.
        connect(job, &Job::stateChanged, this, [this, job, &site](Job::State state) {
            // The task is dereferenced below, so it must exist by the time Prepared is announced.
            // Connecting here is early enough to see the first device start.
            if (state != Job::Prepared)
                return;
            connect(groupTask(*job)->result(), &GroupTaskResultModel::resultChanged, this,
                    [job, &site](ZVKObject::UUID uuid) {
                        // Queued, so that abort() runs after the model has finished announcing the
                        // change and not from within its signal.
                        if (uuid == site.uuid(0) && groupTask(*job)->result()->state(uuid) == Job::Running)
                            QMetaObject::invokeMethod(job, "abort", Qt::QueuedConnection);
                    });
        });
        // Enqueued by hand, as runGroup() would insist on NoError.
        QVERIFY(worker->enqueue(job));
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), Job::Finished, kFinishMs);
        GroupTask *task = groupTask(*job);
        // The abort shows in two ways: the group job ends with AbortedError, while the entry of
        // the interrupted device has FailedError and the text below.
        QCOMPARE(job->error(), Job::AbortedError);
        QCOMPARE(task->innerJob().state(), Job::Finished);
        QCOMPARE(task->result()->state(site.uuid(0)), Job::Finished);
        QCOMPARE(task->result()->error(site.uuid(0)), Job::FailedError);
        QCOMPARE(task->result()->errorString(site.uuid(0)), QStringLiteral("Task aborted"));
        // Gives a wrongly queued start of the next device the chance to run before the count is
        // checked.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(task->result()->count(), 1);
        QVERIFY(site.device(1)->label() != QByteArrayLiteral("Never"));
    }

    // One device's result as QML sees it, following the model as the device
    // runs: prepared, running, finished.
    void qmlResultFollowsTheModel()
    {
        Site site({ZVKObject::Corvo40});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Seen"));

        QmlGroupTaskResult view;
        // The uuid of a view that has not been given one.
        QCOMPARE(view.nodeUuid(), 0xFFFFFFFFu);
        QSignalSpy uuidChanged(&view, &QmlGroupTaskResult::uuidChanged);
        QSignalSpy states(&view, &QmlGroupTaskResult::stateChanged);
        QSignalSpy validity(&view, &QmlGroupTaskResult::isValidChanged);
        // Set twice on purpose: the same uuid again must not emit uuidChanged.
        view.setNodeUuid(site.uuid(0));
        view.setNodeUuid(site.uuid(0));
        QCOMPARE(uuidChanged.size(), 1);

        // The model comes with the task, so it can't be set before the job is prepared. Joining
        // any later could miss the first states compared below.
        connect(job, &Job::stateChanged, this, [job, &view](Job::State state) {
            if (state == Job::Prepared)
                view.setModel(groupTask(*job)->result());
        });
        QSignalSpy modelChanged(&view, &QmlGroupTaskResult::modelChanged);
        runGroup(*worker, *job);
        QCOMPARE(modelChanged.size(), 1);
        QVERIFY(view.isValid());
        // The view becomes valid once, when the entry appears; the state changes after that must
        // not announce it again.
        QCOMPARE(validity.size(), 1);
        QCOMPARE(view.state(), Job::Finished);
        QCOMPARE(view.error(), Job::NoError);
        QCOMPARE(view.errorString(), QString());
        QList<int> seen;
        for (const QList<QVariant> &args : states)
            seen << args.at(0).toInt();
        // Prepared, running and finished arrive in this order with no repeats, which a plain check
        // of the final state would not show.
        QCOMPARE(seen, (QList<int>{1, 2, 3}));

        // Another device of the same model: no entry, so cleared.
        view.setNodeUuid(site.uuid(0) + 1000);
        QVERIFY(!view.isValid());
        // The values of the device shown before must not linger, so the state falls back from
        // Finished to Unbound.
        QCOMPARE(view.state(), Job::Unbound);
        QCOMPARE(view.error(), Job::NoError);
    }

    // Without entry the view reads error 0 while fetch says 1.
    void missingEntry()
    {
        Site site({ZVKObject::DtsStd});
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(site.uuids());
        QObject holder;
        QmlJob *job = labelJob(&holder, QStringLiteral("Only"));
        runGroup(*worker, *job);
        GroupTaskResultModel *model = groupTask(*job)->result();

        // The model has a single entry, so the next uuid is sure to have none.
        const ZVKObject::UUID absent = site.uuid(0) + 1;
        QmlGroupTaskResult view;
        view.setModel(model);
        view.setNodeUuid(absent);
        QVERIFY(!view.isValid());
        QCOMPARE(view.error(), Job::NoError);
        QCOMPARE(view.state(), Job::Unbound);
        QVERIFY(!view.result().isValid());

        QObject target;
        // A leftover from an earlier fetch. It has to be removed, or the target would show one
        // device's result under another's uuid.
        target.setProperty("result", 5);
        model->fetch(absent, &target);
        QCOMPARE(target.property("error").toInt(), 1);
        QCOMPARE(target.property("state").toInt(), 0);
        QCOMPARE(target.property("errorString").toString(), QString());
        QVERIFY(!target.property("result").isValid());
        // The same gap reads differently by route: UnknownError from the model, 1 from fetch() and
        // NoError from the view.
        QCOMPARE(model->error(absent), Job::UnknownError);

        // A null target ends in a warning only. The plain string has to match the whole message,
        // so the wording is part of the test.
        QTest::ignoreMessage(QtWarningMsg, "[GroupTaskResult]: trying to update a null object");
        model->fetch(site.uuid(0), nullptr);

        // A view that leaves the model no longer follows it.
        QmlGroupTaskResult other;
        // The uuid is set ahead of the model here, the reverse of the view above; the order must
        // not matter.
        other.setNodeUuid(site.uuid(0));
        other.setModel(model);
        QVERIFY(other.isValid());
        other.setModel(nullptr);
        QVERIFY(!other.isValid());
    }

    void nullArguments()
    {
        QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker({1});
        QVERIFY(!worker->enqueue(static_cast<Job *>(nullptr)));
        QVERIFY(!worker->dequeue(static_cast<Job *>(nullptr)));
        // There is no return value to check: the call just has to come back without touching the
        // null job.
        worker->run(static_cast<Job *>(nullptr));
        QTest::ignoreMessage(QtWarningMsg,
                             "[GroupFactory]: internal error failed to remove deleted group worker");
        // A pointer the factory has no entry for is reported and otherwise ignored.
        GroupFactory::instance()->forgetWorker(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestGroupExecution)
#include "tst_groupexecution.moc"
