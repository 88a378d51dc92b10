// Package signatures: a signature verifies under its key only, and any change
// of message, signature or key makes it fail.

#include <signing.h>

#include <QtTest>

// Checks the Signing functions with freshly generated keys. The first test signs a message and
// expects verification to succeed, then changes one input at a time, so a refusal can only come
// from that change. The second passes keys and signatures of the wrong length and expects an empty
// result or false.
class tst_Signing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signAndVerify()
    {
        QByteArray priv, pub;
        QVERIFY(Signing::generateKeyPair(priv, pub));
        QCOMPARE(priv.size(), Signing::KeySize);
        QCOMPARE(pub.size(), Signing::KeySize);
        QCOMPARE(Signing::publicKey(priv), pub);

        const QByteArray message("firmware digest");
        const QByteArray sig = Signing::sign(priv, message);
        QCOMPARE(sig.size(), Signing::SignatureSize);
        QVERIFY(Signing::verify(pub, message, sig));

        QVERIFY(!Signing::verify(pub, QByteArray("firmware digesT"), sig));
        QByteArray bad = sig;
        // Flips only the lowest bit of byte 10, so the signature keeps its length and fails on
        // content alone.
        bad[10] = char(bad[10] ^ 1);
        QVERIFY(!Signing::verify(pub, message, bad));
        QByteArray otherPriv, otherPub;
        QVERIFY(Signing::generateKeyPair(otherPriv, otherPub));
        QVERIFY(otherPub != pub);
        QVERIFY(!Signing::verify(otherPub, message, sig));
    }

    void malformedInput()
    {
        QVERIFY(Signing::publicKey(QByteArray(31, 'a')).isEmpty());
        QVERIFY(Signing::sign(QByteArray(), QByteArray("x")).isEmpty());
        QByteArray priv, pub;
        QVERIFY(Signing::generateKeyPair(priv, pub));
        // This signature comes from a complete key, so the refusals below are due to the shortened
        // arguments.
        const QByteArray sig = Signing::sign(priv, QByteArray("x"));
        QVERIFY(!Signing::verify(pub.left(31), QByteArray("x"), sig));
        QVERIFY(!Signing::verify(pub, QByteArray("x"), sig.left(63)));
        QVERIFY(!Signing::verify(QByteArray(32, '\0'), QByteArray("x"), sig));
    }
};

QTEST_GUILESS_MAIN(tst_Signing)
#include "tst_signing.moc"
