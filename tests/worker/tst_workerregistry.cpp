// The registry of job kinds and task constructors: registrations made by static
// objects, lookup under the most derived class, and the rules for replacing and
// withdrawing registrations.

#include "testtasks.h"

#include "staticreg.h"

#include "job.h"
#include "worker.h"
#include "workerregistry.h"

#include <QtTest>

// Evaluated while this program's static objects are made, before main(): the
// registrations of the libraries it links are in place by then.
static const bool staticTaskSeenBeforeMain =
    WorkerRegistry::instance()
    && WorkerRegistry::instance()->containsTask(QStringLiteral("StaticRegThing"), QStringLiteral("StaticRegJob"));
// Stored before main(), so nothing the tests register later can influence the value;
// staticRegistrations() checks it.
static const bool staticJobSeenBeforeMain =
    WorkerRegistry::instance() && WorkerRegistry::instance()->jobInfo(QStringLiteral("StaticRegJob")).isValid();

// A constructor that names the task after the worker name it was registered under.
static FnCtor *taggedCtor(const QString &tag, int *deleted = nullptr)
{
    // The tag is captured by value, because the constructor stays in the registry long after this
    // call. `deleted`, if given, is counted up when the constructor is destroyed, which lets tests
    // see who deletes it and when.
    return new FnCtor([tag](Worker &, const Job &job) {
        auto *task = new ScriptTask(job, ScriptTask::SucceedAtOnce);
        task->setObjectName(tag);
        return task;
    }, deleted);
}

// All tests work on the one registry of the process, and some registrations stay behind. Each test
// therefore uses names of its own or compares counts with a value taken at its start. Test
// functions run in the order of their declaration, and jobNamesOfAWorker() depends on it: it
// expects the ChainJob that mostDerivedClassDecides() registers.
class tst_WorkerRegistry : public QObject
{
    Q_OBJECT

private:
    WorkerRegistry *registry = nullptr;

    // The tag of the task a worker on `object` makes for `jobName`, or "none".
    static QString taskTagFor(QObject *object, const QString &jobName)
    {
        ObjectWorker worker(object);
        NamedJob job(jobName);
        // prepare() looks the constructor up by the class of the object, so this exercises the
        // whole lookup. It fails both when nothing is registered and when the constructor yields
        // null, and "none" stands for either.
        if (!worker.prepare(job))
            return QStringLiteral("none");
        return job.task()->objectName();
    }

private Q_SLOTS:
    // QtTest runs this before the other tests. It also checks that instance() keeps returning the
    // same object.
    void initTestCase()
    {
        registry = WorkerRegistry::instance();
        QVERIFY(registry);
        QCOMPARE(WorkerRegistry::instance(), registry);
    }

    void staticRegistrations()
    {
        QVERIFY(staticTaskSeenBeforeMain);
        QVERIFY(staticJobSeenBeforeMain);
        QVERIFY(registry->jobNames().contains(QStringLiteral("StaticRegJob")));
        const JobInfo info = registry->jobInfo(QStringLiteral("StaticRegJob"));
        QCOMPARE(info.name(), QStringLiteral("StaticRegJob"));
        QCOMPARE(info.className(), QStringLiteral("StaticRegJob"));
        QCOMPARE(info.description(), QStringLiteral("registered when its library loads"));
        // Compared by address: the info refers to the meta-object of the class itself.
        QCOMPARE(info.metaObject(), &StaticRegJob::staticMetaObject);
        QVERIFY(registry->containsWorker(QStringLiteral("StaticRegThing")));
        QCOMPARE(registry->taskNames(QStringLiteral("StaticRegThing")), QStringList{"StaticRegJob"});

        // A job of the registered class runs the registered task on its worker.
        StaticRegThing thing;
        thing.setObjectName(QStringLiteral("thing-1"));
        ObjectWorker worker(&thing);
        StaticRegJob job;
        QCOMPARE(job.name(), QStringLiteral("StaticRegJob"));
        QVERIFY(worker.enqueue(job));
        QTRY_COMPARE(job.state(), Job::Finished);
        QCOMPARE(job.error(), Job::NoError);
        // The task returns the name of the object it was given, so this shows that the registered
        // constructor received this very worker.
        QCOMPARE(job.result().toString(), QStringLiteral("thing-1"));
        // The library counts from the moment it loads, so exactly 1 also means that no other test
        // has made such a task so far.
        QCOMPARE(staticRegTasksMade(), 1);
    }

    void mostDerivedClassDecides_data()
    {
        QTest::addColumn<QString>("objectClass");
        QTest::addColumn<QString>("expectedTag");
        QTest::newRow("base") << "BaseThing" << "BaseThing";
        // MidThing has no ChainJob of its own, so the search moves up to BaseThing. LeafThing is
        // registered itself and wins over the base, and OtherThing is outside the chain and finds
        // nothing.
        QTest::newRow("middle-inherits-base") << "MidThing" << "BaseThing";
        QTest::newRow("leaf-has-its-own") << "LeafThing" << "LeafThing";
        QTest::newRow("unrelated") << "OtherThing" << "none";
    }

    void mostDerivedClassDecides()
    {
        QFETCH(QString, objectClass);
        QFETCH(QString, expectedTag);
        const QString jobName = QStringLiteral("ChainJob");
        // The function runs once per data row, but the registrations outlast a row. Registering
        // again would be refused and would leave the new constructors without an owner.
        if (!registry->containsTask(QStringLiteral("BaseThing"), jobName)) {
            QVERIFY(registry->registerTask(QStringLiteral("BaseThing"), jobName, taggedCtor("BaseThing")));
            QVERIFY(registry->registerTask(QStringLiteral("LeafThing"), jobName, taggedCtor("LeafThing")));
        }
        std::unique_ptr<QObject> object;
        if (objectClass == QLatin1String("BaseThing"))
            object.reset(new BaseThing);
        else if (objectClass == QLatin1String("MidThing"))
            object.reset(new MidThing);
        else if (objectClass == QLatin1String("LeafThing"))
            object.reset(new LeafThing);
        else
            object.reset(new OtherThing);
        QCOMPARE(taskTagFor(object.get(), jobName), expectedTag);
    }

    // A subclass's constructor that yields nothing does not fall back to the
    // base class's task: the specialised registration decides alone.
    void noFallBackToTheBaseClass()
    {
        const QString jobName = QStringLiteral("NoFallBackJob");
        QVERIFY(registry->registerTask(QStringLiteral("BaseThing"), jobName, taggedCtor("BaseThing")));
        // LeafThing has no registration for this job, so its lookup stops at MidThing, whose
        // constructor returns null. The result must be "none" although BaseThing has a working
        // one.
        QVERIFY(registry->registerTask(QStringLiteral("MidThing"), jobName,
                                       new FnCtor([](Worker &, const Job &) { return nullptr; })));
        LeafThing leaf;
        QCOMPARE(taskTagFor(&leaf, jobName), QStringLiteral("none"));
        // The base registration itself still works; it is just not consulted for a class below
        // MidThing.
        BaseThing base;
        QCOMPARE(taskTagFor(&base, jobName), QStringLiteral("BaseThing"));
    }

    // A worker lists the jobs of its own class first and those of its base classes after them,
    // each name once. The tags are all "x" because no task is made here.
    void jobNamesOfAWorker()
    {
        QVERIFY(registry->registerTask(QStringLiteral("LeafThing"), QStringLiteral("NamesJobA"), taggedCtor("x")));
        QVERIFY(registry->registerTask(QStringLiteral("MidThing"), QStringLiteral("NamesJobB"), taggedCtor("x")));
        QVERIFY(registry->registerTask(QStringLiteral("MidThing"), QStringLiteral("NamesJobA"), taggedCtor("x")));
        LeafThing leaf;
        ObjectWorker worker(&leaf);
        QCOMPARE(worker.name(), QStringLiteral("LeafThing"));
        const QStringList names = worker.jobNames();
        // NamesJobA is registered for LeafThing and for MidThing, but must appear a single time,
        // at the place of the most derived class.
        QCOMPARE(names.count(QStringLiteral("NamesJobA")), 1);
        QVERIFY(names.indexOf(QStringLiteral("NamesJobA")) < names.indexOf(QStringLiteral("NamesJobB")));
        // Left in the registry by mostDerivedClassDecides(), so this test has to come after it.
        QVERIFY(names.contains(QStringLiteral("ChainJob")));
        MidThing mid;
        ObjectWorker midWorker(&mid);
        QVERIFY(midWorker.jobNames().contains(QStringLiteral("NamesJobB")));
        // A worker without an object has no class to search, so it does not list the jobs of
        // MidThing.
        QVERIFY(!ObjectWorker(nullptr).jobNames().contains(QStringLiteral("NamesJobB")));
    }

    // Follows three constructors through registration, refusal and replacement. The counters show
    // who owns each one: an accepted constructor is deleted by the registry, a refused one stays
    // with the caller.
    void overrideRules()
    {
        const QString worker = QStringLiteral("OverrideThing"), job = QStringLiteral("OverrideJob");
        int firstDeleted = 0, secondDeleted = 0, thirdDeleted = 0;
        FnCtor *first = taggedCtor("first", &firstDeleted);
        FnCtor *second = taggedCtor("second", &secondDeleted);
        FnCtor *third = taggedCtor("third", &thirdDeleted);
        OtherThing object;
        ObjectWorker objectWorker(&object);
        NamedJob theJob(job);
        auto made = [&] {
            // Asks the registry by worker name and not by class, so "OverrideThing" need not be a
            // real class. The task is not bound to a job, so the unique_ptr has to delete it.
            std::unique_ptr<Task> task(registry->createTask(objectWorker, worker, theJob));
            return task ? task->objectName() : QStringLiteral("none");
        };

        QVERIFY(registry->registerTask(worker, job, first));
        QVERIFY2(registry->registerTask(worker, job, first), "the same constructor again is no conflict");
        // Refused without override: the registration stays and the caller keeps its constructor.
        QVERIFY(!registry->registerTask(worker, job, second));
        QVERIFY(!registry->registerTask(worker, job, second, false));
        QCOMPARE(secondDeleted, 0);
        QCOMPARE(made(), QStringLiteral("first"));
        QVERIFY(registry->containsTask(worker, job, first));
        QVERIFY(!registry->containsTask(worker, job, second));

        // With override the new one replaces it, and the old one goes.
        QVERIFY(registry->registerTask(worker, job, third, true));
        // The registry deleted `first` on replacement, so that pointer must not be used from here
        // on.
        QCOMPARE(firstDeleted, 1);
        QCOMPARE(made(), QStringLiteral("third"));
        QCOMPARE(registry->taskNames(worker), QStringList{job});
        QCOMPARE(thirdDeleted, 0);
        // Refused twice above, so it is still the caller's to delete.
        delete second;
        QCOMPARE(secondDeleted, 1);
        // The registry owns the constructor that counts into this function's
        // frame: it goes while the counter still exists.
        QVERIFY(registry->unregisterTask(worker, job, third));
        QCOMPARE(thirdDeleted, 1);

        // A null constructor is refused even with override on, so it cannot serve to remove a
        // registration.
        QVERIFY(!registry->registerTask(worker, job, nullptr, true));
        FnCtor *spare = taggedCtor("spare");
        // Both names are required. After the two refusals the spare constructor still belongs to
        // this function, which deletes it below.
        QVERIFY(!registry->registerTask(QString(), job, spare));
        QVERIFY(!registry->registerTask(worker, QString(), spare));
        delete spare;
    }

    // Both constructors count into the same variable, so it goes to 1 and then to 2 as the
    // registry deletes them.
    void unregisterRules()
    {
        const QString worker = QStringLiteral("UnregisterThing");
        int deleted = 0;
        FnCtor *a = taggedCtor("a", &deleted);
        FnCtor *b = taggedCtor("b", &deleted);
        QVERIFY(registry->registerTask(worker, QStringLiteral("JobA"), a));
        QVERIFY(registry->registerTask(worker, QStringLiteral("JobB"), b));
        QCOMPARE(registry->taskNames(worker), (QStringList{"JobA", "JobB"}));

        QVERIFY2(!registry->unregisterTask(worker, QStringLiteral("JobA"), b), "only the registered constructor is removed");
        QVERIFY(registry->containsTask(worker, QStringLiteral("JobA")));
        QVERIFY(registry->unregisterTask(worker, QStringLiteral("JobA"), a));
        QCOMPARE(deleted, 1);
        QVERIFY(!registry->containsTask(worker, QStringLiteral("JobA")));
        // Without a constructor argument whatever is registered would be removed; JobA is gone
        // already, so the call reports false. The next line removes JobB in the same way.
        QVERIFY(!registry->unregisterTask(worker, QStringLiteral("JobA")));
        QVERIFY(registry->unregisterTask(worker, QStringLiteral("JobB")));
        QCOMPARE(deleted, 2);
        QVERIFY(registry->taskNames(worker).isEmpty());
        QVERIFY2(registry->containsWorker(worker), "a worker name stays known");
        QVERIFY(!registry->unregisterTask(QStringLiteral("NoSuchThing"), QStringLiteral("JobB")));
    }

    // A worker name can be registered once and must not be empty. Registering a task for an
    // unknown worker adds the name too, which is why the count grows by two.
    void workers()
    {
        const int before = registry->workerCount();
        QVERIFY(registry->registerWorker(QStringLiteral("WorkersThing1")));
        QVERIFY(!registry->registerWorker(QStringLiteral("WorkersThing1")));
        QVERIFY(!registry->registerWorker(QString()));
        QVERIFY(registry->registerTask(QStringLiteral("WorkersThing2"), QStringLiteral("J"), taggedCtor("x")));
        QVERIFY(registry->containsWorker(QStringLiteral("WorkersThing2")));
        QCOMPARE(registry->workerCount(), before + 2);
        // Names are kept in the order of registration, so skipping the first `before` entries
        // leaves just the two added here.
        QCOMPARE(registry->workerNames().mid(before), (QStringList{"WorkersThing1", "WorkersThing2"}));
        QVERIFY(!registry->containsWorker(QStringLiteral("WorkersThing3")));
    }

    // Job kinds are registered under a name together with a meta-object. A second class under a
    // taken name is refused, and the description still comes from the first.
    void jobs()
    {
        const int before = registry->jobCount();
        QVERIFY(registry->registerJob(QStringLiteral("DescribedJob"), DescribedJob::staticMetaObject));
        QVERIFY2(!registry->registerJob(QStringLiteral("DescribedJob"), OtherJob::staticMetaObject),
                 "the first registration of a name stays");
        QCOMPARE(registry->jobInfo(QStringLiteral("DescribedJob")).description(),
                 QStringLiteral("a job that is described"));
        QCOMPARE(registry->jobCount(), before + 1);
        QCOMPARE(registry->jobNames().last(), QStringLiteral("DescribedJob"));

        // An unknown name gives an invalid JobInfo with an empty name, so callers have to test
        // isValid().
        QVERIFY(!registry->jobInfo(QStringLiteral("NoSuchJob")).isValid());
        QVERIFY(registry->jobInfo(QStringLiteral("NoSuchJob")).name().isEmpty());
        QVERIFY(registry->registerJob(QStringLiteral("OtherJob"), OtherJob::staticMetaObject));
        QVERIFY(registry->jobInfo(QStringLiteral("OtherJob")).description().isEmpty());
        // The meta-object has to match the registered one, so a registration cannot be withdrawn
        // on behalf of another class.
        QVERIFY(!registry->unregisterJob(QStringLiteral("OtherJob"), DescribedJob::staticMetaObject));
        QVERIFY(registry->unregisterJob(QStringLiteral("OtherJob"), OtherJob::staticMetaObject));
        QVERIFY(!registry->jobInfo(QStringLiteral("OtherJob")).isValid());

        // A copy is the same value.
        const JobInfo info = registry->jobInfo(QStringLiteral("DescribedJob"));
        const JobInfo copy = info;
        QCOMPARE(copy, info);
        QVERIFY(copy != JobInfo());
    }

    // Covers the objects that register in their constructor and withdraw in their destructor. The
    // shared counter follows each task constructor: 1 for the refused one, 2 for the accepted one
    // at the end of its scope, 3 for the replaced one and 4 for its successor.
    void registrationObjects()
    {
        const QString worker = QStringLiteral("RegistrationThing"), job = QStringLiteral("RegistrationJob");
        int deleted = 0;
        {
            WorkerRegistration accepted(worker, job, taggedCtor("accepted", &deleted));
            QVERIFY(accepted.isRegistered());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("registered already"));
            WorkerRegistration refused(worker, job, taggedCtor("refused", &deleted));
            QVERIFY(!refused.isRegistered());
            // The refused constructor is already deleted here, while its registration object still
            // exists. This differs from registerTask(), which leaves a refused constructor to the
            // caller.
            QCOMPARE(deleted, 1);
            OtherThing object;
            ObjectWorker w(&object);
            NamedJob j(job);
            std::unique_ptr<Task> task(registry->createTask(w, worker, j));
            QCOMPARE(task->objectName(), QStringLiteral("accepted"));
        }
        // Leaving the scope destroys `refused` before `accepted`; together they add one deletion,
        // that of the accepted constructor.
        QCOMPARE(deleted, 2);
        QVERIFY2(!registry->containsTask(worker, job), "a registration object withdraws its registration");

        // Replaced by someone else, the registration object leaves the newer one alone.
        FnCtor *newer = taggedCtor("newer", &deleted);
        {
            WorkerRegistration old(worker, job, taggedCtor("old", &deleted));
            // The replacement deletes the old constructor at once, so the registration object has
            // nothing left to withdraw when its scope ends.
            QVERIFY(registry->registerTask(worker, job, newer, true));
        }
        QCOMPARE(deleted, 3);
        QVERIFY(registry->containsTask(worker, job, newer));
        // Nobody else withdraws this one, and it counts into a local variable, so it has to go
        // before the function returns.
        QVERIFY(registry->unregisterTask(worker, job, newer));
        QCOMPARE(deleted, 4);

        {
            JobRegistration first(QStringLiteral("RegistrationJobKind"), DescribedJob::staticMetaObject);
            QVERIFY(first.isRegistered());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("registered already"));
            JobRegistration second(QStringLiteral("RegistrationJobKind"), OtherJob::staticMetaObject);
            QVERIFY(!second.isRegistered());
        }
        // After the scope the name is free again: the accepted object withdrew its registration,
        // and the refused one had none.
        QVERIFY(!registry->jobInfo(QStringLiteral("RegistrationJobKind")).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_WorkerRegistry)
#include "tst_workerregistry.moc"
