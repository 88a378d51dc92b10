// The programs a test starts end with it, also when it crashes or is killed
// before its fixtures could stop them: this program, run again as a child in
// a role, starts socat (a SocatPair) or a long-running program (a
// ChildProcess), prints that process's id and dies without any cleanup.

#include "childprocess.h"
#include "socatpair.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
const char *const RoleEnv = "CALVIO_CHILDPROCESS_ROLE";

// Whether `pid` is gone: no such process, or one that has ended and waits to
// be reaped by whoever inherited it.
bool gone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

// The child's part: start what the role says, tell its pid, then die as told.
int playRole(const QByteArray &role)
{
    SocatPair pair;
    ChildProcess program;
    qint64 pid = 0;
    if (role.startsWith("socat")) {
        if (!pair.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
            return 2;
        }
        pid = pair.processId();
    } else {
        program.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!program.waitForStarted(10000))
            return 2;
        pid = program.processId();
    }
    std::printf("%lld\n", pid);
    std::fflush(stdout);
    if (role.endsWith("abort")) {
        // Once the test has seen the process alive.
        std::getchar();
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    // Killed by the test once it has read the pid.
    for (;;)
        ::pause();
}
} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsWithItsTest_data()
    {
        QTest::addColumn<QByteArray>("role");
        QTest::newRow("socat, test aborts") << QByteArray("socat-abort");
        QTest::newRow("socat, test killed") << QByteArray("socat-kill");
        QTest::newRow("program, test aborts") << QByteArray("program-abort");
        QTest::newRow("program, test killed") << QByteArray("program-kill");
    }
    void endsWithItsTest()
    {
        QFETCH(QByteArray, role);
        if (role.startsWith("socat") && QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed (run scripts/install-deps)");
        QProcess test;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(RoleEnv), QString::fromLatin1(role));
        // Under the sanitizers an abort is theirs to report (and a report fails
        // the test); here it is only the way the child dies, so it must stay a
        // plain SIGABRT. Each runtime reads the common flags from every one of
        // the three, so the flag goes into each that is set.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            const QString key = QString::fromLatin1(name);
            if (env.contains(key))
                env.insert(key, env.value(key) + QStringLiteral(":handle_abort=0"));
        }
        test.setProcessEnvironment(env);
        test.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(test.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(test.canReadLine() || test.state() == QProcess::NotRunning, 30000);
        bool ok = false;
        const qint64 pid = test.readLine().trimmed().toLongLong(&ok);
        QVERIFY2(ok && pid > 0, test.readAllStandardError().constData());
        QVERIFY(!gone(pid));
        if (role.endsWith("kill"))
            ::kill(pid_t(test.processId()), SIGKILL);
        else
            QCOMPARE(test.write("go\n"), qint64(3));
        QVERIFY(test.waitForFinished(10000));
        QCOMPARE(test.exitStatus(), QProcess::CrashExit);
        const bool ended = QTest::qWaitFor([pid] { return gone(pid); }, 10000);
        if (!ended)
            ::kill(pid_t(pid), SIGKILL); // not left behind by this test either
        QVERIFY2(ended, qPrintable(QStringLiteral("process %1 outlived the test that started it").arg(pid)));
    }
};

int main(int argc, char **argv)
{
    const QByteArray role = qgetenv(RoleEnv);
    QCoreApplication app(argc, argv);
    if (!role.isEmpty())
        return playRole(role);
    TestChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_childprocess.moc"
