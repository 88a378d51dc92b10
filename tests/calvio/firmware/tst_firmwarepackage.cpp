// Packages as the tools make and check them: packing, what inspection finds,
// the key check, authenticity under the settings, and the application image
// decrypted block by block as the bootloader update reads it.

#include "packagefixtures.h"

#include <firmwarekeys.h>
#include <firmwarepackage.h>
#include <settings.h>

#include <aescrypto.h>
#include <fwz.h>
#include <signing.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace PackageFixtures;

namespace {
// The HWID every package here is made for; keyCheck() asks for another one to see it refused.
const quint32 kCorvo = 8241735;
}

// The folder and the keys are made once and shared by all tests. Rows of one test reuse the same
// file names, and what a test puts in the environment is undone by cleanup().
class tst_FirmwarePackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // New for each run, so the checks that it shows up in no file or message look for a value that
    // cannot be there by chance.
    QString m_key = AesCrypto::generateKey();
    // Both halves are filled by initTestCase(): the private one signs packages, the public one is
    // what the settings have to trust.
    QByteArray m_signing;
    QByteArray m_public;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(Signing::generateKeyPair(m_signing, m_public));
    }

    // Runs after every data row, not just after every test function. Otherwise the key trusted by
    // the first row of authenticity() would still be trusted in the second, which expects a
    // refusal.
    void cleanup()
    {
        qunsetenv(FirmwareKeys::TrustedKeysEnv);
        qunsetenv(FirmwareKeys::AllowUnsignedEnv);
        qunsetenv(FirmwareKeys::AesKeyEnv);
    }

    void packAndInspect()
    {
        const QString file = path(QStringLiteral("a.fwz"));
        QVERIFY(pack(file, kCorvo, QStringLiteral("5122040-D04"), m_key));
        FirmwarePackage::Info info;
        QString error;
        QVERIFY(FirmwarePackage::inspect(file, {}, info, error));
        QCOMPARE(info.hwid, kCorvo);
        QCOMPARE(info.version, QStringLiteral("5122040-D04"));
        QVERIFY(info.headerCrcOk && info.hasVersion && info.hasApplication && info.encrypted);
        // The version comes first and the application second, so index 1 below is the application.
        QCOMPARE(info.partitions.size(), 2);
        // Encryption adds its header and nothing else: 3000 bytes of image are stored as 3000
        // bytes behind the header, without padding.
        QCOMPARE(info.partitions.at(1).size, quint64(3000 + AesCrypto::DEFAULT_HEADER_SIZE));
        QCOMPARE(info.signature, FirmwareInfo::Unsigned);
        // Being unsigned is no problem to inspection, which looks at the structure; refusing it is
        // up to checkAuthenticity().
        QVERIFY(FirmwarePackage::problem(info).isEmpty());
        QVERIFY(!bytesOf(file).contains(m_key.toLatin1()));
        // Packing must leave no temporary file next to the finished package.
        QVERIFY(!QFile::exists(file + QStringLiteral(".partial")));
    }

    // The steps and calls of the bootloader update, block sizes as bootloaders
    // report them.
    void applicationDecryptsBlockByBlock_data()
    {
        // 25000 bytes give 97 reads of 256 and a last one of 168, exactly 25 reads of 1000, or two
        // reads of 10239 and one of 4522. Neither 1000 nor 10239 is a multiple of the 16-byte AES
        // block, so the cipher has to carry its state from one call to the next.
        QTest::addColumn<int>("block");
        QTest::newRow("256") << 256;
        QTest::newRow("1000") << 1000;
        QTest::newRow("10239") << 10239;
    }

    void applicationDecryptsBlockByBlock()
    {
        QFETCH(int, block);
        const QByteArray plain = image(25000, 3);
        const QString file = path(QStringLiteral("blocks.fwz"));
        QVERIFY(pack(file, kCorvo, QStringLiteral("5122040-D04"), m_key, QByteArray(), plain));
        fwz_t *h = fwz_open(QFile::encodeName(file).constData(), 0);
        QVERIFY(h);
        uint32_t stored = 0;
        QCOMPARE(fwz_check_crc(h), 0);
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kCorvo, 0, &stored), 0);
        QCOMPARE(fwz_compute_data_crc(h), stored);
        // Found again so that the reads below start at the beginning of the partition, after the
        // checksum pass has gone through its data.
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kCorvo, 0, &stored), 0);
        QByteArray header(AesCrypto::DEFAULT_HEADER_SIZE, '\0');
        // The encryption header stands in front of the image. Reading it first leaves the position
        // at the first encrypted byte, where the loop goes on.
        QCOMPARE(fwz_read(h, header.data(), quint64(header.size())), quint64(header.size()));
        AesCrypto crypto(m_key);
        QVERIFY(crypto.initDecryptionHeader(QString::fromLatin1(header)));
        QByteArray got;
        QByteArray buffer(block, '\0');
        // Ends when fwz_read() returns 0. The last read is usually short, and left(n) keeps bytes
        // of the previous block, still in the buffer, out of the result.
        for (quint64 n; (n = fwz_read(h, buffer.data(), quint64(block))) > 0;) {
            QByteArray out;
            QVERIFY(crypto.cryptByteArray(buffer.left(int(n)), out));
            got += out;
        }
        fwz_close(h);
        QCOMPARE(got, plain);
    }

    // Each refusal needs its own reason, since a wrong key and a package for another device call
    // for different remedies. The messages may name the file and the HWID but must never repeat a
    // key, not even a malformed one.
    void keyCheck()
    {
        const QString file = path(QStringLiteral("k.fwz"));
        QVERIFY(pack(file, kCorvo, QStringLiteral("5122040-D04"), m_key));
        QString error;
        QVERIFY(FirmwarePackage::checkKey(file, kCorvo, m_key, error));
        const QString other = AesCrypto::generateKey();
        QVERIFY(!FirmwarePackage::checkKey(file, kCorvo, other, error));
        QCOMPARE(error, QStringLiteral("k.fwz: invalid encryption header (wrong firmware key, or not encrypted)"));
        QVERIFY(!error.contains(other) && !error.contains(m_key));
        // The key is right this time, so only the HWID can be the cause.
        QVERIFY(!FirmwarePackage::checkKey(file, 8473019, m_key, error)); // a Merlin45's HWID
        QCOMPARE(error, QStringLiteral("k.fwz: no application partition for HWID 8473019"));
        QVERIFY(!FirmwarePackage::checkKey(file, kCorvo, QStringLiteral("abc"), error));
        QVERIFY(!error.contains(QLatin1String("abc")));
    }

    void authenticity_data()
    {
        QTest::addColumn<bool>("sign");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("allowUnsigned");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<QString>("error");

        QTest::newRow("signed, trusted") << true << true << false << false << QString();
        QTest::newRow("signed, key not trusted") << true << false << false << false
                                                 << "p.fwz is signed by a key that is not trusted";
        QTest::newRow("unsigned") << false << false << false << false
                                  << "p.fwz is not signed (unsigned packages are refused unless the setting "
                                     "\"firmwareAllowUnsigned\" allows them)";
        QTest::newRow("unsigned, allowed") << false << false << true << false << QString();
        // The key is trusted and unsigned packages are allowed, so only the signature itself can
        // cause the refusal. Allowing unsigned packages must not let a broken signature pass.
        QTest::newRow("tampered, checksums put right") << true << true << true << true
                                                       << "p.fwz: invalid signature (the package was changed "
                                                          "after it was signed)";
    }

    void authenticity()
    {
        QFETCH(bool, sign);
        QFETCH(bool, trust);
        QFETCH(bool, allowUnsigned);
        QFETCH(bool, tampered);
        QFETCH(QString, error);
        const QString made = path(QStringLiteral("made.fwz"));
        const QString file = path(QStringLiteral("p.fwz"));
        QVERIFY(pack(made, kCorvo, QStringLiteral("5122040-D04"), m_key, sign ? m_signing : QByteArray()));
        // QFile::copy() does not overwrite, so the file left by the previous row has to go first.
        QFile::remove(file);
        if (tampered)
            QVERIFY(tamper(made, file));
        else
            QVERIFY(QFile::copy(made, file));
        // The key that signed the package is the second entry of a comma-separated list, so a
        // lookup that stops at the first entry would fail the trusted row.
        if (trust)
            qputenv(FirmwareKeys::TrustedKeysEnv, "0000000000000000000000000000000000000000000000000000000000000000, "
                                                      + m_public.toHex());
        if (allowUnsigned)
            qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
        QString got;
        // An empty expected error stands for acceptance, so one column gives both the result and
        // the message; a package that passes must leave the message empty.
        QCOMPARE(FirmwarePackage::checkAuthenticity(file, got), error.isEmpty());
        QCOMPARE(got, error);
    }

    void damagedPackagesAreNamed_data()
    {
        QTest::addColumn<int>("cut");   // bytes cut off the end
        QTest::addColumn<int>("flip");  // offset from the end of a byte to flip, or -1
        QTest::addColumn<QString>("error");
        QTest::newRow("truncated") << 10 << -1 << "d.fwz: truncated: the file ends before the package does";
        QTest::newRow("bit flipped in the data") << 0 << 5 << "d.fwz: partition 1: data checksum mismatch";
        // -2 is a marker, not an offset: it makes the test flip a bit of byte 9, counted from the
        // start of the file.
        QTest::newRow("bit flipped in the header") << 0 << -2 << "d.fwz: header checksum mismatch";
    }

    void damagedPackagesAreNamed()
    {
        QFETCH(int, cut);
        QFETCH(int, flip);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("d.fwz"));
        QVERIFY(pack(file, kCorvo, QStringLiteral("5122040-D04"), m_key));
        QByteArray bytes = bytesOf(file);
        bytes.chop(cut);
        // Offset 5 means the sixth byte from the end. The package is unsigned and the application
        // is its last partition, so the flip lands in the data of partition 1, counted from 0.
        if (flip >= 0)
            bytes[bytes.size() - 1 - flip] = char(bytes.at(bytes.size() - 1 - flip) ^ 0x80);
        else if (flip == -2)
            bytes[9] = char(bytes.at(9) ^ 0x01);
        QVERIFY(overwrite(file, bytes));
        // Without this the package would be refused for its missing signature, and the row could
        // not show that the damage was noticed.
        qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
        QString got;
        QVERIFY(!FirmwarePackage::checkAuthenticity(file, got));
        QCOMPARE(got, error);
    }

    // Each row spoils one field and leaves the others valid, so the message can only come from
    // that field. The lengths sit next to the limits where there is one: 60 of 64 key characters,
    // and 256 version characters where 255 are allowed.
    void packRefuses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("signing");
        QTest::addColumn<QString>("error");
        const QString key = AesCrypto::generateKey();
        QTest::newRow("no key") << QString() << "1-A01" << image(10) << QByteArray()
                                << "the firmware key is not set or is not 64 hexadecimal characters";
        QTest::newRow("short key") << key.left(60) << "1-A01" << image(10) << QByteArray()
                                   << "the firmware key is not set or is not 64 hexadecimal characters";
        QTest::newRow("empty image") << key << "1-A01" << QByteArray() << QByteArray() << "the image is empty";
        QTest::newRow("no version") << key << "" << image(10) << QByteArray()
                                    << "the version must be 1 to 255 Latin-1 characters";
        QTest::newRow("long version") << key << QString(256, QLatin1Char('1')) << image(10) << QByteArray()
                                      << "the version must be 1 to 255 Latin-1 characters";
        QTest::newRow("bad signing key") << key << "1-A01" << image(10) << QByteArray(5, 'x')
                                         << "the signing key is not an Ed25519 private key";
    }

    void packRefuses()
    {
        QFETCH(QString, key);
        QFETCH(QString, version);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, signing);
        QFETCH(QString, error);
        FirmwarePackage::PackRequest request;
        request.output = path(QStringLiteral("refused.fwz"));
        request.hwid = kCorvo;
        request.version = version;
        request.image = bytes;
        request.aesKey = key;
        request.signingKey = signing;
        QString got;
        QVERIFY(!FirmwarePackage::pack(request, got));
        QCOMPARE(got, error);
        // A refused request must leave no output. The rows share the file name, so a file left by
        // one would also fail those after it.
        QVERIFY(!QFile::exists(request.output));
    }

    void packIntoMissingFolder()
    {
        FirmwarePackage::PackRequest request;
        request.output = path(QStringLiteral("none/x.fwz"));
        request.hwid = kCorvo;
        request.version = QStringLiteral("1-A01");
        request.image = image(10);
        request.aesKey = m_key;
        QString error;
        QVERIFY(!FirmwarePackage::pack(request, error));
        // Said as the reason a user can act on, not as a read failure.
        QCOMPARE(error, QStringLiteral("cannot write %1: the folder %2 does not exist")
                            .arg(request.output, QDir::toNativeSeparators(QFileInfo(request.output).path())));
        QVERIFY(!error.contains(m_key));
        // Packing must not create the missing folder on its own, so a mistyped path stays an
        // error.
        QVERIFY(!QFileInfo::exists(QFileInfo(request.output).path()));
    }

    void keysFromSettingsAndEnvironment()
    {
        Settings::instance()->setValue(QLatin1String(FirmwareKeys::AesKeySetting), m_key);
        QCOMPARE(FirmwareKeys::aesKey(), m_key);
        const QString other = AesCrypto::generateKey();
        // Set while the setting still holds the first key, so the next check shows which source
        // wins and not merely that the variable is read.
        qputenv(FirmwareKeys::AesKeyEnv, other.toLatin1());
        QCOMPARE(FirmwareKeys::aesKey(), other); // the environment wins
        Settings::instance()->setValue(QLatin1String(FirmwareKeys::TrustedKeysSetting),
                                       QStringList{QString::fromLatin1(m_public.toHex()), QStringLiteral("junk")});
        // The setting holds hexadecimal text and the result raw bytes. An entry that is no key,
        // such as "junk", is dropped without spoiling the valid one beside it.
        QCOMPARE(FirmwareKeys::trustedKeys(), QList<QByteArray>{m_public});
        // cleanup() clears only the environment, and the Settings instance is shared by the whole
        // process, so the stored values are removed here.
        Settings::instance()->remove(QLatin1String(FirmwareKeys::AesKeySetting));
        Settings::instance()->remove(QLatin1String(FirmwareKeys::TrustedKeysSetting));
    }
};

QTEST_GUILESS_MAIN(tst_FirmwarePackage)
#include "tst_firmwarepackage.moc"
