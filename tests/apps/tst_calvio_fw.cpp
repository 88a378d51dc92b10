// calvio fw as a user runs it: keys made, packages packed from HEX files and
// binaries, shown, listed and refused when damaged, and devices simulated by
// calvio sim checked against the catalogue. No key ever shows in any output.

#include "calviorun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
// Drives calvio fw as a separate process and checks its exit codes, its output and the files it
// writes. The keys are made first and then handed to later runs through environment variables or
// --key-file. One test packs two good packages into the folder pk, and the tests for damage, a
// wrong key and version checks then read or copy them. The output of the firmware runs is
// collected along the way and searched for both secret keys at the very end.
const quint32 kCorvoHwid = 8241735;

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare the
// size or content instead of expecting an error.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, which lets the data rows reuse one name without leftovers from a longer
// predecessor. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

// Qt Test runs the slots in the order they are declared, and here the order matters:
// packHexAndBinary() has to stay ahead of the tests that use app.bin or the packages in pk.
class TestCalvioFw : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Handed to pack with --key-file, so packing does not depend on the key in the environment.
    QString m_aesKeyFile;
    // The key as text without surrounding whitespace, both to set the environment variable and to
    // search the output for.
    QByteArray m_aesKey;
    QByteArray m_publicKey;
    // Kept only to search for; signing itself reads signer.key from disk.
    QByteArray m_privateKey;
    QList<CalvioRun::Result> m_results; // every run, to look for keys in

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Starts from the system environment so that the program finds its libraries and paths, then
    // sets the two firmware variables itself. The public key made for this test is passed in both
    // cases; withKey decides only about the AES key.
    QProcessEnvironment environment(bool withKey = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A key inherited from the machine running the test would otherwise let packWithoutKey()
        // find one and succeed.
        env.remove(QStringLiteral("CALVIO_FIRMWARE_KEY"));
        env.remove(QStringLiteral("CALVIO_FIRMWARE_TRUSTED_KEYS"));
        if (withKey)
            env.insert(QStringLiteral("CALVIO_FIRMWARE_KEY"), QString::fromLatin1(m_aesKey));
        env.insert(QStringLiteral("CALVIO_FIRMWARE_TRUSTED_KEYS"), QString::fromLatin1(m_publicKey));
        return env;
    }

    // Runs one fw subcommand with a limit of three minutes and keeps the result for the key search
    // in cleanupTestCase(). Firmware commands should go through here, or their output escapes that
    // search unless it is appended by hand.
    CalvioRun::Result fw(const QStringList &arguments, bool withKey = true)
    {
        CalvioRun::Result result = CalvioRun::run(QStringList{QStringLiteral("fw")} + arguments, 180000,
                                                  environment(withKey));
        m_results.append(result);
        return result;
    }

    // Gives an empty string on success and the description of the run on failure, so a test can
    // check isEmpty() and print the same string as its message. The run has no key in its
    // environment, which proves that --key-file alone is enough.
    QString pack(const QString &image, const QString &type, const QString &version, const QString &out,
                 bool sign = false)
    {
        QStringList args{QStringLiteral("pack"), image, QStringLiteral("--type"), type, QStringLiteral("--version"),
                         version, QStringLiteral("--out"), out, QStringLiteral("--key-file"), m_aesKeyFile};
        if (sign)
            args << QStringLiteral("--sign") << path(QStringLiteral("signer.key"));
        const CalvioRun::Result r = fw(args, false);
        return r.exitCode == 0 ? QString() : r.describe();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_aesKeyFile = path(QStringLiteral("firmware.aes"));
        // The key does not exist yet, so this run must go without it in the environment.
        CalvioRun::Result r = fw({QStringLiteral("keygen"), QStringLiteral("--aes"), m_aesKeyFile}, false);
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // Trimming matters for the search at the end: a line break kept from the file would become
        // part of the text looked for, and a key printed without it would go unnoticed.
        m_aesKey = readFile(m_aesKeyFile).trimmed();
        QCOMPARE(m_aesKey.size(), 64);
        // An empty set of flags means that neither group nor others may read the key file.
        QCOMPARE(QFileInfo(m_aesKeyFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // One name gives two files, signer.key and signer.pub.
        r = fw({QStringLiteral("keygen"), path(QStringLiteral("signer")), QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        m_privateKey = readFile(path(QStringLiteral("signer.key"))).trimmed();
        m_publicKey = readFile(path(QStringLiteral("signer.pub"))).trimmed();
        // The JSON output may show the public half, and it has to be the very key that was written
        // to signer.pub.
        QCOMPARE(r.json().value(QStringLiteral("publicKey")).toString().toLatin1(), m_publicKey);
        QCOMPARE(QFileInfo(path(QStringLiteral("signer.key"))).permissions()
                     & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // Runs after the last test, so it covers every result collected until then, including the runs
    // that were meant to fail. Error messages are as likely a place for a leaked key as normal
    // output, hence both streams.
    void cleanupTestCase()
    {
        // Neither the AES key nor the private signing key ever showed.
        for (const CalvioRun::Result &r : qAsConst(m_results)) {
            QVERIFY2(!r.out.contains(m_aesKey) && !r.err.contains(m_aesKey), qPrintable(r.describe()));
            QVERIFY2(!r.out.contains(m_privateKey) && !r.err.contains(m_privateKey), qPrintable(r.describe()));
        }
    }

    // Both key files exist since initTestCase(), so each keygen must fail with exit code 1. The
    // signing key is also compared byte for byte, because a command could report the failure after
    // it had already overwritten the file.
    void keygenNeverReplacesAKey()
    {
        const QByteArray before = readFile(path(QStringLiteral("signer.key")));
        const CalvioRun::Result r = fw({QStringLiteral("keygen"), path(QStringLiteral("signer"))});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readFile(path(QStringLiteral("signer.key"))), before);
        QCOMPARE(fw({QStringLiteral("keygen"), QStringLiteral("--aes"), m_aesKeyFile}).exitCode, 1);
    }

    // An objcopy HEX file and the binary it came from make packages with the
    // same image; info shows them sound, the key opens them, the signature is
    // trusted.
    void packHexAndBinary()
    {
        const QString bin = path(QStringLiteral("app.bin"));
        // At 70000 bytes the image is larger than the 65536 that the 16-bit offset of a HEX record
        // can address, so reading the HEX file also has to follow the records that carry the upper
        // address part.
        QByteArray image(70000, Qt::Uninitialized);
        // The second term shifts the pattern by one every 300 bytes, so misplaced blocks do not
        // look alike. Byte 1 is 7, and byte 300 is 2100 + 1 = 2101, which leaves 53 in one byte.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 300);
        QVERIFY(writeFile(bin, image));
        QDir().mkpath(path(QStringLiteral("pk")));
        // Packed from the plain binary and left unsigned. It comes before the search for objcopy,
        // so this package exists even where the rest of the test is skipped.
        QString failure = pack(bin, QStringLiteral("Merlin45"), QStringLiteral("5133045-B12"),
                               path(QStringLiteral("pk/m45.fwz")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
        if (objcopy.isEmpty())
            QSKIP("objcopy is not installed (scripts/install-deps installs binutils)");
        const QString hex = path(QStringLiteral("app.hex"));
        // execute() gives the exit code of objcopy, or a negative number if it could not start or
        // crashed, so 0 covers all three. The moved start address makes the HEX file begin at
        // 0x08000000 instead of zero.
        QCOMPARE(QProcess::execute(objcopy, {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"),
                                             QStringLiteral("ihex"), QStringLiteral("--change-addresses"),
                                             QStringLiteral("0x08000000"), bin, hex}),
                 0);
        // The same image once more, this time through HEX and signed.
        failure = pack(hex, QStringLiteral("Corvo40"), QStringLiteral("5122040-D04"), path(QStringLiteral("pk/c40.fwz")),
                       true);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        CalvioRun::Result r = fw({QStringLiteral("info"), path(QStringLiteral("pk/c40.fwz")), QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        const QJsonObject info = r.json();
        QCOMPARE(info.value(QStringLiteral("hwid")).toInt(), int(kCorvoHwid));
        QCOMPARE(info.value(QStringLiteral("version")).toString(), QStringLiteral("5122040-D04"));
        // Trusted and not merely valid, because environment() names the matching public key as a
        // trusted one.
        QCOMPARE(info.value(QStringLiteral("signature")).toString(), QStringLiteral("trusted"));
        QCOMPARE(info.value(QStringLiteral("key")).toString(), QStringLiteral("the configured firmware key opens it"));
        // The second partition is the 70000 bytes of the image plus 64, so 70064. A reader that
        // filled the space below the HEX start address would give a far larger number.
        QCOMPARE(info.value(QStringLiteral("partitions")).toArray().at(1).toObject().value(QStringLiteral("size")).toInt(),
                 image.size() + 64);
        // Both packages hold an image of the same length, so the 100 bytes of difference are what
        // the signature adds. Any padding that came from the HEX route would break the sum.
        QCOMPARE(readFile(path(QStringLiteral("pk/c40.fwz"))).size(), readFile(path(QStringLiteral("pk/m45.fwz"))).size() + 100);

        r = fw({QStringLiteral("list"), QStringLiteral("--dir"), path(QStringLiteral("pk"))});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // Each package is the only one of its type in the folder, so both are marked latest. The
        // lack of a signature shows in the table but does not keep a package out of it.
        QVERIFY2(r.outText().contains(QRegularExpression(QStringLiteral("c40\\.fwz +Corvo40 +8241735 +5122040-D04 +trusted +latest"))),
                 qPrintable(r.describe()));
        QVERIFY2(r.outText().contains(QRegularExpression(QStringLiteral("m45\\.fwz +Merlin45 +8473019 +5133045-B12 +unsigned +latest"))),
                 qPrintable(r.describe()));
    }

    void packRefusesBadInput_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad checksum") << QByteArray(":0100000041BE\r\n:0100010042BD\r\n:00000001FF\r\n")
                                      << "wrong checksum (bd != bc) line:2";
        // The checksum F9 is right for this record, 0x07 + 0xF9 being 0x100, so the unknown type
        // is the only thing left to complain about.
        QTest::newRow("bad record type") << QByteArray(":0100000041BE\n:00000007F9\n") << "wrong recordType:7";
        // The first record fills addresses 0 and 1, and the second writes address 1 again. Both
        // checksums are correct, so the overlap alone causes the refusal.
        QTest::newRow("overlap") << QByteArray(":0200000041427B\n:0100010043BB\n:00000001FF\n")
                                 << "record 2 overlaps data written before at address 0x00000001 (line 2)";
        QTest::newRow("no end record") << QByteArray(":0100000041BE\n") << "no end-of-file record";
        // The longest possible record has 255 data bytes and 5 others, 260 in all. Written as two
        // digits each after the colon that makes 521 characters, so 600 is over the limit.
        QTest::newRow("long line") << QByteArray(":0100000041BE\n") + QByteArray(600, '0') + "\n:00000001FF\n"
                                   << "line too long (more than 521 characters) line:2";
        // There is no line break in these 5000 bytes, so the length limit has to stop the reader
        // before it has seen a whole line.
        QTest::newRow("garbage") << QByteArray(5000, '\xAB') << "line too long";
    }

    // Every row writes the same bad.hex and asks for the same output name. A package left behind
    // by one row would therefore also fail the rows after it.
    void packRefusesBadInput()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, message);
        const QString file = path(QStringLiteral("bad.hex"));
        const QString out = path(QStringLiteral("refused.fwz"));
        QVERIFY(writeFile(file, hex));
        const QString failure = pack(file, QStringLiteral("Corvo40"), QStringLiteral("1-A01"), out);
        QVERIFY(!failure.isEmpty());
        // The message must name the input file as well as the fault.
        QVERIFY2(failure.contains(QStringLiteral("bad.hex: ")) && failure.contains(message), qPrintable(failure));
        // A refused input must not leave a package behind, not even an incomplete one.
        QVERIFY(!QFile::exists(out));
    }

    // Neither --key-file nor the environment offers a key here. The image is the good app.bin from
    // packHexAndBinary(), so the missing key is the only reason to fail.
    void packWithoutKey()
    {
        const CalvioRun::Result r =
            fw({QStringLiteral("pack"), path(QStringLiteral("app.bin")), QStringLiteral("--type"), QStringLiteral("Corvo40"),
                QStringLiteral("--version"), QStringLiteral("1-A01"), QStringLiteral("--out"), path(QStringLiteral("nokey.fwz"))},
               false);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("no firmware AES key")), qPrintable(r.describe()));
        QVERIFY(!QFile::exists(path(QStringLiteral("nokey.fwz"))));
    }

    // Each damaged package: info names the fault and exits 1; the catalogue
    // leaves it out and names it on stderr.
    void damagedPackages_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated") << "truncated" << "truncated: the file ends before the package does";
        QTest::newRow("padded") << "padded" << "unexpected bytes after the package";
        QTest::newRow("bit flip in data") << "flip-data" << "partition 1: data checksum mismatch";
        QTest::newRow("bit flip in header") << "flip-header" << "header checksum mismatch";
        QTest::newRow("garbage") << "garbage" << "not a firmware package (wrong magic)";
        QTest::newRow("tampered signature") << "signature" << "invalid signature";
    }

    void damagedPackages()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        // A folder for each kind of damage keeps the catalogue down to two files, one damaged and
        // one good, and the counts below rely on that.
        const QString folder = path(QStringLiteral("damaged-") + damage);
        QDir().mkpath(folder);
        // The signed package is the one to damage, since the signature row needs a signature to
        // spoil.
        const QString good = path(QStringLiteral("pk/c40.fwz"));
        QByteArray bytes = readFile(good);
        QVERIFY(!bytes.isEmpty());
        // The signature takes the last 100 bytes. Cutting off 150 therefore reaches past it, a
        // change 400 bytes before the end falls into the data of partition 1, and a change to the
        // last byte touches only the signature. Each flip uses a single bit, so the length stays
        // the same and the checksums or the signature have to notice it.
        if (damage == QLatin1String("truncated"))
            bytes.chop(150);
        else if (damage == QLatin1String("padded"))
            bytes.append('\0');
        else if (damage == QLatin1String("flip-data"))
            bytes[bytes.size() - 400] = char(bytes.at(bytes.size() - 400) ^ 0x08);
        else if (damage == QLatin1String("flip-header"))
            bytes[9] = char(bytes.at(9) ^ 0x02); // the HWID
        else if (damage == QLatin1String("garbage"))
            bytes = QByteArray(4096, 'G');
        else if (damage == QLatin1String("signature"))
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
        const QString file = folder + QStringLiteral("/x.fwz");
        QVERIFY(writeFile(file, bytes));
        // An intact neighbour shows that one bad file does not cost the catalogue its good ones.
        QVERIFY(QFile::copy(path(QStringLiteral("pk/m45.fwz")), folder + QStringLiteral("/ok.fwz")));

        CalvioRun::Result r = fw({QStringLiteral("info"), file});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("x.fwz: ") + message), qPrintable(r.describe()));

        r = fw({QStringLiteral("list"), QStringLiteral("--dir"), folder, QStringLiteral("--json")});
        // Unlike info on the damaged file itself, list still succeeds: a rejected package is
        // reported, not treated as a failure of the command.
        QCOMPARE(r.exitCode, 0);
        const QJsonArray packages = r.json().value(QStringLiteral("packages")).toArray();
        QCOMPARE(packages.size(), 1);
        QCOMPARE(packages.at(0).toObject().value(QStringLiteral("file")).toString(), QStringLiteral("ok.fwz"));
        const QJsonArray rejected = r.json().value(QStringLiteral("rejected")).toArray();
        QCOMPARE(rejected.size(), 1);
        // The reason in the catalogue has to contain the same text as the error from info, so both
        // commands tell the user the same thing.
        QVERIFY2(rejected.at(0).toObject().value(QStringLiteral("reason")).toString().contains(message),
                 qPrintable(r.describe()));
    }

    void wrongKeyIsTold()
    {
        QProcessEnvironment env = environment();
        // As long as the real key, 64 characters, so it is accepted as a key and fails only when
        // it is tried on the package.
        env.insert(QStringLiteral("CALVIO_FIRMWARE_KEY"), QString(64, QLatin1Char('7')));
        const CalvioRun::Result r =
            CalvioRun::run({QStringLiteral("fw"), QStringLiteral("info"), path(QStringLiteral("pk/m45.fwz"))}, 60000, env);
        // This run needs an environment of its own and bypasses fw(), so it is added by hand to
        // the results searched at the end.
        m_results.append(r);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("invalid encryption header")), qPrintable(r.describe()));
        // The search at the end knows only the generated keys, so this one is looked for here.
        QVERIFY(!r.out.contains(QByteArray(64, '7')) && !r.err.contains(QByteArray(64, '7')));
    }

    // Separates the two failure codes: 2 for a command line that cannot be accepted, 1 for a
    // proper command whose file or folder is missing. Altair belongs to the first group because
    // pack does not take it as a type, although the sim can host it.
    void usageErrors()
    {
        QCOMPARE(fw({}).exitCode, 2);
        QCOMPARE(fw({QStringLiteral("nope")}).exitCode, 2);
        QCOMPARE(fw({QStringLiteral("pack"), path(QStringLiteral("app.bin")), QStringLiteral("--type"),
                     QStringLiteral("Altair"), QStringLiteral("--version"), QStringLiteral("1-A01"),
                     QStringLiteral("--out"), path(QStringLiteral("x.fwz"))})
                     .exitCode,
                 2);
        QCOMPARE(fw({QStringLiteral("list"), QStringLiteral("--dir"), path(QStringLiteral("absent"))}).exitCode, 1);
        QCOMPARE(fw({QStringLiteral("info"), path(QStringLiteral("absent.fwz"))}).exitCode, 1);
    }

    // calvio sim hosts devices at chosen versions; discovery enters them; the
    // check reads each version and compares it with the catalogue.
    void checkSimulatedDevices()
    {
        const QString uri = QStringLiteral("239.255.43.61:45261");
        CalvioRun::Background sim;
        // A third field after the node ID sets the application version. The last two stubs leave
        // it out and get the version the sim chooses for their type.
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--json"),
                           QStringLiteral("--stub"), QStringLiteral("Corvo40:00C401:5122040-D03"),
                           QStringLiteral("--stub"), QStringLiteral("Corvo40:00C402:5122040-E01"),
                           QStringLiteral("--stub"), QStringLiteral("Merlin45:00A451"),
                           QStringLiteral("--stub"), QStringLiteral("Altair:00A701")}));
        const QJsonObject hosted = QJsonDocument::fromJson(sim.firstLine()).object();
        const QJsonArray devices = hosted.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 4);
        QCOMPARE(devices.at(0).toObject().value(QStringLiteral("appVersion")).toString(), QStringLiteral("5122040-D03"));
        // This default equals the version of the Merlin45 package in pk, which is why that device
        // is expected to be up to date further down.
        QCOMPARE(devices.at(2).toObject().value(QStringLiteral("appVersion")).toString(), QStringLiteral("5133045-B12"));

        const QString db = path(QStringLiteral("site.db"));
        // The check takes its devices from the registry, so discovery has to enter them first.
        CalvioRun::Result r = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                              QStringLiteral("--db"), db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));

        const QStringList common{QStringLiteral("check"), QStringLiteral("--bus"), uri, QStringLiteral("--db"), db,
                                 QStringLiteral("--dir"), path(QStringLiteral("pk")), QStringLiteral("--json")};
        // Limited to the two types that have packages. The Altair would turn the exit code into 1,
        // and it is checked separately at the end.
        r = fw(common + QStringList{QStringLiteral("--type"), QStringLiteral("Corvo40"), QStringLiteral("--type"),
                                    QStringLiteral("Merlin45")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // Keyed by node ID, so the order in which the devices are reported does not matter.
        QMap<QString, QString> verdicts;
        QMap<QString, QString> current;
        for (const QJsonValue &v : r.json().value(QStringLiteral("devices")).toArray()) {
            verdicts.insert(v.toObject().value(QStringLiteral("nodeID")).toString(),
                            v.toObject().value(QStringLiteral("result")).toString());
            current.insert(v.toObject().value(QStringLiteral("nodeID")).toString(),
                           v.toObject().value(QStringLiteral("current")).toString());
        }
        // The package for Corvo40 is 5122040-D04. D03 comes before it and is outdated, while E01
        // comes after it and needs nothing, so the count of outdated devices below is 1.
        QCOMPARE(verdicts.value(QStringLiteral("00C401")), QStringLiteral("outdated"));
        QCOMPARE(verdicts.value(QStringLiteral("00C402")), QStringLiteral("up to date")); // newer than the package
        QCOMPARE(verdicts.value(QStringLiteral("00A451")), QStringLiteral("up to date"));
        QCOMPARE(current.value(QStringLiteral("00C401")), QStringLiteral("5122040-D03"));
        QCOMPARE(r.json().value(QStringLiteral("outdated")).toInt(), 1);

        // Only the very version counts with --exact.
        r = fw(common + QStringList{QStringLiteral("--node"), QStringLiteral("00C402"), QStringLiteral("--exact")});
        // E01 differs from D04, so the device that was up to date a moment ago now counts as
        // outdated. Finding an outdated device is a result and not an error, hence exit code 0.
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(r.json().value(QStringLiteral("devices")).toArray().at(0).toObject().value(QStringLiteral("result")).toString(),
                 QStringLiteral("outdated"));

        // A type without packages cannot be checked.
        r = fw(common + QStringList{QStringLiteral("--node"), QStringLiteral("00A701")});
        // Here the device has an error in place of a verdict, and that does make the command fail.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.json().value(QStringLiteral("devices")).toArray().at(0).toObject().value(QStringLiteral("error")).toString(),
                 QStringLiteral("No firmware available"));
        QVERIFY(sim.stop());
    }

    // The text after the second colon is taken as the version, and D03 lacks the number and dash
    // that come first in versions such as 5122040-D03. A bad stub counts as a usage error with
    // exit code 2, so the sim ends by itself and can be run in the foreground.
    void simRefusesABadVersion()
    {
        const CalvioRun::Result r = CalvioRun::run({QStringLiteral("sim"), QStringLiteral("--bus"),
                                                    QStringLiteral("239.255.43.62:45262"), QStringLiteral("--stub"),
                                                    QStringLiteral("Corvo40:1:D03")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errText().contains(QStringLiteral("'D03' is not an application version")), qPrintable(r.describe()));
    }
};

// No window is ever opened, so a main() with a QCoreApplication is enough and the test also runs
// without a display.
QTEST_GUILESS_MAIN(TestCalvioFw)
#include "tst_calvio_fw.moc"
