// The validity mark is written last: an update stopped after the block that
// holds the mark, and before the image is whole, leaves an image the
// bootloader does not start. For every family, on whole images.

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47349;
}

#include "updatefixtures.h"

class tst_FlasqUpdateMark : public UpdateFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup() { cleanupSite(); }

    // The families' bootloaders with small application areas, so that whole
    // images stay short on the paced line: the mark where each family's tool
    // looks for it (Wren28: 0xDFFE inside its area; others at its end).
    void stoppedAfterTheMarksBlock_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("preset");
        QTest::addColumn<uint>("startAddr");
        QTest::addColumn<uint>("endAddr");
        QTest::addColumn<uint>("markAddr");
        QTest::newRow("Wren28, mark mid-image, a block after it")
            << int(ZVKObject::Wren28) << int(P644x512) << 0xD800u << 0xE1FFu << 0xDFFEu;
        QTest::newRow("Corvo40, mark in the last block")
            << int(ZVKObject::Corvo40) << int(P644) << 0u << 0x5FFu << 0x5FEu;
        QTest::newRow("Merlin45, zero mark in the last block")
            << int(ZVKObject::Merlin45) << int(PSTM8) << 0xB000u << 0xB5FBu << 0xB5FEu;
    }

    void stoppedAfterTheMarksBlock()
    {
        QFETCH(int, type);
        QFETCH(int, preset);
        QFETCH(uint, startAddr);
        QFETCH(uint, endAddr);
        QFETCH(uint, markAddr);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Type(type), Preset(preset), 0));
        const QByteArray image = smallArea(site, startAddr, endAddr, markAddr);
        QVERIFY(!image.isEmpty());
        const QString file = package(QStringLiteral("m%1.fwz").arg(preset), ZVKObject::Type(type), image);

        // Stopped once the block write that covers the mark's address was
        // answered (write 0 is the mark's erase).
        QPointer<FlasqUpdateTask> task;
        onTask = [&task](FlasqUpdateTask *t) { task = t; };
        eachKind(site.device.data(), [&task, markAddr](auto &b) {
            b.onWrite = [&task, &b, markAddr](int index) {
                if (task && index > 0 && b.lastWriteCovers(markAddr))
                    task->abort();
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::AbortedError);
        QVERIFY2(error.startsWith(QLatin1String("Update interrupted after")), qPrintable(error));
        // Every byte up to the mark's block is written; the mark itself is not.
        const int block = int(site.device->identity().erasePageSize());
        const int markBlockEnd = int((markAddr - startAddr) / uint(block) + 1) * block;
        QByteArray expected = image.left(markBlockEnd);
        expected.replace(int(markAddr - startAddr), 2, "\xFF\xFF");
        QCOMPARE(memory(site.device.data(), startAddr, markBlockEnd), expected);
        QVERIFY(!site.device->isAppValid());
        eachKind(site.device.data(), [](auto &b) {
            QVERIFY(!b.started);
            QVERIFY(!b.requests.contains(Flasq::QuitRestartCmd));
        });
        QVERIFY(deviceBusRestored());

        // The re-run finds it in its bootloader and finishes the image, the
        // mark last.
        eachKind(site.device.data(), [](auto &b) { b.onWrite = nullptr; });
        onTask = nullptr;
        QCOMPARE(update(site, file, error), Job::NoError);
        QCOMPARE(memory(site.device.data(), startAddr, image.size()), image);
        QVERIFY(site.device->isAppValid());
        eachKind(site.device.data(), [](auto &b) { QVERIFY(b.started); });
    }

    // An image that ends inside the mark: its one mark byte is written, the
    // byte beyond the image stays erased, and the half mark starts nothing.
    void imageEndingInsideTheMark()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        const QByteArray whole = smallArea(site, 0, 0x5FF, 0x5FE);
        QVERIFY(!whole.isEmpty());
        const QByteArray image = whole.left(whole.size() - 1);
        const QString file = package(QStringLiteral("half.fwz"), ZVKObject::Corvo40, image);
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QVERIFY2(error.contains(QLatin1String("bootloader still answers")), qPrintable(error));
        QCOMPARE(memory(site.device.data(), 0, whole.size()), image + QByteArray(1, char(0xFF)));
        QVERIFY(!site.device->isAppValid());
        QVERIFY(deviceBusRestored());
    }
};

QTEST_MAIN(tst_FlasqUpdateMark)
#include "tst_flasqupdatemark.moc"
