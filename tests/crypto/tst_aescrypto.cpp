// The firmware cipher: keys as text, the header and its key check, decryption
// in blocks of any size, and agreement with an independent AES-256-CTR.

#include <aescrypto.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Byte i is (7i + i/256) mod 256. The second term shifts each run of 256 bytes by one: byte 0 is
// 0, byte 256 is 1. Without it the data would repeat every 256 bytes, and output displaced by that
// much would still compare equal. The data holds zero bytes, so it has to be handled by size and
// not as text.
QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The header and the encrypted bytes of `plain` under `key`.
bool encrypt(const QString &key, const QByteArray &plain, QByteArray &header, QByteArray &cipher)
{
    // The header comes first, because cryptByteArray() refuses to work until one has been set up.
    // The size test also catches the empty header returned for an unusable key.
    AesCrypto crypto(key);
    header = crypto.initEncryptionHeader();
    return header.size() == AesCrypto::DEFAULT_HEADER_SIZE && crypto.cryptByteArray(plain, cipher);
}
} // namespace

class tst_AesCrypto : public QObject
{
    Q_OBJECT

private:
    // Made once with the test object, so all the tests of a run share it.
    QString m_key = AesCrypto::generateKey();

private Q_SLOTS:
    void keyText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("generated") << AesCrypto::generateKey() << true;
        QTest::newRow("upper case") << QString(64, QLatin1Char('A')) << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("63 digits") << QString(63, QLatin1Char('1')) << false;
        QTest::newRow("65 digits") << QString(65, QLatin1Char('1')) << false;
        // 63 digits and a "g" make 64 characters: the length is right and only the digit is wrong.
        QTest::newRow("not hexadecimal") << QString(63, QLatin1Char('1')) + QLatin1Char('g') << false;
        // Also 64 characters, so it fails on the spaces and shows that they are not trimmed away.
        QTest::newRow("spaces") << QLatin1Char(' ') + QString(62, QLatin1Char('1')) + QLatin1Char(' ') << false;
    }

    void keyText()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(AesCrypto::isValidKeyText(key), valid);
        AesCrypto crypto(key);
        // The constructor takes bad text without complaint; the failure shows as a missing key and
        // an empty header.
        QCOMPARE(crypto.hasKey(), valid);
        QCOMPARE(crypto.initEncryptionHeader().isEmpty(), !valid);
    }

    void generatedKeysDiffer()
    {
        QVERIFY(AesCrypto::generateKey() != AesCrypto::generateKey());
        QCOMPARE(AesCrypto::generateKey().size(), AesCrypto::KEY_TEXT_SIZE);
    }

    void headerIsTextWithoutTheKey()
    {
        AesCrypto crypto(m_key);
        const QByteArray header = crypto.initEncryptionHeader();
        QCOMPARE(header.size(), int(AesCrypto::DEFAULT_HEADER_SIZE));
        QVERIFY(header.startsWith("A256CTR1:"));
        QVERIFY(!header.contains('\0')); // it is handed over as text up to the first zero byte
        QVERIFY(!header.contains(m_key.toLatin1()));
        // A quarter of the key text, so a header carrying only the start of the key fails too.
        QVERIFY(!header.contains(m_key.left(16).toLatin1()));
        // A fresh counter block every time.
        QVERIFY(crypto.initEncryptionHeader() != header);
    }

    void decryptsInBlocksOfAnySize_data()
    {
        QTest::addColumn<int>("block");
        // 15, 16 and 17 lie around the AES block of 16 bytes; 100000 exceeds the data, so
        // everything goes in one call.
        for (int block : {1, 15, 16, 17, 128, 256, 1000, 4096, 10239, 100000})
            QTest::newRow(qPrintable(QString::number(block))) << block;
    }

    void decryptsInBlocksOfAnySize()
    {
        QFETCH(int, block);
        // 50001 is 3125 blocks of 16 and one byte over, so the stream ends inside a block.
        const QByteArray plain = image(50001);
        QByteArray header, cipher;
        QVERIFY(encrypt(m_key, plain, header, cipher));
        QCOMPARE(cipher.size(), plain.size());
        QVERIFY(cipher != plain);

        AesCrypto crypto(m_key);
        QVERIFY(crypto.initDecryptionHeader(QString::fromLatin1(header)));
        QByteArray got;
        // The header is set once, before the loop, so the position in the key stream must carry
        // over between calls, even from the middle of a block. With pieces of 10239 the fifth has
        // only 9045 bytes, as mid() stops at the end.
        for (int at = 0; at < cipher.size(); at += block) {
            QByteArray out;
            QVERIFY(crypto.cryptByteArray(cipher.mid(at, block), out));
            got += out;
        }
        QCOMPARE(got, plain);
    }

    void headerStartsTheStreamAgain()
    {
        const QByteArray plain = image(1000);
        QByteArray header, cipher;
        QVERIFY(encrypt(m_key, plain, header, cipher));
        AesCrypto crypto(m_key);
        QByteArray out;
        QVERIFY(crypto.initDecryptionHeader(QString::fromLatin1(header)));
        // 300 bytes are 18 blocks and 12 bytes, so the first pass stops inside a block. Setting
        // the header again must drop that remainder as well as the counter. `out` is reused, so
        // the final comparison also shows that a call replaces its old content.
        QVERIFY(crypto.cryptByteArray(cipher.left(300), out));
        QVERIFY(crypto.initDecryptionHeader(QString::fromLatin1(header)));
        QVERIFY(crypto.cryptByteArray(cipher, out));
        QCOMPARE(out, plain);
    }

    void wrongKeyIsToldByTheHeader()
    {
        QByteArray header, cipher;
        QVERIFY(encrypt(m_key, image(64), header, cipher));
        AesCrypto other(AesCrypto::generateKey());
        QVERIFY(!other.initDecryptionHeader(QString::fromLatin1(header)));
        QByteArray out;
        QVERIFY(!other.cryptByteArray(cipher, out)); // and nothing is decrypted
        QVERIFY(out.isEmpty());
        // A key that differs in its last bit only.
        QString close = m_key;
        // The last digit becomes 0, or 1 if it was 0 already, so the text always changes and stays
        // valid.
        close[63] = close.at(63) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        QVERIFY(!AesCrypto(close).initDecryptionHeader(QString::fromLatin1(header)));
    }

    void withoutKeyOnlyTheFormatCounts()
    {
        QByteArray header, cipher;
        QVERIFY(encrypt(m_key, image(64), header, cipher));
        AesCrypto noKey{QString()};
        // With no key there is nothing to compare the check digits with, so a well-formed header
        // is accepted; decryption is still refused.
        QVERIFY(noKey.initDecryptionHeader(QString::fromLatin1(header)));
        QByteArray out;
        QVERIFY(!noKey.cryptByteArray(cipher, out));
        // A malformed key text is not "no key": it refuses every header.
        QVERIFY(!AesCrypto(QStringLiteral("1234")).initDecryptionHeader(QString::fromLatin1(header)));
    }

    void malformedHeaders_data()
    {
        QTest::addColumn<QString>("header");
        QByteArray header, cipher;
        encrypt(m_key, image(16), header, cipher);
        const QString good = QString::fromLatin1(header);
        QTest::newRow("empty") << QString();
        // Right length and all hexadecimal, but without the prefix.
        QTest::newRow("plain image") << QString::fromLatin1(image(64).toHex().left(64));
        QTest::newRow("one short") << good.left(63);
        QTest::newRow("one long") << good + QLatin1Char('0');
        QString b = good;
        b[0] = QLatin1Char('B');
        QTest::newRow("prefix") << b;
        b = good;
        // The header is 64 characters: prefix at 0 to 8, counter block at 9 to 40, separator at 41
        // and check digits from 42. Each row from here on spoils one character of one part.
        b[20] = QLatin1Char('x');
        QTest::newRow("counter digit") << b;
        b = good;
        b[41] = QLatin1Char('-');
        QTest::newRow("separator") << b;
        b = good;
        b[63] = QLatin1Char('z');
        QTest::newRow("check digit") << b;
    }

    void malformedHeaders()
    {
        QFETCH(QString, header);
        // Without a key only the format can cause the refusal. With a key, a bad check digit could
        // also fail the key comparison, so the keyless case is the stricter one.
        QVERIFY(!AesCrypto(QString()).initDecryptionHeader(header));
        QVERIFY(!AesCrypto(m_key).initDecryptionHeader(header));
    }

    void cryptBeforeHeaderFails()
    {
        // The key is valid, but no header has given a counter block to start from.
        AesCrypto crypto(m_key);
        QByteArray out;
        QVERIFY(!crypto.cryptByteArray(image(16), out));
    }

    // The same bytes as OpenSSL's command-line AES-256-CTR with the key and the
    // counter block from the header.
    void agreesWithOpensslEnc()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl is not installed (scripts/install-deps installs it)");
        const QByteArray plain = image(10000);
        QByteArray header, cipher;
        QVERIFY(encrypt(m_key, plain, header, cipher));
        // Skips the 9 characters of the prefix and takes 32 hexadecimal digits, the 16 bytes of
        // the counter block. Both -K and -iv expect hexadecimal text, so key and counter go over
        // unchanged.
        const QString iv = QString::fromLatin1(header.mid(9, 32));
        QProcess p;
        p.start(openssl, {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                          QStringLiteral("-K"), m_key, QStringLiteral("-iv"), iv});
        QVERIFY(p.waitForStarted());
        p.write(cipher);
        // openssl reads until its input ends; with the channel left open it would not finish and
        // the wait below would time out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), plain);
    }
};

QTEST_GUILESS_MAIN(tst_AesCrypto)
#include "tst_aescrypto.moc"
