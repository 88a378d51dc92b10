/*
 * Tests the wrappers that publish configuration and runtime records to QML as dynamic properties.
 * A test takes a record from the fixtures or builds one, hands it to a wrapper's update() and
 * reads the keys back by name through QObject::property(), where a key that was not written comes
 * back as an invalid QVariant. Slots ending in _data supply the rows for the slot of the same
 * name. Wrappers are built inside the test that uses them, so no published key is carried from one
 * test or row to the next.
 */
#include "qmlconfigdata.h"
#include "recordfixtures.h"

#include <QtTest>

// Lets a QList<MotorIpPosition> travel in a QVariant, which the "ips" column of motorKeys_data()
// and its QFETCH depend on.
Q_DECLARE_METATYPE(MotorIpPosition)

// The QML wrappers: which keys each update writes and what they hold.
class tst_QmlConfigData : public QObject
{
    Q_OBJECT

private:
    // Builds the expected value for a published list, with elements stored as int. The element
    // type matters when a test looks at userType() as well as the value.
    static QVariantList ints(std::initializer_list<int> values)
    {
        QVariantList list;
        for (int v : values)
            list.append(v);
        return list;
    }

    // Same as ints() but with uint elements, the type in which group addresses are expected.
    static QVariantList uints(std::initializer_list<uint> values)
    {
        QVariantList list;
        for (uint v : values)
            list.append(v);
        return list;
    }

    // Names the keys a DC update must write. dcKeys() walks this list, so a key added here must
    // also be written by the wrapper or that test fails. The list is built on the first call and
    // then shared by reference.
    static const QStringList &dcKeyNames()
    {
        static const QStringList keys = {"upRollingSpeed", "downRollingSpeed", "slowRollingSpeed",
                                         "softStartValue", "softStopValue", "softStartStatus", "softStopStatus"};
        return keys;
    }

    // Takes the names of dynamic properties alone, so a property declared with Q_PROPERTY would
    // not appear. The result is a set, which makes comparisons independent of the order in which a
    // wrapper writes its keys.
    static QSet<QString> dynamicKeys(const QObject &object)
    {
        QSet<QString> keys;
        for (const QByteArray &name : object.dynamicPropertyNames())
            keys.insert(QString::fromLatin1(name));
        return keys;
    }

private Q_SLOTS:
    // Fixes what is published before the first update. The standard wrapper starts without the
    // listed keys, while the motor and DC wrappers already publish both end limits as -1, the
    // value that stands for an unknown limit.
    void construction()
    {
        QmlConfigData base;
        QVERIFY(base.dynamicPropertyNames().isEmpty());
        // The base wrapper publishes nothing, even from a DC record that has the standard, motor
        // and DC layers filled.
        base.update(makeDCMotor());
        QVERIFY(base.dynamicPropertyNames().isEmpty());

        QmlStdConfigData std;
        // property() returns an invalid QVariant for a key that does not exist. The key doubles as
        // the failure message, so a failing pass of the loop says which one it was.
        for (const char *key : {"networkConfig", "appVersion", "label", "serialNumber"})
            QVERIFY2(!std.property(key).isValid(), key);

        QmlMotorConfigData motor;
        QCOMPARE(motor.property("upEndLimit"), QVariant(-1));
        QCOMPARE(motor.property("downEndLimit"), QVariant(-1));
        QVERIFY(!motor.property("ips").isValid());
        QVERIFY(!motor.property("label").isValid());

        QmlDCMotorConfigData dc;
        QCOMPARE(dc.property("upEndLimit"), QVariant(-1));
        QVERIFY(!dc.property("upRollingSpeed").isValid());
    }

    // Checks the values written from a standard record, and also their stored types, since QML
    // code sees the type of a QVariant as well as its content.
    void standardKeys()
    {
        QmlStdConfigData wrapper;
        wrapper.update(makeStd());
        QCOMPARE(wrapper.property("firmwareVersion"), QVariant(QStringLiteral("8816302-C07")));
        QCOMPARE(wrapper.property("label"), QVariant(QByteArrayLiteral("Kitchen")));
        // Comparing QVariants may convert between types, so the equality above does not prove that
        // the label is kept as a QByteArray and not as a QString.
        QCOMPARE(wrapper.property("label").userType(), int(QMetaType::QByteArray));
        QCOMPARE(wrapper.property("serialNumber"), QVariant(QByteArrayLiteral("SN-0042")));
        // An empty group slot stays in the list as 0, so positions in the list match positions in
        // the record.
        QCOMPARE(wrapper.property("groups").toList(), uints({0x010203, 0, 0x0A0B0C}));
        QCOMPARE(wrapper.property("groups").toList().at(0).userType(), int(QMetaType::UInt));
        // Counts the non-zero slots: 0x010203 and 0x0A0B0C count, the 0 between them does not.
        QCOMPARE(wrapper.property("groupsCount"), QVariant(2));
        // The version is published as text only.
        QVERIFY(!wrapper.property("appVersion").isValid());
        QVERIFY(!wrapper.property("networkConfig").isValid());
    }

    // Rows pair a group list with the number of used slots. An empty slot is 0, so {0, 0, 0, 0}
    // counts as 0 although it has four entries.
    void groupsCount_data()
    {
        QTest::addColumn<QList<quint32>>("groups");
        QTest::addColumn<int>("count");
        QTest::newRow("5, 0, 9") << QList<quint32>{5, 0, 9} << 2;
        QTest::newRow("none") << QList<quint32>{} << 0;
        QTest::newRow("all empty") << QList<quint32>{0, 0, 0, 0} << 0;
        QTest::newRow("full") << QList<quint32>{1, 2, 3} << 3;
    }

    // The count and the list must disagree when slots are empty: for 5, 0, 9 the count is 2 while
    // the published list still has 3 entries.
    void groupsCount()
    {
        QFETCH(QList<quint32>, groups);
        QFETCH(int, count);
        StdConfigData record;
        record.getData().groups = groups;
        QmlStdConfigData wrapper;
        wrapper.update(record);
        QCOMPARE(wrapper.property("groupsCount"), QVariant(count));
        QCOMPARE(wrapper.property("groups").toList().size(), groups.size());
    }

    // A default record knows neither version nor label. The version then reads as empty text, and
    // the label as a null QByteArray, not merely an empty one.
    void unknownVersionIsEmptyText()
    {
        QmlStdConfigData wrapper;
        wrapper.update(StdConfigData());
        QVERIFY(wrapper.property("firmwareVersion").toString().isEmpty());
        QVERIFY(wrapper.property("label").toByteArray().isNull());
    }

    // The overload that takes the base type has to look at what the record really holds. It writes
    // nothing when there is no standard layer.
    void standardWrapperTakesBaseRecords()
    {
        QmlStdConfigData wrapper;
        wrapper.update(ConfigData());
        QVERIFY(!wrapper.property("firmwareVersion").isValid());
        // A record reached as a plain ConfigData still carries its layers.
        wrapper.update(static_cast<const ConfigData &>(makeMotor("Hall")));
        QCOMPARE(wrapper.property("label"), QVariant(QByteArrayLiteral("Hall")));
        // A standard wrapper stops at the standard layer: the motor values in this record are
        // present but not published.
        QVERIFY(!wrapper.property("rotDirection").isValid());
    }

    // The first three columns go into the record, the others are what the wrapper must publish.
    // Limits are quint16 in the record and int when shown, which leaves room for -1.
    void motorKeys_data()
    {
        QTest::addColumn<quint16>("up");
        QTest::addColumn<quint16>("down");
        QTest::addColumn<QList<MotorIpPosition>>("ips");
        QTest::addColumn<int>("upShown");
        QTest::addColumn<int>("downShown");
        QTest::addColumn<QVariantList>("pulses");
        QTest::addColumn<QVariantList>("pcts");
        QTest::addColumn<int>("pulseCount");
        QTest::addColumn<int>("pctCount");

        // Positions are split into two parallel lists: {1200, 30} and {2400, 60} become pulses
        // 1200, 2400 and percentages 30, 60.
        QTest::newRow("known") << quint16(100) << quint16(4000)
                               << QList<MotorIpPosition>{{1200, 30}, {2400, 60}}
                               << 100 << 4000 << ints({1200, 2400}) << ints({30, 60}) << 2 << 2;
        // 0xFFFF is the record's mark for an unknown limit and is shown as -1. Without positions
        // both lists are empty and both counts are 0.
        QTest::newRow("unknown limits") << quint16(0xFFFF) << quint16(0xFFFF) << QList<MotorIpPosition>{}
                                        << -1 << -1 << QVariantList() << QVariantList() << 0 << 0;
        // 0 is a real limit and must not be treated as missing. 0xFFFE is the largest value that
        // is still a limit, so it is shown as 65534.
        QTest::newRow("zero limit is known") << quint16(0) << quint16(0xFFFE) << QList<MotorIpPosition>{}
                                             << 0 << 0xFFFE << QVariantList() << QVariantList() << 0 << 0;
        // Unknown halves of a position stay in the lists as 0xFFFF or 0xFF but are left out of the
        // counts. Here 500 is the one known pulse and 10 the one known percentage, so both counts
        // are 1 with three entries in each list.
        QTest::newRow("partly known ips") << quint16(1) << quint16(2)
                                          << QList<MotorIpPosition>{{0xFFFF, 0xFF}, {500, 0xFF}, {0xFFFF, 10}}
                                          << 1 << 2 << ints({0xFFFF, 500, 0xFFFF}) << ints({0xFF, 0xFF, 10}) << 1 << 1;
    }

    // Starts from the motor fixture and replaces just the limits and positions, so the direction
    // and label checked below still come from the fixture.
    void motorKeys()
    {
        QFETCH(quint16, up);
        QFETCH(quint16, down);
        QFETCH(QList<MotorIpPosition>, ips);
        QFETCH(int, upShown);
        QFETCH(int, downShown);
        QFETCH(QVariantList, pulses);
        QFETCH(QVariantList, pcts);
        QFETCH(int, pulseCount);
        QFETCH(int, pctCount);

        MotorConfigData record = makeMotor();
        record.getData().upEndLimit = up;
        record.getData().downEndLimit = down;
        record.getData().ips = ips;
        QmlMotorConfigData wrapper;
        wrapper.update(record);
        // The direction is published as a plain int, not as the enum type, hence the cast on the
        // expected side.
        QCOMPARE(wrapper.property("rotDirection"), QVariant(int(DTSMotor::REVERSED_DIRECTION)));
        QCOMPARE(wrapper.property("upEndLimit"), QVariant(upShown));
        QCOMPARE(wrapper.property("downEndLimit"), QVariant(downShown));
        QCOMPARE(wrapper.property("ipsPulse").toList(), pulses);
        QCOMPARE(wrapper.property("ipsPct").toList(), pcts);
        QCOMPARE(wrapper.property("ipsPulseCount"), QVariant(pulseCount));
        QCOMPARE(wrapper.property("ipsPctCount"), QVariant(pctCount));
        // The motor update includes the standard one.
        QCOMPARE(wrapper.property("label"), QVariant(QByteArrayLiteral("Kitchen")));
    }

    // clear() returns the limits to their unknown value and drops "ips", but it is not a full
    // reset: other keys from the last update survive.
    void motorClear()
    {
        QmlMotorConfigData wrapper;
        wrapper.update(makeMotor());
        QCOMPARE(wrapper.property("upEndLimit"), QVariant(100));
        // Set by hand so that clear() has a value to remove.
        wrapper.setProperty("ips", 5);
        wrapper.clear();
        QCOMPARE(wrapper.property("upEndLimit"), QVariant(-1));
        QCOMPARE(wrapper.property("downEndLimit"), QVariant(-1));
        QVERIFY(!wrapper.property("ips").isValid());
        // Everything else stays as it was.
        QCOMPARE(wrapper.property("ipsPulseCount"), QVariant(2));
        // A standard key outlives clear() too, so a caller that switches to another device needs
        // an update, not just a clear.
        QCOMPARE(wrapper.property("label"), QVariant(QByteArrayLiteral("Kitchen")));
    }

    // Which key groups each overload of each wrapper writes, for each record class.
    void overloads_data()
    {
        QTest::addColumn<int>("wrapper");    // 1 standard, 2 motor, 3 DC motor
        QTest::addColumn<int>("overload");   // static type of the argument: 0 base .. 3 DC
        QTest::addColumn<int>("record");     // class of the record's data: 0 base .. 3 DC
        QTest::addColumn<bool>("stdWritten");
        QTest::addColumn<bool>("motorWritten");
        QTest::addColumn<bool>("dcWritten");

        // A plain record has no layers, so there is nothing to write, whatever the wrapper.
        QTest::newRow("std(base record)") << 1 << 0 << 0 << false << false << false;
        // The base overload looks at the data behind the reference, finds the standard layer
        // inside the DC record and writes that part.
        QTest::newRow("std(base ref to DC)") << 1 << 0 << 3 << true << false << false;
        QTest::newRow("std(std)") << 1 << 1 << 1 << true << false << false;
        QTest::newRow("motor(base record)") << 2 << 0 << 0 << false << false << false;
        QTest::newRow("motor(base ref to std)") << 2 << 0 << 1 << true << false << false;
        QTest::newRow("motor(base ref to motor)") << 2 << 0 << 2 << true << true << false;
        QTest::newRow("motor(base ref to DC)") << 2 << 0 << 3 << true << true << false;
        // The static type of the argument decides here. A motor record passed as StdConfigData
        // gets the standard keys alone, unlike the same record passed as ConfigData in the row
        // before the previous one.
        QTest::newRow("motor(std ref to motor)") << 2 << 1 << 2 << true << false << false;
        QTest::newRow("motor(motor)") << 2 << 2 << 2 << true << true << false;
        // The DC update does not include the shallower ones: with DC data the DC wrapper writes
        // the DC keys and leaves the motor and standard keys alone.
        QTest::newRow("DC(base ref to DC)") << 3 << 0 << 3 << false << false << true;
        // When the record has no DC layer, the DC wrapper falls back to the motor handling, and in
        // the next row to the standard one.
        QTest::newRow("DC(base ref to motor)") << 3 << 0 << 2 << true << true << false;
        QTest::newRow("DC(base ref to std)") << 3 << 0 << 1 << true << false << false;
        QTest::newRow("DC(DC)") << 3 << 3 << 3 << false << false << true;
        // Passing DC data as MotorConfigData selects the motor overload, so the DC keys stay
        // unwritten although the record has them.
        QTest::newRow("DC(motor ref to DC)") << 3 << 2 << 3 << true << true << false;
        QTest::newRow("DC(std ref to DC)") << 3 << 1 << 3 << true << false << false;
    }

    // Builds the wrapper and record named by the row, calls one overload and checks by key names
    // which groups appeared. Values are left to the other tests.
    void overloads()
    {
        QFETCH(int, wrapper);
        QFETCH(int, overload);
        QFETCH(int, record);
        QFETCH(bool, stdWritten);
        QFETCH(bool, motorWritten);
        QFETCH(bool, dcWritten);

        const DCMotorConfigData dc = makeDCMotor();
        const MotorConfigData motor = makeMotor();
        const StdConfigData std = makeStd();
        const ConfigData base;
        // The casts give the branches one common type, so data refers to the chosen record itself
        // and its deeper layers stay reachable behind the base reference.
        const ConfigData &data = record == 3 ? static_cast<const ConfigData &>(dc)
                                 : record == 2 ? static_cast<const ConfigData &>(motor)
                                 : record == 1 ? static_cast<const ConfigData &>(std)
                                               : base;

        // Held through the standard wrapper type, the common base of the three. The row's wrapper
        // number says which downcast is valid later.
        QScopedPointer<QmlStdConfigData> w(wrapper == 3 ? new QmlDCMotorConfigData
                                           : wrapper == 2 ? new QmlMotorConfigData
                                                          : new QmlStdConfigData);
        // Motor and DC wrappers already have keys after construction, so a row that writes nothing
        // is compared with this set and not with an empty one.
        const QSet<QString> before = dynamicKeys(*w);

        // The tens digit is the wrapper and the units digit the overload: a DC wrapper called with
        // a StdConfigData reference gives 3 * 10 + 1 = 31. The downcasts of data are valid because
        // no row has a record class below its overload; a new row must keep to that.
        switch (wrapper * 10 + overload) {
        case 10: w->update(data); break;
        case 11: w->update(static_cast<const StdConfigData &>(data)); break;
        case 20: static_cast<QmlMotorConfigData &>(*w).update(data); break;
        case 21: static_cast<QmlMotorConfigData &>(*w).update(static_cast<const StdConfigData &>(data)); break;
        case 22: static_cast<QmlMotorConfigData &>(*w).update(static_cast<const MotorConfigData &>(data)); break;
        case 30: static_cast<QmlDCMotorConfigData &>(*w).update(data); break;
        case 31: static_cast<QmlDCMotorConfigData &>(*w).update(static_cast<const StdConfigData &>(data)); break;
        case 32: static_cast<QmlDCMotorConfigData &>(*w).update(static_cast<const MotorConfigData &>(data)); break;
        case 33: static_cast<QmlDCMotorConfigData &>(*w).update(static_cast<const DCMotorConfigData &>(data)); break;
        default: QFAIL("no such overload");
        }

        const QSet<QString> after = dynamicKeys(*w);
        // Two keys stand for the standard group, two for the motor group and one for the DC group.
        // The end limits would not do for the motor group, since construction already sets them.
        QCOMPARE(after.contains("firmwareVersion"), stdWritten);
        QCOMPARE(after.contains("groupsCount"), stdWritten);
        QCOMPARE(after.contains("rotDirection"), motorWritten);
        QCOMPARE(after.contains("ipsPctCount"), motorWritten);
        QCOMPARE(after.contains("softStopStatus"), dcWritten);
        if (!stdWritten && !motorWritten && !dcWritten)
            QCOMPARE(after, before);
        // A call through the base type reaches the wrapper's own handling.
        if (overload == 0) {
            // A second, fresh wrapper is needed because the first one already holds the keys that
            // the call is meant to write.
            QScopedPointer<QmlStdConfigData> again(wrapper == 3 ? new QmlDCMotorConfigData
                                                   : wrapper == 2 ? new QmlMotorConfigData
                                                                  : new QmlStdConfigData);
            // With the static type QmlConfigData, the derived handling can be reached only by
            // virtual dispatch. The same keys must appear as after the direct call.
            static_cast<QmlConfigData &>(*again).update(data);
            QCOMPARE(dynamicKeys(*again), after);
        }
    }

    // Checks the DC values, then updates the same wrapper from a default record to show that
    // unknown values replace the old ones.
    void dcKeys()
    {
        QmlDCMotorConfigData wrapper;
        wrapper.update(makeDCMotor());
        QCOMPARE(wrapper.property("upRollingSpeed"), QVariant(20));
        QCOMPARE(wrapper.property("downRollingSpeed"), QVariant(21));
        QCOMPARE(wrapper.property("slowRollingSpeed"), QVariant(17));
        QCOMPARE(wrapper.property("softStartValue"), QVariant(150));
        QCOMPARE(wrapper.property("softStopValue"), QVariant(140));
        QCOMPARE(wrapper.property("softStartStatus"), QVariant(true));
        QCOMPARE(wrapper.property("softStopStatus"), QVariant(true));
        for (const QString &key : dcKeyNames())
            QVERIFY2(wrapper.property(key.toLatin1()).isValid(), qPrintable(key));
        // Motor and standard keys are not refreshed by the DC update.
        QCOMPARE(wrapper.property("upEndLimit"), QVariant(-1));
        QVERIFY(!wrapper.property("label").isValid());

        // A default DC record is published with its raw defaults: speed 0, ramp value 255 and
        // status false. Unlike the end limits, these are not turned into -1.
        DCMotorConfigData unknown;
        wrapper.update(unknown);
        QCOMPARE(wrapper.property("upRollingSpeed"), QVariant(0));
        QCOMPARE(wrapper.property("softStopValue"), QVariant(255));
        QCOMPARE(wrapper.property("softStopStatus"), QVariant(false));
    }

    // QML reaches these methods by name through the meta-object, so the signatures must be
    // registered there, not merely exist in C++.
    void invokableFromMetaObject()
    {
        QmlMotorConfigData wrapper;
        QVERIFY(QMetaObject::invokeMethod(&wrapper, "clear"));
        // invokeMethod() picks the overload by the type name given to Q_ARG, so this reaches the
        // motor update.
        QVERIFY(QMetaObject::invokeMethod(&wrapper, "update", Q_ARG(MotorConfigData, makeMotor())));
        QCOMPARE(wrapper.property("upEndLimit"), QVariant(100));
        const QMetaObject *mo = wrapper.metaObject();
        // Lookups use normalized signatures, in which a const reference parameter appears as the
        // bare type.
        QVERIFY(mo->indexOfMethod("update(ConfigData)") >= 0);
        QVERIFY(mo->indexOfMethod("update(StdConfigData)") >= 0);
        QVERIFY(mo->indexOfMethod("update(MotorConfigData)") >= 0);
        QVERIFY(mo->indexOfConstructor("QmlMotorConfigData(QObject*)") >= 0);
        // newInstance() returns null unless a constructor is marked invokable. The call passes no
        // parent, so the scoped pointer owns the result.
        QScopedPointer<QObject> made(QmlDCMotorConfigData::staticMetaObject.newInstance());
        QVERIFY(qobject_cast<QmlDCMotorConfigData *>(made.data()));
    }

    // Counters are published as 0 from the start, while the two position keys do not exist until a
    // position is known.
    void runtimeConstruction()
    {
        QmlRuntimeData wrapper;
        QVERIFY(!wrapper.property("posPCent").isValid());
        QVERIFY(!wrapper.property("posPulse").isValid());
        const QStringList counters = {
            "maxRetryCount", "busyCount", "maxSlot", "supervisionFailure", "frameSent", "frameSeen",
            "frameReceived", "txFailures", "collisions", "rxDataError", "unknownMessage", "msgLengthError",
            "rxFifoFull", "txFifoFull", "crcError", "bundleSizeError", "totalMoveCount", "totalRevCount",
            "thermalCount", "postThermalMove", "obstacleCount", "postObstacleMove", "powerCount",
            "resetCount", "encoderErrCount"};
        // Comparing whole sets also catches a key that is published but missing from this list.
        QCOMPARE(dynamicKeys(wrapper), QSet<QString>(counters.begin(), counters.end()));
        for (const QString &key : counters)
            QCOMPARE(wrapper.property(key.toLatin1()), QVariant(0));
    }

    // One row for each runtime key. The literal's type is part of the expectation: a u suffix asks
    // for an unsigned value.
    void runtimeKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("posPCent") << "posPCent" << QVariant(42);
        QTest::newRow("posPulse") << "posPulse" << QVariant(1234);
        QTest::newRow("maxRetryCount") << "maxRetryCount" << QVariant(1);
        QTest::newRow("busyCount") << "busyCount" << QVariant(2);
        QTest::newRow("maxSlot") << "maxSlot" << QVariant(3);
        QTest::newRow("supervisionFailure") << "supervisionFailure" << QVariant(4);
        // 4000000000 is above the int maximum of 2147483647, so the frame totals must be published
        // unsigned to arrive intact. The same holds for the 3000000000 moves further down.
        QTest::newRow("frameSent") << "frameSent" << QVariant(4000000000u);
        QTest::newRow("frameSeen") << "frameSeen" << QVariant(6u);
        QTest::newRow("frameReceived") << "frameReceived" << QVariant(7u);
        QTest::newRow("txFailures") << "txFailures" << QVariant(11);
        QTest::newRow("collisions") << "collisions" << QVariant(12);
        QTest::newRow("rxDataError") << "rxDataError" << QVariant(13);
        QTest::newRow("unknownMessage") << "unknownMessage" << QVariant(14);
        QTest::newRow("msgLengthError") << "msgLengthError" << QVariant(15);
        QTest::newRow("rxFifoFull") << "rxFifoFull" << QVariant(16);
        QTest::newRow("txFifoFull") << "txFifoFull" << QVariant(17);
        QTest::newRow("crcError") << "crcError" << QVariant(18);
        QTest::newRow("bundleSizeError") << "bundleSizeError" << QVariant(19);
        QTest::newRow("totalMoveCount") << "totalMoveCount" << QVariant(3000000000u);
        QTest::newRow("totalRevCount") << "totalRevCount" << QVariant(22u);
        QTest::newRow("thermalCount") << "thermalCount" << QVariant(23);
        QTest::newRow("postThermalMove") << "postThermalMove" << QVariant(24);
        QTest::newRow("obstacleCount") << "obstacleCount" << QVariant(25);
        QTest::newRow("postObstacleMove") << "postObstacleMove" << QVariant(26);
        QTest::newRow("powerCount") << "powerCount" << QVariant(27);
        QTest::newRow("resetCount") << "resetCount" << QVariant(28);
        QTest::newRow("encoderErrCount") << "encoderErrCount" << QVariant(29);
    }

    // Updates a new wrapper for each row and looks at a single key, so a failure names the key
    // concerned.
    void runtimeKeys()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QmlRuntimeData wrapper;
        wrapper.update(makeRuntime());
        const QVariant shown = wrapper.property(key.toLatin1());
        QCOMPARE(shown, value);
        // QVariant(6) and QVariant(6u) compare equal, so the type is checked on its own.
        QCOMPARE(shown.userType(), value.userType());
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QmlConfigData)
#include "tst_qmlconfigdata.moc"
