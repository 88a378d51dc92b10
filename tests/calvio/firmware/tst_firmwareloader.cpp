// The firmware catalogue: which packages of a folder it lists and how it sorts
// them, the latest package per device type, the table's values, the path and
// its setting, and that damaged or odd packages are left out with a warning.

#include "packagefixtures.h"

#include <firmwarekeys.h>
#include <firmwareloader.h>
#include <settings.h>

#include <signing.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace PackageFixtures;

namespace {
// Hardware numbers that the loader's table ties to Corvo40, Merlin45 and Wren28. hwidTable()
// checks the same numbers written out, so a change to the table shows up there first.
const quint32 kCorvo = 8241735;
const quint32 kMerlin = 8473019;
const quint32 kWren = 8597264;
} // namespace

class tst_FirmwareLoader : public QObject
{
    Q_OBJECT

private:
    // Encrypts the packages made here. No test hands it to the loader, so the catalogue has to get
    // its values without decrypting the application.
    QString m_key = AesCrypto::generateKey();

    // Asks for each role at column 0, since the loader's own roles give their value whatever the
    // column.
    static QStringList column(const FirmwareLoader &loader, int role)
    {
        QStringList values;
        for (int row = 0; row < loader.rowCount(); ++row)
            values.append(loader.data(loader.index(row, 0), role).toString());
        return values;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The environment and the settings outlive a test, also one that failed halfway. A key
        // left behind would change how the next loader judges signatures, and a path left behind
        // would send it to a deleted folder.
        qunsetenv(FirmwareKeys::TrustedKeysEnv);
        Settings::instance()->remove(QStringLiteral("firmwarePath"));
    }

    void hwidTable()
    {
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::Corvo40), 8241735u);
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::Merlin45), 8473019u);
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::Wren28), 8597264u);
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::Pendant), 8350482u);
        // Types without a hardware number give 0. In the other direction an unknown number gives
        // ZVKObj.
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::Altair), 0u);
        QCOMPARE(FirmwareLoader::typeToHWID(ZVKObject::DtsStd), 0u);
        QCOMPARE(FirmwareLoader::HWIDToType(8350482u), ZVKObject::Pendant);
        QCOMPARE(FirmwareLoader::HWIDToType(1u), ZVKObject::ZVKObj);
    }

    void sortedAndLatest()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto file = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
        QVERIFY(pack(file("c-old.fwz"), kCorvo, QStringLiteral("5122040-D03"), m_key));
        QVERIFY(pack(file("c-new.fwz2"), kCorvo, QStringLiteral("5122040-D10"), m_key));
        QVERIFY(pack(file("c-twin-b.fwz"), kCorvo, QStringLiteral("5122040-D10"), m_key));
        QVERIFY(pack(file("m.fwz"), kMerlin, QStringLiteral("5133045-B12"), m_key));
        QVERIFY(pack(file("odd.fwz"), 77, QStringLiteral("1-A01"), m_key));             // HWID not in the table
        QVERIFY(pack(file("w.fwz"), kWren, QStringLiteral("not a version"), m_key));    // listed, "invalid format"
        QVERIFY(pack(file("ignored.bin"), kWren, QStringLiteral("1-A01"), m_key));      // not a package name
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.fwz")));                  // not a file

        // Has to be set before the loader is made, because the constructor reads the path and
        // scans the folder.
        Settings::instance()->setValue(QStringLiteral("firmwarePath"), dir.path());
        FirmwareLoader loader;
        QCOMPARE(loader.path(), dir.path());
        // Eight entries were made; ignored.bin and the directory folder.fwz drop out.
        QCOMPARE(loader.count(), 6);
        // The order agrees with rising hardware number (77 comes first), then version, then file
        // name. By name alone c-new.fwz2 would stand before c-old.fwz, but D03 comes before D10.
        QCOMPARE(column(loader, FirmwareLoader::FileNameRole),
                 QStringList({"odd.fwz", "c-old.fwz", "c-new.fwz2", "c-twin-b.fwz", "m.fwz", "w.fwz"}));
        QCOMPARE(column(loader, FirmwareLoader::ProductTypeRole),
                 QStringList({"unknown type", "Corvo40", "Corvo40", "Corvo40", "Merlin45", "Wren28"}));
        // A version that cannot be read does not keep a package off the list; only the text shown
        // is replaced.
        QCOMPARE(column(loader, FirmwareLoader::VersionRole),
                 QStringList({"1-A01", "5122040-D03", "5122040-D10", "5122040-D10", "5133045-B12",
                              "invalid format"}));
        QCOMPARE(loader.data(loader.index(1, 0), FirmwareLoader::FullNameRole).toString(),
                 dir.path() + QStringLiteral("/c-old.fwz"));

        QList<bool> latest;
        // Runs one step past both ends, so the eight answers cover six rows and the invalid rows
        // -1 and 6.
        for (int i = -1; i <= loader.count(); ++i)
            latest.append(loader.isLatest(i));
        // Row 0, odd.fwz, counts as the latest here because nothing else shares its hardware
        // number, although getLatest() finds no package for an unknown type.
        QCOMPARE(latest, QList<bool>({false, true, false, false, true, true, true, false}));

        // Equal versions: the greater file name is the latest.
        QCOMPARE(loader.getLatest(ZVKObject::Corvo40).fileName(), file("c-twin-b.fwz"));
        QCOMPARE(loader.getLatestVersionStr(ZVKObject::Corvo40), QStringLiteral("5122040-D10"));
        // Pendant has a hardware number but no package in the folder. For that the text is "None",
        // not an empty string.
        QCOMPARE(loader.getLatestVersionStr(ZVKObject::Pendant), QStringLiteral("None"));
        QVERIFY(!loader.getLatest(ZVKObject::Altair).isValid());
        QVERIFY(!loader.getLatest(ZVKObject::ZVKObj).isValid()); // the unknown HWID is never the latest

        const FirmwareInfoMap map = loader.getLatestFirmwares();
        // The map has an entry for each type that hwidTable() gives a number, with or without a
        // package. A caller must therefore ask isValid() on the entry; finding the key says
        // nothing.
        QCOMPARE(map.keys(), QList<ZVKObject::Type>({ZVKObject::Corvo40, ZVKObject::Merlin45, ZVKObject::Wren28,
                                                     ZVKObject::Pendant}));
        QVERIFY(map.value(ZVKObject::Merlin45).isValid());
        QVERIFY(!map.value(ZVKObject::Pendant).isValid());
        // It travels in a QVariant, as QML hands it to a job.
        const QVariant v = QVariant::fromValue(map);
        QVERIFY(v.canConvert<FirmwareInfoMap>());
        // Fixes the name under which the type is registered, so renaming it is noticed.
        QCOMPARE(QMetaType::typeName(v.userType()), "FirmwareInfoMap");
    }

    void tableValues()
    {
        QTemporaryDir dir;
        QVERIFY(pack(dir.filePath(QStringLiteral("a.fwz")), kCorvo, QStringLiteral("5122040-D04"), m_key));
        Settings::instance()->setValue(QStringLiteral("firmwarePath"), dir.path());
        FirmwareLoader loader;
        QCOMPARE(loader.columnCount(), 4);
        // The table is flat: a row has no children.
        QCOMPARE(loader.rowCount(loader.index(0, 0)), 0);
        const QModelIndex first = loader.index(0, 0);
        QCOMPARE(loader.data(first, Qt::DisplayRole).toString(), QStringLiteral("a.fwz"));
        // With the display and edit roles the column picks the value, and column 3 is the version.
        // With one of the loader's roles the role decides, so the next line gets the product type
        // from column 0.
        QCOMPARE(loader.data(loader.index(0, 3), Qt::EditRole).toString(), QStringLiteral("5122040-D04"));
        QCOMPARE(loader.data(first, FirmwareLoader::ProductTypeRole).toString(), QStringLiteral("Corvo40"));
        QVERIFY(!loader.data(first, Qt::DecorationRole).isValid());
        // There is one package, so row 1 is already past the end.
        QVERIFY(!loader.data(loader.index(1, 0), Qt::DisplayRole).isValid());
        // Qt::UserRole is 256, so this is the second role of the loader's own.
        QCOMPARE(loader.roleNames().value(258), QByteArray("productType"));
        QCOMPARE(FirmwareLoader::toColumn(FirmwareLoader::VersionRole), 3);
        QCOMPARE(loader.data(first, FirmwareLoader::SignatureRole).toString(), QStringLiteral("unsigned"));
    }

    void pathAndSetting()
    {
        QTemporaryDir a, b;
        Settings::instance()->setValue(QStringLiteral("firmwarePath"), a.path());
        FirmwareLoader loader;
        QVERIFY(pack(b.filePath(QStringLiteral("x.fwz")), kCorvo, QStringLiteral("5122040-D04"), m_key));
        QSignalSpy path(&loader, &FirmwareLoader::pathChanged);
        QSignalSpy count(&loader, &FirmwareLoader::countChanged);

        // A folder that does not exist and the folder already in use are both ignored: no signal,
        // and the path stays.
        loader.setPath(a.path() + QStringLiteral("/missing"));
        loader.setPath(a.path());
        QCOMPARE(path.size(), 0);
        QCOMPARE(count.size(), 0);

        // A file URL is accepted too, but path() and the setting then hold the plain local path.
        loader.setPath(QUrl::fromLocalFile(b.path()).toString());
        QCOMPARE(loader.path(), b.path());
        QCOMPARE(path.size(), 1);
        // The first folder is empty and the second holds one package, so the count goes from 0 to
        // 1 with a single signal.
        QCOMPARE(count.size(), 1);
        QCOMPARE(loader.count(), 1);
        QCOMPARE(Settings::instance()->value(QStringLiteral("firmwarePath")).toString(), b.path());
    }

    void defaultPathIsTheDataLocation()
    {
        // Relies on firmwarePath not being set, which cleanup() sees to after each test.
        FirmwareLoader loader;
        QCOMPARE(loader.path(), QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    }

    // Each left out with a warning naming the file, and the sound one still listed.
    void unsoundPackagesAreLeftOut()
    {
        QTemporaryDir dir;
        const auto file = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
        QByteArray priv, pub;
        QVERIFY(Signing::generateKeyPair(priv, pub));
        QVERIFY(pack(file("good.fwz"), kCorvo, QStringLiteral("5122040-D04"), m_key));
        QVERIFY(pack(file("signed.fwz"), kCorvo, QStringLiteral("5122040-D04"), m_key, priv));
        // tamper() puts the checksums right again, so only the signature can give this package
        // away.
        QVERIFY(tamper(file("signed.fwz"), file("tampered.fwz")));
        // write() stores the bytes as they are, so the application goes in unencrypted.
        QVERIFY(write(file("plain.fwz"), kCorvo,
                      {{FWZ_TAG_VERSION, "5122040-D04"}, {FWZ_TAG_APP, image(200)}})); // not encrypted
        QVERIFY(write(file("noapp.fwz"), kCorvo, {{FWZ_TAG_VERSION, "5122040-D04"}}));
        // The application is nothing but this short text. The warning expected for it differs from
        // the one for plain.fwz, so the two fail at different checks.
        QVERIFY(write(file("shortapp.fwz"), kCorvo, {{FWZ_TAG_VERSION, "5122040-D04"}, {FWZ_TAG_APP, "A256CTR1:"}}));
        QByteArray flipped = bytesOf(file("good.fwz"));
        // Turns one bit near the end of the file. The warning expected below places it in the data
        // of partition 1, whose checksum no longer fits.
        flipped[flipped.size() - 3] = char(flipped.at(flipped.size() - 3) ^ 0x20);
        QVERIFY(overwrite(file("flipped.fwz"), flipped));
        QVERIFY(overwrite(file("truncated.fwz"), bytesOf(file("good.fwz")).left(150)));
        // One extra byte behind an otherwise whole package is enough to have it left out.
        QVERIFY(overwrite(file("padded.fwz"), bytesOf(file("good.fwz")) + "\n"));
        QVERIFY(overwrite(file("garbage.fwz"), image(5000)));
        QVERIFY(overwrite(file("empty.fwz"), QByteArray()));

        // Must be announced before the loader is made, since the scan runs in its constructor. An
        // announced warning that does not come fails the test, so these four lines check the
        // wording as well.
        QTest::ignoreMessage(QtWarningMsg, "[FirmwareLoader]: plain.fwz is not encrypted");
        QTest::ignoreMessage(QtWarningMsg, "[FirmwareLoader]: failed to read encryption keyword in shortapp.fwz");
        QTest::ignoreMessage(QtWarningMsg, "[FirmwareLoader]: flipped.fwz left out: partition 1: data checksum mismatch");
        QTest::ignoreMessage(QtWarningMsg, "[FirmwareLoader]: tampered.fwz left out: invalid signature (the package "
                                           "was changed after it was signed)");
        // Trusts the public half of the key that signed signed.fwz, written as hex. It too has to
        // be in place before the loader scans.
        qputenv(FirmwareKeys::TrustedKeysEnv, pub.toHex());
        Settings::instance()->setValue(QStringLiteral("firmwarePath"), dir.path());
        FirmwareLoader loader;
        QCOMPARE(column(loader, FirmwareLoader::FileNameRole), QStringList({"good.fwz", "signed.fwz"}));
        // A package without a signature is still listed and only marked as unsigned; a signature
        // that does not fit its package is what gets tampered.fwz left out.
        QCOMPARE(column(loader, FirmwareLoader::SignatureRole), QStringList({"unsigned", "trusted"}));
        QMap<QString, QString> reasons;
        for (const FirmwareLoader::Rejected &r : loader.rejected())
            reasons.insert(r.fileName, r.reason);
        // Eleven files were written and two are listed, so the other nine must each appear with a
        // reason.
        QCOMPARE(reasons.size(), 9);
        QCOMPARE(reasons.value(QStringLiteral("truncated.fwz")), QStringLiteral("truncated: the file ends before the package does"));
        QCOMPARE(reasons.value(QStringLiteral("padded.fwz")), QStringLiteral("unexpected bytes after the package"));
        QCOMPARE(reasons.value(QStringLiteral("garbage.fwz")), QStringLiteral("not a firmware package (wrong magic)"));
        QCOMPARE(reasons.value(QStringLiteral("noapp.fwz")), QStringLiteral("no application partition"));
        QCOMPARE(reasons.value(QStringLiteral("plain.fwz")), QStringLiteral("the application partition is not encrypted"));

        // The same signature by a key that is no longer trusted.
        qunsetenv(FirmwareKeys::TrustedKeysEnv);
        // A new loader is needed to judge the folder afresh. signed.fwz is still listed, in last
        // place, and only its mark has changed: an intact signature by an unknown key does not
        // remove a package.
        FirmwareLoader again;
        QCOMPARE(column(again, FirmwareLoader::SignatureRole).last(), QStringLiteral("untrusted"));
    }
};

QTEST_GUILESS_MAIN(tst_FirmwareLoader)
#include "tst_firmwareloader.moc"
