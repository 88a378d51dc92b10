// calvio monitor as a user runs it: beside calvio sim and calvio discover on a
// multicast group of the loopback interface, it sees every frame the discovery
// exchanges (as does the discovery's own --monitor), keeps them in its --db
// log, and ends on SIGINT with a summary. The log is then shown, filtered and
// exported; the pcapng file is read back by a small reader of the format
// written here from its description, independent of the writer. Bad logs and
// bad options fail with a reason and change nothing.

#include "calviorun.h"

#include <socatpair.h>

#include <QJsonArray>
#include <QSerialPort>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>

using CalvioRun::Result;

namespace {
// The simulator, the monitors and the discovery all meet on this group. Its address is spelled out
// again in the check of the "Monitoring" line, so the two have to change together.
const QString kUri = QStringLiteral("239.255.0.31:45031");

// Empty parts are dropped, so a blank at the end of the line does no harm. An argument with a
// blank inside cannot be written this way, which is why callers add or substitute real values
// after the split.
QStringList args(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One captured frame. The stamp stays in the units of the file's time resolution, and flags stay 0
// when the packet has no flags option, so a missing option shows up as a wrong direction.
struct Packet
{
    quint64 stamp = 0;
    quint32 flags = 0;
    QByteArray data;
};

// A pcapng reader from the format's description: little-endian sections only.
// False with the reason for anything it does not expect.
bool readPcapng(const QByteArray &file, quint16 &linkType, int &tsresol, QList<Packet> &packets, QString &why)
{
    // Offsets count from the start of the file, not of the block. The reads work at unaligned
    // places and give the same value on a host of either byte order.
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(file.constData() + at); };
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    int at = 0;
    int interfaces = 0;
    bool section = false;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            why = QStringLiteral("truncated block at %1").arg(at);
            return false;
        }
        const quint32 type = u32(at);
        const quint32 length = u32(at + 4);
        // The length covers the whole block and is repeated at its end, so a block with an empty
        // body takes 12 bytes: type, length, length. Refusing less than that also keeps the loop
        // moving, since a length of 0 would stay on the same block for good.
        if (length < 12 || length % 4 || at + int(length) > file.size() || u32(at + int(length) - 4) != length) {
            why = QStringLiteral("bad block length %1 at %2").arg(length).arg(at);
            return false;
        }
        // The body lies between the first length and its closing copy: a block of 28 bytes at 0
        // has its body from 8 up to, but not including, 24.
        const int body = at + 8;
        const int end = at + int(length) - 4;
        // Options from `from` to the block's end: code, length, value padded to 4.
        auto options = [&](int from, auto &&take) {
            // Fewer than 4 bytes left means no further option and counts as success, so a list
            // without an end marker, or no list at all, is accepted.
            while (from + 4 <= end) {
                const quint16 code = u16(from);
                const quint16 size = u16(from + 2);
                if (code == 0)
                    return true;
                // The size is the value's own, without padding. A value reaching into the closing
                // length makes the whole file unreadable for the caller.
                if (from + 4 + size > end)
                    return false;
                take(code, file.mid(from + 4, size));
                // Steps over the 4 bytes of code and size, then the value rounded up to 4: a value
                // of 1 byte moves on by 8, one of 4 bytes also by 8, one of 5 by 12.
                from += 4 + ((size + 3) & ~3);
            }
            return true;
        };
        if (type == 0x0A0D0D0A) {
            // The first number tells the byte order: read as little-endian, a big-endian section
            // gives another value and is refused here. The second is the major version of the
            // format.
            if (u32(body) != 0x1A2B3C4D || u16(body + 4) != 1) {
                why = QStringLiteral("bad section header");
                return false;
            }
            section = true;
        } else if (!section) {
            why = QStringLiteral("no section header first");
            return false;
        } else if (type == 1) {
            ++interfaces;
            // There is one result for the whole file, so with several interfaces the link type and
            // resolution of the last one are returned.
            linkType = u16(body);
            // Set before the options are walked, so that a resolution option can replace it.
            tsresol = 6; // the format's default: microseconds
            if (!options(body + 8, [&](quint16 code, const QByteArray &value) {
                    if (code == 9 && value.size() == 1)
                        tsresol = value.at(0);
                })) {
                why = QStringLiteral("bad interface options");
                return false;
            }
        } else if (type == 6) {
            // Interfaces are numbered from 0 in the order of their blocks: after one of them just
            // 0 passes, and a packet ahead of any interface fails.
            if (u32(body) >= quint32(interfaces)) {
                why = QStringLiteral("packet of an unknown interface");
                return false;
            }
            Packet packet;
            // The high half comes first in the file: halves 1 and 2 make 4294967298. It is widened
            // before the shift, as a 32-bit value cannot be shifted by 32.
            packet.stamp = (quint64(u32(body + 4)) << 32) | u32(body + 8);
            const quint32 captured = u32(body + 12);
            // The captured and the original length must agree: a packet cut short in the capture
            // could not be compared with the logged frame byte for byte.
            if (captured != u32(body + 16) || body + 20 + int(captured) > end) {
                why = QStringLiteral("bad packet lengths");
                return false;
            }
            packet.data = file.mid(body + 20, int(captured));
            // The options start after the data's padding: for a frame of 15 bytes the data takes
            // 16, so they begin 36 bytes into the body.
            if (!options(body + 20 + int((captured + 3) & ~3u), [&](quint16 code, const QByteArray &value) {
                    if (code == 2 && value.size() == 4)
                        packet.flags = qFromLittleEndian<quint32>(value.constData());
                })) {
                why = QStringLiteral("bad packet options");
                return false;
            }
            packets.append(packet);
        }
        // Blocks of a type not handled above are passed over here by their length, without an
        // error.
        at += int(length);
    }
    // False here means a file without a single block; any other block ahead of a section header
    // has already returned.
    return section;
}

// The frames of a log file: id -> raw, in id order.
QList<QByteArray> loggedFrames(const QString &file, bool *numbered = nullptr)
{
    // A log that cannot be opened or queried gives an empty list, so callers compare the size with
    // a count they know from elsewhere.
    QList<QByteArray> frames;
    const QString name = QStringLiteral("read-log");
    {
        // The inner scope makes the database handle and its query go away before removeDatabase(),
        // which otherwise warns that the connection is still in use. The connection has a name of
        // its own, which is free again after each call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            bool inOrder = true;
            if (query.exec(QStringLiteral("SELECT id, raw FROM ZVKListener ORDER BY id"))) {
                while (query.next()) {
                    // Row n has to carry id n: with ids 1, 3, 4 the second row compares 3 with 2,
                    // and the result stays false from there on.
                    inOrder = inOrder && query.value(0).toInt() == frames.size() + 1;
                    frames.append(query.value(1).toByteArray());
                }
            }
            // Written only when the file could be opened, so a caller starts its variable at false
            // to notice the failure.
            if (numbered)
                *numbered = inOrder;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return frames;
}

// Runs one statement on a connection of its own and tells whether both the opening and the
// statement worked. SQLite creates a file that does not exist yet, which the tests use to make a
// registry.
bool execOn(const QString &file, const QString &statement)
{
    const QString name = QStringLiteral("change-log");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A command that did not occur has no entry, and value() then gives 0, so callers can compare
// without asking first.
QMap<QString, int> commandCounts(const QList<QJsonObject> &frames)
{
    QMap<QString, int> counts;
    for (const QJsonObject &frame : frames)
        ++counts[frame.value(QStringLiteral("cmd")).toString()];
    return counts;
}
} // namespace

// The test functions run in the order they are declared and build on each other. The first one
// records a discovery into m_log and fills m_frames and m_hosted; showing, exporting, the bad
// inputs and the gap test then work on that recording. Run alone, showing and exporting stop at
// their check that m_frames is not empty. The serial test needs none of this. Each program under
// test is a separate process, judged by its output, its exit code and the files it leaves.
class TestCalvioMonitor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;
    // Kept without the closing summary, so that entry i belongs to the log row with id i + 1.
    QList<QJsonObject> m_frames; // what the monitor printed
    QSet<QString> m_hosted;      // node IDs calvio sim hosted

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("traffic.db"));
    }

    // The order of starting matters: the simulator has to host its devices and the monitor has to
    // be listening before the discovery sends its first frame. A frame sent earlier would be
    // missing from the monitor, and the counts could not agree.
    void followsAnotherProgramsTraffic()
    {
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), kUri, QStringLiteral("--random"),
                           QStringLiteral("4"), QStringLiteral("--json")}));
        const QJsonObject hosted = QJsonDocument::fromJson(sim.firstLine()).object();
        for (const QJsonValue &device : hosted.value(QStringLiteral("devices")).toArray())
            m_hosted.insert(device.toObject().value(QStringLiteral("nodeID")).toString());
        // As this is a set, a size of 4 also shows that the simulator gave its devices four
        // different node IDs.
        QCOMPARE(m_hosted.size(), 4);

        // Started by hand rather than with CalvioRun::run(), because it has to keep running while
        // the other programs do their work.
        ChildProcess monitor;
        monitor.setProgram(CalvioRun::program());
        monitor.setArguments({QStringLiteral("monitor"), QStringLiteral("--bus"), kUri, QStringLiteral("--db"), m_log,
                              QStringLiteral("--json")});
        monitor.start();
        QVERIFY(monitor.waitForStarted(10000));
        QByteArray err;
        QDeadlineTimer ready(30000);
        // Ends on the message, after 30 seconds, or when the program exits early; the check below
        // then prints what it said. The wait is on stdout, the default read channel, so for stderr
        // it amounts to looking at most 100 ms apart.
        while (!err.contains("Monitoring") && !ready.hasExpired() && monitor.state() == QProcess::Running) {
            monitor.waitForReadyRead(100);
            err += monitor.readAllStandardError();
        }
        // The program names the bus in full: scheme and loopback interface are added to what kUri
        // gave.
        QVERIFY2(err.contains("Monitoring mcast:239.255.0.31:45031:127.0.0.1"), err.constData());

        // One program appends to a log at a time.
        const Result second = CalvioRun::run({QStringLiteral("monitor"), QStringLiteral("--bus"), kUri,
                                              QStringLiteral("--db"), m_log});
        // The first monitor still has the log open here. This refusal ends with 1, while wrong
        // options end with 2, as the rows of the bad input test show.
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.errText().contains(QStringLiteral("is being written by another program")),
                 qPrintable(second.describe()));

        const Result discover =
            CalvioRun::run(args(QStringLiteral("discover --monitor --json --bus ")) << kUri);
        QVERIFY2(discover.finished && discover.exitCode == 0, qPrintable(discover.describe()));
        // The result on stdout stays JSON; the frames went to stderr.
        QCOMPARE(discover.json().value(QStringLiteral("devices")).toArray().size(), 4);
        // The discovery sees its own request as sent; the monitor in the other process sees the
        // same frame as received.
        QVERIFY2(discover.errText().contains(QRegularExpression(QStringLiteral("sent  GET_NODE_ADDR +FFFFFE HOST"))),
                 qPrintable(discover.errText()));
        // For "monitor: 12 frames (5 received, 7 sent)" the first capture is 12. The total is what
        // counts, since an outside listener receives the frames of both sides.
        const QRegularExpression ownSummary(QStringLiteral("monitor: (\\d+) frames \\((\\d+) received, (\\d+) sent\\)"));
        const QRegularExpressionMatch own = ownSummary.match(discover.errText());
        QVERIFY2(own.hasMatch(), qPrintable(discover.errText()));
        const int exchanged = own.captured(1).toInt();
        QVERIFY(own.captured(3).toInt() > 0);

        // Every frame of the discovery reaches the monitor in the other process.
        QByteArray out;
        QDeadlineTimer seen(30000);
        // Each frame is one line of JSON, and the summary follows only after SIGINT, so line ends
        // count frames here. If the time runs out, the comparison of sizes below fails.
        while (out.count('\n') < exchanged && !seen.hasExpired()) {
            monitor.waitForReadyRead(100);
            out += monitor.readAllStandardOutput();
        }
        ::kill(pid_t(monitor.processId()), SIGINT);
        QVERIFY(monitor.waitForFinished(15000));
        // The summary is written while the program shuts down, so the rest of the output is
        // fetched after it has ended.
        out += monitor.readAllStandardOutput();
        err += monitor.readAllStandardError();
        // A program that did not handle SIGINT would be ended by it and reported as a crash,
        // whatever it had printed.
        QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
        QVERIFY2(monitor.exitCode() == 0, err.constData());

        const QList<QByteArray> lines = out.trimmed().split('\n');
        for (const QByteArray &line : lines)
            m_frames.append(QJsonDocument::fromJson(line).object());
        // Taken off the list, so that the frames alone are left for this test and the later ones.
        const QJsonObject summary = m_frames.takeLast().value(QStringLiteral("summary")).toObject();
        QCOMPARE(m_frames.size(), exchanged);
        QCOMPARE(summary.value(QStringLiteral("frames")).toInt(), exchanged);
        QCOMPARE(summary.value(QStringLiteral("received")).toInt(), exchanged);
        QCOMPARE(summary.value(QStringLiteral("badFrames")).toInt(), 0);
        QCOMPARE(summary.value(QStringLiteral("unsaved")).toInt(), 0);

        // A set, because a device may answer more than once. It has to equal the hosted nodes:
        // none missing, no stranger.
        QSet<QString> answered;
        for (const QJsonObject &frame : qAsConst(m_frames)) {
            QCOMPARE(frame.value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
            if (frame.value(QStringLiteral("cmd")).toString() == QLatin1String("POST_NODE_ADDR"))
                answered.insert(frame.value(QStringLiteral("src")).toString());
        }
        QCOMPARE(answered, m_hosted);
        QVERIFY(commandCounts(m_frames).value(QStringLiteral("SET_NETWORK_CONFIG")) >= 1);

        // The log holds them, numbered, byte for byte.
        bool numbered = false;
        const QList<QByteArray> logged = loggedFrames(m_log, &numbered);
        QVERIFY(numbered);
        QCOMPARE(logged.size(), exchanged);
        for (int i = 0; i < logged.size(); ++i)
            QCOMPARE(QString::fromLatin1(logged.at(i).toHex().toUpper()),
                     m_frames.at(i).value(QStringLiteral("raw")).toString());
        QVERIFY(sim.stop());
    }

    void showsTheStoredLog()
    {
        QVERIFY(!m_frames.isEmpty());
        const Result all = CalvioRun::run({QStringLiteral("monitor"), QStringLiteral("show"), QStringLiteral("--db"),
                                           m_log, QStringLiteral("--json")});
        QVERIFY2(all.exitCode == 0, qPrintable(all.describe()));
        const QJsonArray frames = all.json().value(QStringLiteral("frames")).toArray();
        QCOMPARE(frames.size(), m_frames.size());
        for (int i = 0; i < frames.size(); ++i) {
            // Asked for on its own, as the comparison of whole objects would also pass if both
            // sides lacked the stamp.
            QVERIFY(frames.at(i).toObject().contains(QStringLiteral("stamp")));
            QCOMPARE(frames.at(i).toObject(), m_frames.at(i));
        }

        // Frames are counted from 1, as in the log: from 3 with a count of 2 gives 3 and 4. The
        // recording therefore needs at least four frames.
        const Result page = CalvioRun::run({QStringLiteral("monitor"), QStringLiteral("show"), QStringLiteral("--db"),
                                            m_log, QStringLiteral("--from"), QStringLiteral("3"),
                                            QStringLiteral("--count"), QStringLiteral("2")});
        QCOMPARE(page.exitCode, 0);
        const QStringList lines = page.outText().trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3); // the header and two frames
        // The blank after the number keeps 30 or 31 from passing as 3; trimming removes the
        // padding of the column.
        QVERIFY(lines.at(1).trimmed().startsWith(QLatin1String("3 ")));
        QVERIFY(lines.at(2).trimmed().startsWith(QLatin1String("4 ")));

        const QString node = *m_hosted.cbegin();
        // Both filters have to hold at once: another command from this node, or the same answer
        // from another node, fails the loop below. The command is given in small letters and still
        // matches.
        const Result filtered = CalvioRun::run(
            {QStringLiteral("monitor"), QStringLiteral("show"), QStringLiteral("--db"), m_log, QStringLiteral("--json"),
             QStringLiteral("--filter"), QStringLiteral("cmd=post_node_addr"), QStringLiteral("--filter"),
             QStringLiteral("node=") + node});
        QCOMPARE(filtered.exitCode, 0);
        const QJsonArray answers = filtered.json().value(QStringLiteral("frames")).toArray();
        QVERIFY(!answers.isEmpty());
        for (const QJsonValue &answer : answers) {
            QCOMPARE(answer.toObject().value(QStringLiteral("cmd")).toString(), QStringLiteral("POST_NODE_ADDR"));
            QCOMPARE(answer.toObject().value(QStringLiteral("src")).toString(), node);
        }
    }

    void exportsCsvAndPcapng()
    {
        QVERIFY(!m_frames.isEmpty());
        const QString csv = m_dir.filePath(QStringLiteral("traffic.csv"));
        Result result = CalvioRun::run({QStringLiteral("monitor"), QStringLiteral("export"), QStringLiteral("--db"),
                                        m_log, QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("-o"),
                                        csv});
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        QFile csvFile(csv);
        QVERIFY(csvFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csvFile.readAll().split('\n');
        QCOMPARE(rows.size(), m_frames.size() + 2); // header, frames, empty after the last line end
        QVERIFY(rows.first().startsWith("id,time,stamp,direction,command,cmd,source"));
        for (int i = 0; i < m_frames.size(); ++i) {
            // A plain split at commas is enough while no field contains one; the count of 12 would
            // give such a field away.
            const QList<QByteArray> fields = rows.at(i + 1).trimmed().split(',');
            QCOMPARE(fields.size(), 12);
            QCOMPARE(fields.at(0).toInt(), i + 1);
            QCOMPARE(QString::fromLatin1(fields.at(4)), m_frames.at(i).value(QStringLiteral("cmd")).toString());
            QCOMPARE(QString::fromLatin1(fields.at(11)), m_frames.at(i).value(QStringLiteral("raw")).toString());
        }

        const QString pcap = m_dir.filePath(QStringLiteral("traffic.pcapng"));
        result = CalvioRun::run({QStringLiteral("monitor"), QStringLiteral("export"), QStringLiteral("--db"), m_log,
                                 QStringLiteral("--format"), QStringLiteral("pcapng"), QStringLiteral("-o"), pcap});
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        QFile pcapFile(pcap);
        QVERIFY(pcapFile.open(QIODevice::ReadOnly));
        quint16 linkType = 0;
        int tsresol = 0;
        QList<Packet> packets;
        QString why;
        QVERIFY2(readPcapng(pcapFile.readAll(), linkType, tsresol, packets, why), qPrintable(why));
        QCOMPARE(linkType, quint16(147));
        // Stamps count thousandths of a second, so they can be compared with milliseconds since
        // the epoch below. Had the option been left out, the reader would report 6.
        QCOMPARE(tsresol, 3);
        // The packets are held against the raw bytes in the database, not against what the monitor
        // printed.
        const QList<QByteArray> logged = loggedFrames(m_log);
        QCOMPARE(packets.size(), logged.size());
        const QDateTime first =
            QDateTime::fromString(m_frames.first().value(QStringLiteral("stamp")).toString(), Qt::ISODateWithMs);
        for (int i = 0; i < packets.size(); ++i) {
            QCOMPARE(packets.at(i).data, logged.at(i));
            // The low two bits hold the direction. A packet without the flags option has 0 there
            // and fails as well.
            QCOMPARE(packets.at(i).flags & 3u, 1u); // inbound
            // The frame's time counts milliseconds from the first frame: with 250 there, the
            // packet is stamped 250 ms after the first one.
            QCOMPARE(qint64(packets.at(i).stamp),
                     first.toMSecsSinceEpoch() + m_frames.at(i).value(QStringLiteral("time")).toInt());
        }
    }

    // Words in capitals stand for paths and the bus, which the test fills in. Exit code 2 goes
    // with options that are wrong in themselves, 1 with well-formed options that meet a file the
    // command cannot use.
    void badInputFailsAndChangesNothing_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad filter") << "show --db LOG --filter colour=red" << 2 << "bad filter";
        QTest::newRow("bad node in filter") << "show --db LOG --filter node=xyz" << 2 << "bad node ID";
        QTest::newRow("count zero") << "show --db LOG --count 0" << 2 << "positive number";
        QTest::newRow("unknown format") << "export --db LOG --format xml -o OUT" << 2 << "unknown format";
        QTest::newRow("no output") << "export --db LOG --format csv" << 2 << "-o <file> is required";
        QTest::newRow("show without a log") << "show" << 2 << "--db is required";
        QTest::newRow("export without a log") << "export --format csv -o OUT" << 2 << "--db is required";
        QTest::newRow("missing log") << "show --db MISSING" << 1 << "no log file";
        QTest::newRow("not a database") << "show --db TEXT" << 1 << "cannot read";
        QTest::newRow("unwritable output") << "export --db LOG --format pcapng -o NODIR/x.pcapng" << 1 << "cannot write";
        // Its --db is a log: no registry is offered for the bus.
        QTest::newRow("no bus") << "--db LOG" << 2 << "--bus is required (or CALVIO_BUS in the environment)\n";
        QTest::newRow("a device registry") << "show --db REGISTRY" << 1 << "it holds other tables (Devices)";
        QTest::newRow("a device registry, live") << "--bus BUS --db REGISTRY" << 1 << "it holds other tables (Devices)";
    }

    void badInputFailsAndChangesNothing()
    {
        QFETCH(QString, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
        // Opening for writing empties the file, so every row begins with the same text.
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a database, but a text the user keeps\n");
        notes.close();
        const QString registry = m_dir.filePath(QStringLiteral("site.db"));
        // The directory is shared by all the rows, so from the second one on the table is already
        // there.
        QVERIFY(execOn(registry, QStringLiteral("CREATE TABLE IF NOT EXISTS Devices(uuid INTEGER PRIMARY KEY)")));
        const QList<QByteArray> before = loggedFrames(m_log);
        QStringList list = args(arguments);
        // The line was split before this, so a path with blanks stays one argument. Words are
        // replaced inside an argument too, as "NODIR/x.pcapng" needs.
        for (QString &arg : list) {
            arg.replace(QLatin1String("LOG"), m_log);
            arg.replace(QLatin1String("MISSING"), m_dir.filePath(QStringLiteral("missing.db")));
            arg.replace(QLatin1String("TEXT"), text);
            arg.replace(QLatin1String("OUT"), m_dir.filePath(QStringLiteral("out")));
            arg.replace(QLatin1String("NODIR"), m_dir.filePath(QStringLiteral("no/such/dir")));
            arg.replace(QLatin1String("REGISTRY"), registry);
            arg.replace(QLatin1String("BUS"), kUri);
        }
        const Result result = CalvioRun::run(QStringList{QStringLiteral("monitor")} + list);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        QCOMPARE(loggedFrames(m_log), before);
        // A failed command leaves no new file behind: neither an empty log made by opening a
        // missing one nor the start of an export.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("out"))));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("not a database, but a text the user keeps\n"));
        const QString registryName = QStringLiteral("check-registry");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), registryName);
            db.setDatabaseName(registry);
            QVERIFY(db.open());
            QSqlQuery tables(db);
            QVERIFY(tables.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")));
            QVERIFY(tables.next());
            QCOMPARE(tables.value(0).toInt(), 1); // nothing was added to it
            db.close();
        }
        QSqlDatabase::removeDatabase(registryName);
    }

    // On a serial line (a socat pair): frames read back from the byte stream,
    // garbage between them skipped and reported in the summary.
    void serialLineWithGarbage()
    {
        SocatPair pair;
        // Without a working socat the test is skipped, not failed. The monitor reads one end of
        // the pair and the test writes to the other.
        if (!pair.start())
            QSKIP(qPrintable(pair.errorString()));
        ChildProcess monitor;
        monitor.setProgram(CalvioRun::program());
        monitor.setArguments({QStringLiteral("monitor"), QStringLiteral("--bus"),
                              QStringLiteral("serial:") + pair.second(), QStringLiteral("--json")});
        monitor.start();
        QVERIFY(monitor.waitForStarted(10000));
        QByteArray err;
        QDeadlineTimer ready(30000);
        while (!err.contains("Monitoring") && !ready.hasExpired() && monitor.state() == QProcess::Running) {
            monitor.waitForReadyRead(100);
            err += monitor.readAllStandardError();
        }
        QVERIFY2(err.contains("Monitoring serial:"), err.constData());

        QSerialPort line(pair.first());
        QVERIFY(line.open(QIODevice::ReadWrite));
        line.setBaudRate(19200);
        // Two frames a device might send, three bytes of noise between them.
        const QByteArray first = QByteArray::fromHex("0D0F7E1A2B3CFFFFFE000A3204");
        QByteArray frameA = first;
        {
            // The checksum is worked out here, apart from the program's own code: 16 bits,
            // starting at FFFF, highest bit first, polynomial 1021. The first byte, 0D, turns the
            // start value into F2FF before its eight shifts. The result goes behind the frame with
            // its high byte first.
            quint16 crc = 0xFFFF;
            for (char c : frameA) {
                crc ^= quint16(quint8(c)) << 8;
                for (int i = 0; i < 8; ++i)
                    crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
            }
            frameA.append(char(crc >> 8)).append(char(crc & 0xFF));
        }
        const QByteArray noise = QByteArray::fromHex("000102");
        // Sent in one piece, so the reader has to find the end of the first frame and the start of
        // the second from the bytes themselves.
        QVERIFY(line.write(frameA + noise + frameA) > 0);
        QVERIFY(line.waitForBytesWritten(5000));

        QByteArray out;
        QDeadlineTimer seen(30000);
        while (out.count('\n') < 2 && !seen.hasExpired()) {
            monitor.waitForReadyRead(100);
            out += monitor.readAllStandardOutput();
        }
        ::kill(pid_t(monitor.processId()), SIGINT);
        QVERIFY(monitor.waitForFinished(15000));
        out += monitor.readAllStandardOutput();
        QCOMPARE(monitor.exitCode(), 0);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // Two frames and the summary; noise taken for a frame would add a line.
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject frame = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(frame.value(QStringLiteral("cmd")).toString(), QStringLiteral("POST_MOTOR_POSITION"));
            QCOMPARE(frame.value(QStringLiteral("src")).toString(), QStringLiteral("1A2B3C"));
            QCOMPARE(frame.value(QStringLiteral("srcType")).toString(), QStringLiteral("CORVO40"));
            QCOMPARE(frame.value(QStringLiteral("data")).toString(), QStringLiteral("000A3204"));
            // The raw form includes the checksum: 15 bytes, 30 digits.
            QCOMPARE(frame.value(QStringLiteral("raw")).toString(), QString::fromLatin1(frameA.toHex().toUpper()));
        }
        const QJsonObject summary =
            QJsonDocument::fromJson(lines.at(2)).object().value(QStringLiteral("summary")).toObject();
        QCOMPARE(summary.value(QStringLiteral("frames")).toInt(), 2);
        QCOMPARE(summary.value(QStringLiteral("garbageBytes")).toInt(), 3);
    }

    // A log whose frames no longer count 1, 2, 3... (a row deleted by hand)
    // would put every later frame one row off: refused, not misread.
    void logWithAGapIsRefused()
    {
        const QString gap = m_dir.filePath(QStringLiteral("gap.db"));
        // Works on a copy, so the recording itself keeps its rows.
        QVERIFY(QFile::copy(m_log, gap));
        // The ids now run 1, 3, 4 and so on, so the second row no longer carries id 2.
        QVERIFY(execOn(gap, QStringLiteral("DELETE FROM ZVKListener WHERE id = 2")));
        // The last command is the live monitor, which would append to the log. It has to refuse as
        // well, and so ends by itself without a SIGINT.
        for (const QStringList &command :
             {QStringList{QStringLiteral("show")},
              QStringList{QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("csv"),
                          QStringLiteral("-o"), m_dir.filePath(QStringLiteral("gap.csv"))},
              QStringList{QStringLiteral("--bus"), kUri}}) {
            const Result result = CalvioRun::run(QStringList{QStringLiteral("monitor")} + command
                                                 + QStringList{QStringLiteral("--db"), gap});
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.errText().contains(QStringLiteral("not numbered 1 to")), qPrintable(result.describe()));
        }
        // The log is refused before an export file is left behind.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("gap.csv"))));
    }
};

// No window is needed, so the tests run without a display; processes and the serial port still get
// the application object they rely on.
QTEST_GUILESS_MAIN(TestCalvioMonitor)
#include "tst_calvio_monitor.moc"
