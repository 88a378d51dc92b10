/*
 * Checks how the configuration records and the runtime record behave as shared values. Config
 * records form a chain of four classes, each adding a layer to the data object, and a record may
 * hold data deeper than its own class. Most slots come in pairs: a data slot lists small changes
 * as functions, and the test applies one to a fixture record and compares it with an unchanged
 * one. Object addresses are compared as well as contents, since sharing and detaching cannot be
 * seen from the values alone. Two rules recur: comparison covers the layers both sides have, and
 * assignment is decided by the class of the target.
 */
#include "configdata.h"
#include "recordfixtures.h"
#include "runtimedata.h"

#include <QtTest>

#include <functional>

// The record algebra: unknown defaults, sharing, validity, layer comparison,
// layer update, erase and the virtual assignment across layers.

using StdChange = std::function<void(StdConfigDataData &)>;
using MotorChange = std::function<void(MotorConfigDataData &)>;
using DCChange = std::function<void(DCMotorConfigDataData &)>;
// The function types travel through test table columns, and addColumn and QFETCH accept only types
// known to the meta-type system.
Q_DECLARE_METATYPE(StdChange)
Q_DECLARE_METATYPE(MotorChange)
Q_DECLARE_METATYPE(DCChange)

namespace {

// The numbers are depths: a larger one holds the layers of all smaller ones. The assignment test
// compares and loops over them, and kindName() uses them as indexes, so the order must follow the
// class chain without gaps.
enum Kind { Base = 0, Std = 1, Motor = 2, DC = 3 };

const char *kindName(int kind)
{
    // In the order of Kind and without a range check, so a new kind needs its name here at the
    // same position.
    static const char *const names[] = {"ConfigData", "StdConfigData", "MotorConfigData", "DCMotorConfigData"};
    return names[kind];
}

// A record of the kind, filled with the given label (or unknown for Base).
ConfigData *newRecord(int kind, const QByteArray &label)
{
    // The caller owns the result. It is handed out as a ConfigData pointer while the object keeps
    // its real class, which is what lets a test reach the virtual assignment through the base.
    switch (kind) {
    case Std:
        return new StdConfigData(makeStd(label));
    case Motor:
        return new MotorConfigData(makeMotor(label));
    case DC:
        return new DCMotorConfigData(makeDCMotor(label));
    default:
        return new ConfigData;
    }
}

// How deep the data object of a record goes.
int dataDepth(const ConfigData &record)
{
    // Deepest first, because a DC motor data object also answers to the motor and standard types.
    // Asked the other way round, every typed record would be reported as Std.
    if (record.dataAs<DCMotorConfigDataData>())
        return DC;
    if (record.dataAs<MotorConfigDataData>())
        return Motor;
    if (record.dataAs<StdConfigDataData>())
        return Std;
    return Base;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name with _data
// appended, once per row. Renaming one of a pair without the other cuts the test off from its
// table.
class tst_ConfigData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsAreUnknown()
    {
        const ConfigData base;
        // The plain base has no layer that could be unknown, so it counts as valid, unlike the
        // three typed defaults below.
        QVERIFY(base.isValid());
        QCOMPARE(dataDepth(base), int(Base));

        const StdConfigData std;
        QCOMPARE(dataDepth(std), int(Std));
        QVERIFY(stdLayerUnknown(std.getConstData()));
        QVERIFY(!std.isValid());

        const MotorConfigData motor;
        QCOMPARE(dataDepth(motor), int(Motor));
        QVERIFY(stdLayerUnknown(motor.getConstData()));
        QVERIFY(motorLayerUnknown(motor.getConstData()));
        QVERIFY(!motor.isValid());

        const DCMotorConfigData dc;
        QCOMPARE(dataDepth(dc), int(DC));
        QVERIFY(stdLayerUnknown(dc.getConstData()));
        QVERIFY(motorLayerUnknown(dc.getConstData()));
        QVERIFY(dcLayerUnknown(dc.getConstData()));
        QVERIFY(!dc.isValid());

        // The fixtures and tables spell these markers as plain 0, 255 and 0xFFFF. If a constant
        // changes, this is where the mismatch surfaces first.
        QCOMPARE(DCMotorConfigDataData::UNKNOWN_ROLLING_SPEED, quint8(0));
        QCOMPARE(DCMotorConfigDataData::UNKNOWN_SOFTSTARTSTOP, quint8(255));
        QCOMPARE(MotorIpPosition().pulse, quint16(0xFFFF));
        QCOMPARE(MotorIpPosition().pct, quint8(0xFF));
    }

    void defaultsNeverShareNorChange()
    {
        DCMotorConfigData first;
        const DCMotorConfigData second;
        // Both records are alive at this point, so neither may be using the data object of the
        // other.
        QVERIFY(&first.getConstData() != &second.getConstData());

        // Writing to a default value leaves the next default unknown.
        first.getData().label = QByteArrayLiteral("written");
        first.getData().upRollingSpeed = 30;
        // Created while first still holds its written data, so a default that handed out that same
        // object would show the label and the speed of 30 here.
        const DCMotorConfigData third;
        QVERIFY(third.getConstData().label.isNull());
        QVERIFY(dcLayerUnknown(third.getConstData()));
        QVERIFY(&third.getConstData() != &first.getConstData());
        QVERIFY(&third.getConstData() != &second.getConstData());

        // Once nobody holds it any more, the default is free again and still unknown.
        {
            // The inner scope ends this record's life before the next default is made, so a data
            // object that gets reused must come back without the label.
            StdConfigData transient;
            transient.getData().label = QByteArrayLiteral("x");
        }
        const StdConfigData again;
        QVERIFY(stdLayerUnknown(again.getConstData()));
    }

    void copiesShareUntilWritten()
    {
        const DCMotorConfigData original = makeDCMotor("Original");
        // Sharing crosses classes: a motor value takes over the DC motor data object as it is. The
        // cast in the check only brings both addresses to the same pointer type.
        MotorConfigData copy = original;
        QCOMPARE(&copy.getConstData(), static_cast<const MotorConfigDataData *>(&original.getConstData()));

        // getData() is the writing access and detaches first. Since original still holds the data,
        // copy moves to a clone and the write stays invisible to original.
        copy.getData().label = QByteArrayLiteral("Copy");
        QVERIFY(&copy.getConstData() != static_cast<const MotorConfigDataData *>(&original.getConstData()));
        QCOMPARE(original.getConstData().label, QByteArrayLiteral("Original"));
        QCOMPARE(copy.getConstData().label, QByteArrayLiteral("Copy"));
        // The clone keeps the class of the data, not of the value.
        QCOMPARE(dataDepth(copy), int(DC));
        // 20 is the fixture's up speed, so the clone carried over the DC layer although copy is
        // only a motor value.
        QCOMPARE(copy.dataAs<DCMotorConfigDataData>()->upRollingSpeed, quint8(20));
    }

    void stdValidity_data()
    {
        QTest::addColumn<bool>("version");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<bool>("label");
        QTest::addColumn<bool>("serial");
        // One bit per field gives all 16 combinations. For example bits = 5 sets version and
        // label, leaving groups and serial unknown, so the record is not valid; bits = 7 adds the
        // groups and makes it valid.
        for (int bits = 0; bits < 16; ++bits) {
            const bool version = bits & 1, groups = bits & 2, label = bits & 4, serial = bits & 8;
            QTest::addRow("version=%d groups=%d label=%d serial=%d", version, groups, label, serial)
                << version << groups << label << serial;
        }
    }

    void stdValidity()
    {
        QFETCH(bool, version);
        QFETCH(bool, groups);
        QFETCH(bool, label);
        QFETCH(bool, serial);
        StdConfigData record;
        StdConfigDataData &data = record.getData();
        if (version)
            data.appVersion = DTSStdProxy::AppVersion(8816302, 'C', 7);
        if (groups)
            data.groups = {0}; // a list of empty slots is still a known list
        if (label)
            data.label = QByteArray(""); // empty but read
        if (serial)
            data.serialNumber = QByteArrayLiteral("SN");
        QCOMPARE(record.isVersionValid(), version);
        QCOMPARE(record.isGroupValid(), groups);
        QCOMPARE(record.isLabelValid(), label);
        QCOMPARE(record.isSerialValid(), serial);
        // The serial number has its own check but no say in the overall answer. The network
        // config, still cleared in every row, does not hold validity back either.
        QCOMPARE(record.isValid(), version && groups && label);
    }

    void motorValidity_data()
    {
        QTest::addColumn<MotorChange>("change");
        QTest::addColumn<bool>("direction");
        QTest::addColumn<bool>("endLimits");
        QTest::addColumn<bool>("ips");

        // The changes are applied to a record that starts unknown, so a row about one missing
        // field first calls fillMotor() and then takes that field away.
        QTest::newRow("unknown") << MotorChange([](MotorConfigDataData &) {}) << false << false << false;
        QTest::newRow("complete") << MotorChange(fillMotor) << true << true << true;
        QTest::newRow("one valid ip, empty standard layer") << MotorChange([](MotorConfigDataData &d) {
            d.rotDirection = DTSMotor::STANDARD_DIRECTION;
            // An up limit of 0 is a known value here; only 0xFFFF counts as unknown.
            d.upEndLimit = 0;
            d.downEndLimit = 3000;
            d.ips = {MotorIpPosition{1500, 50}};
        }) << true << true << true;
        // An empty list is unknown, not a known list of nothing.
        QTest::newRow("no ips") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.ips.clear();
        }) << true << true << false;
        QTest::newRow("ip pct unknown") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.ips = {MotorIpPosition{1500, 255}};
        }) << true << true << false;
        // Two complete positions followed by one without a pulse: a single incomplete entry makes
        // the whole list invalid.
        QTest::newRow("ip pulse unknown") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.ips.append(MotorIpPosition{0xFFFF, 40});
        }) << true << true << false;
        // The two limits are judged together, so losing either one makes the pair invalid while
        // direction and positions keep their answers.
        QTest::newRow("up limit unknown") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.upEndLimit = 0xFFFF;
        }) << true << false << true;
        QTest::newRow("down limit unknown") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.downEndLimit = 0xFFFF;
        }) << true << false << true;
        QTest::newRow("direction unknown") << MotorChange([](MotorConfigDataData &d) {
            fillMotor(d);
            d.rotDirection = DTSMotor::UNKNOWN_DIRECTION;
        }) << false << true << true;
    }

    void motorValidity()
    {
        QFETCH(MotorChange, change);
        QFETCH(bool, direction);
        QFETCH(bool, endLimits);
        QFETCH(bool, ips);
        MotorConfigData record;
        change(record.getData());
        QCOMPARE(record.isDirectionValid(), direction);
        QCOMPARE(record.isEndLimitsValid(), endLimits);
        QCOMPARE(record.isMotorIpsValid(), ips);
        // The motor layer alone: the standard layer stays unknown here.
        QCOMPARE(record.isValid(), direction && endLimits && ips);
        QVERIFY(!record.isGroupValid());
    }

    void dcValidity_data()
    {
        QTest::addColumn<DCChange>("change");
        QTest::addColumn<bool>("speed");
        QTest::addColumn<bool>("ramp");

        QTest::newRow("unknown") << DCChange([](DCMotorConfigDataData &) {}) << false << false;
        QTest::newRow("complete") << DCChange(fillDCMotor) << true << true;
        QTest::newRow("up speed unknown") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.upRollingSpeed = 0;
        }) << false << true;
        QTest::newRow("down speed unknown") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.downRollingSpeed = 0;
        }) << false << true;
        QTest::newRow("slow speed unknown") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.slowRollingSpeed = 0;
        }) << false << true;
        QTest::newRow("soft start unknown") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.softStartValue = 255;
        }) << true << false;
        QTest::newRow("soft stop unknown") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.softStopValue = 255;
        }) << true << false;
        // False is an ordinary setting for a status and cannot be told from its default, so
        // validity rests on the two ramp values.
        QTest::newRow("statuses do not count") << DCChange([](DCMotorConfigDataData &d) {
            fillDCMotor(d);
            d.softStartStatus = false;
            d.softStopStatus = false;
        }) << true << true;
    }

    void dcValidity()
    {
        QFETCH(DCChange, change);
        QFETCH(bool, speed);
        QFETCH(bool, ramp);
        DCMotorConfigData record;
        change(record.getData());
        QCOMPARE(record.isSpeedValid(), speed);
        QCOMPARE(record.isRampValid(), ramp);
        // isValid() of a class judges the layer that class adds. fillDCMotor() leaves the limits
        // and positions unknown, and yet the complete row is valid here.
        QCOMPARE(record.isValid(), speed && ramp);
        // The motor layer's own answer is still there, unknown.
        QVERIFY(!record.MotorConfigData::isValid());
    }

    void compareStd_data()
    {
        QTest::addColumn<StdChange>("change");
        QTest::addColumn<bool>("equal");
        // From here on the changes start from a filled record, so each row differs from its
        // counterpart in exactly the field it names.
        QTest::newRow("same") << StdChange([](StdConfigDataData &) {}) << true;
        QTest::newRow("group value") << StdChange([](StdConfigDataData &d) { d.groups[1] = 7; }) << false;
        // The appended slot is an empty one, yet the lists differ: four slots are not equal to
        // three, even if the extra one holds 0.
        QTest::newRow("group count") << StdChange([](StdConfigDataData &d) { d.groups.append(0); }) << false;
        // The same three values in another order, so the groups are compared slot by slot and not
        // as a set.
        QTest::newRow("group order") << StdChange([](StdConfigDataData &d) { d.groups.swapItemsAt(0, 2); }) << false;
        QTest::newRow("network config") << StdChange([](StdConfigDataData &d) { d.networkConfig.setSlotCount(9); }) << false;
        QTest::newRow("version") << StdChange([](StdConfigDataData &d) { d.appVersion.setIdxNum(8); }) << false;
        QTest::newRow("label") << StdChange([](StdConfigDataData &d) { d.label = "Kitchen2"; }) << false;
        // Kitchen becomes Kitche, which a comparison limited to the shorter length would take for
        // equal.
        QTest::newRow("label prefix") << StdChange([](StdConfigDataData &d) { d.label.chop(1); }) << false;
        QTest::newRow("serial") << StdChange([](StdConfigDataData &d) { d.serialNumber = "SN-0043"; }) << false;
        QTest::newRow("serial unknown") << StdChange([](StdConfigDataData &d) { d.serialNumber = QByteArray(); }) << false;
    }

    void compareStd()
    {
        QFETCH(StdChange, change);
        QFETCH(bool, equal);
        const StdConfigData a = makeStd();
        StdConfigData b = makeStd();
        change(b.getData());
        // Asked from both sides, since the answer must not depend on which record is the left one.
        QCOMPARE(a.compareStd(b), equal);
        QCOMPARE(b.compareStd(a), equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        // The casts pick the comparison of the base class, which has to reach the same verdict
        // from the data objects alone.
        QCOMPARE(static_cast<const ConfigData &>(a) == static_cast<const ConfigData &>(b), equal);
    }

    void compareMotor_data()
    {
        QTest::addColumn<MotorChange>("change");
        QTest::addColumn<bool>("motorEqual");
        QTest::addColumn<bool>("stdEqual");
        QTest::newRow("same") << MotorChange([](MotorConfigDataData &) {}) << true << true;
        QTest::newRow("ip count") << MotorChange([](MotorConfigDataData &d) { d.ips.removeLast(); }) << false << true;
        QTest::newRow("ip pct") << MotorChange([](MotorConfigDataData &d) { d.ips[1].pct = 61; }) << false << true;
        QTest::newRow("ip pulse") << MotorChange([](MotorConfigDataData &d) { d.ips[0].pulse = 1201; }) << false << true;
        QTest::newRow("up limit") << MotorChange([](MotorConfigDataData &d) { d.upEndLimit = 101; }) << false << true;
        QTest::newRow("down limit") << MotorChange([](MotorConfigDataData &d) { d.downEndLimit = 3999; }) << false << true;
        QTest::newRow("direction") << MotorChange([](MotorConfigDataData &d) { d.rotDirection = DTSMotor::STANDARD_DIRECTION; }) << false << true;
        // The one row that separates the two answers: the motor layers match while the labels do
        // not.
        QTest::newRow("standard layer only") << MotorChange([](MotorConfigDataData &d) { d.label = "Hall"; }) << true << false;
    }

    void compareMotor()
    {
        QFETCH(MotorChange, change);
        QFETCH(bool, motorEqual);
        QFETCH(bool, stdEqual);
        const MotorConfigData a = makeMotor();
        MotorConfigData b = makeMotor();
        change(b.getData());
        QCOMPARE(a.compareMotor(b), motorEqual);
        QCOMPARE(a.compareStd(b), stdEqual);
        // The operator of the class takes in its own layer and the one below, whereas
        // compareMotor() looks at the motor layer alone.
        QCOMPARE(a == b, motorEqual && stdEqual);
        // Through the standard type only the standard layer counts.
        QCOMPARE(static_cast<const StdConfigData &>(a) == static_cast<const StdConfigData &>(b), stdEqual);
        // Through the base type the data objects compare every layer they share.
        QCOMPARE(static_cast<const ConfigData &>(a) == static_cast<const ConfigData &>(b), motorEqual && stdEqual);
    }

    void compareDCMotor_data()
    {
        QTest::addColumn<DCChange>("change");
        QTest::addColumn<bool>("dcEqual");
        QTest::addColumn<bool>("motorEqual");
        QTest::newRow("same") << DCChange([](DCMotorConfigDataData &) {}) << true << true;
        QTest::newRow("up speed") << DCChange([](DCMotorConfigDataData &d) { d.upRollingSpeed = 1; }) << false << true;
        QTest::newRow("down speed") << DCChange([](DCMotorConfigDataData &d) { d.downRollingSpeed = 1; }) << false << true;
        QTest::newRow("slow speed") << DCChange([](DCMotorConfigDataData &d) { d.slowRollingSpeed = 1; }) << false << true;
        QTest::newRow("soft start value") << DCChange([](DCMotorConfigDataData &d) { d.softStartValue = 1; }) << false << true;
        QTest::newRow("soft stop value") << DCChange([](DCMotorConfigDataData &d) { d.softStopValue = 1; }) << false << true;
        QTest::newRow("soft start status") << DCChange([](DCMotorConfigDataData &d) { d.softStartStatus = false; }) << false << true;
        QTest::newRow("soft stop status") << DCChange([](DCMotorConfigDataData &d) { d.softStopStatus = false; }) << false << true;
        // Reaches down from the DC record into the motor layer, so compareDCMotor() must still say
        // equal while the operator says different.
        QTest::newRow("motor layer only") << DCChange([](DCMotorConfigDataData &d) { d.upEndLimit = 7; }) << true << false;
    }

    void compareDCMotor()
    {
        QFETCH(DCChange, change);
        QFETCH(bool, dcEqual);
        QFETCH(bool, motorEqual);
        const DCMotorConfigData a = makeDCMotor();
        DCMotorConfigData b = makeDCMotor();
        change(b.getData());
        QCOMPARE(a.compareDCMotor(b), dcEqual);
        QCOMPARE(a.compareMotor(b), motorEqual);
        QCOMPARE(a == b, dcEqual && motorEqual);
        // Seen as motor records the DC layer drops out: with only the up speed changed to 1, this
        // comparison is true and the one on the DC type is false.
        QCOMPARE(static_cast<const MotorConfigData &>(a) == static_cast<const MotorConfigData &>(b), motorEqual);
        QCOMPARE(static_cast<const ConfigData &>(a) == static_cast<const ConfigData &>(b), dcEqual && motorEqual);
    }

    void equalityAcrossLayers_data()
    {
        QTest::addColumn<ConfigData>("left");
        QTest::addColumn<ConfigData>("right");
        QTest::addColumn<bool>("equal");

        // A column of ConfigData keeps each record's own data object.
        QTest::newRow("standard vs default base") << ConfigData(makeStd()) << ConfigData() << true;
        QTest::newRow("default base vs standard") << ConfigData() << ConfigData(makeStd()) << true;
        QTest::newRow("DC vs default base") << ConfigData(makeDCMotor()) << ConfigData() << true;
        // Here both sides do have a standard layer, one unknown and one filled, and unknown is a
        // value like any other in a comparison.
        QTest::newRow("default standard vs filled standard") << ConfigData(StdConfigData()) << ConfigData(makeStd()) << false;
        MotorConfigData otherMotor = makeMotor();
        otherMotor.getData().upEndLimit = 1;
        // The changed up limit goes unnoticed because the standard record has no motor layer.
        // Equality across layers is therefore not transitive: one standard record equals two motor
        // records that differ from each other, so it is no basis for sorting out duplicates.
        QTest::newRow("motor vs standard, same standard layer") << ConfigData(otherMotor) << ConfigData(makeStd()) << true;
        QTest::newRow("standard vs motor, same standard layer") << ConfigData(makeStd()) << ConfigData(otherMotor) << true;
        QTest::newRow("motor vs standard, other label") << ConfigData(makeMotor("Hall")) << ConfigData(makeStd()) << false;
        QTest::newRow("DC vs motor, same shared layers") << ConfigData(makeDCMotor()) << ConfigData(makeMotor()) << true;
        DCMotorConfigData otherDC = makeDCMotor();
        otherDC.getData().softStopStatus = false;
        QTest::newRow("DC vs DC, other DC layer") << ConfigData(makeDCMotor()) << ConfigData(otherDC) << false;
        // Both sides have the motor layer, with up limits of 1 and 100, so the difference counts
        // although only one side has a DC layer.
        QTest::newRow("DC vs motor, other motor layer") << ConfigData(otherMotor) << ConfigData(makeDCMotor()) << false;
    }

    void equalityAcrossLayers()
    {
        QFETCH(ConfigData, left);
        QFETCH(ConfigData, right);
        QFETCH(bool, equal);
        QCOMPARE(left == right, equal);
        QCOMPARE(left != right, !equal);
        QCOMPARE(left == left, true);
    }

    void updateStd_data()
    {
        QTest::addColumn<StdChange>("change");
        QTest::addColumn<bool>("changed");
        // The second column is what the update must return, that is whether the records differed
        // before it ran.
        QTest::newRow("equal") << StdChange([](StdConfigDataData &) {}) << false;
        QTest::newRow("label") << StdChange([](StdConfigDataData &d) { d.label = "Hall"; }) << true;
        QTest::newRow("serial") << StdChange([](StdConfigDataData &d) { d.serialNumber = "SN-1"; }) << true;
        QTest::newRow("version") << StdChange([](StdConfigDataData &d) { d.appVersion = DTSStdProxy::AppVersion(5, 'A', 1); }) << true;
        QTest::newRow("groups") << StdChange([](StdConfigDataData &d) { d.groups = {9}; }) << true;
        // Compared but never copied, so it reports a change every time.
        QTest::newRow("network config only") << StdChange([](StdConfigDataData &d) { d.networkConfig.setMaxRetry(9); }) << true;
    }

    void updateStd()
    {
        QFETCH(StdChange, change);
        QFETCH(bool, changed);
        StdConfigData target = makeStd();
        // Shares the data of target until the update writes, so it also shows whether the update
        // detached properly.
        const StdConfigData before = target;
        StdConfigData source = makeStd();
        change(source.getData());

        QCOMPARE(target.updateStdConfig(source), changed);
        const StdConfigDataData &t = target.getConstData();
        const StdConfigDataData &s = source.getConstData();
        QCOMPARE(t.label, s.label);
        QCOMPARE(t.serialNumber, s.serialNumber);
        QCOMPARE(t.appVersion, s.appVersion);
        QCOMPARE(t.groups, s.groups);
        // The target keeps its own network config even when the source carries another one.
        QCOMPARE(t.networkConfig, before.getConstData().networkConfig);
        // The copy taken before is untouched.
        QVERIFY(before.compareStd(makeStd()));
        // An update that finds nothing to change must not detach, so both records still point at
        // the same object.
        if (!changed)
            QCOMPARE(&target.getConstData(), &before.getConstData());
    }

    void updateMotor_data()
    {
        QTest::addColumn<MotorChange>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("equal") << MotorChange([](MotorConfigDataData &) {}) << false;
        QTest::newRow("ips") << MotorChange([](MotorConfigDataData &d) { d.ips = {MotorIpPosition{1, 1}}; }) << true;
        QTest::newRow("limits") << MotorChange([](MotorConfigDataData &d) { d.upEndLimit = 1; d.downEndLimit = 2; }) << true;
        QTest::newRow("direction") << MotorChange([](MotorConfigDataData &d) { d.rotDirection = DTSMotor::STANDARD_DIRECTION; }) << true;
        // The standard layer takes part in the comparison, not in the copy.
        QTest::newRow("standard layer only") << MotorChange([](MotorConfigDataData &d) { d.label = "Hall"; }) << true;
    }

    void updateMotor()
    {
        QFETCH(MotorChange, change);
        QFETCH(bool, changed);
        MotorConfigData target = makeMotor();
        MotorConfigData source = makeMotor();
        change(source.getData());

        QCOMPARE(target.updateMotorConfig(source), changed);
        QVERIFY(target.compareMotor(source));
        // In the row with the label Hall the update returns true, yet the target is still labelled
        // Kitchen: the difference is reported but this layer is left alone.
        QVERIFY(target.compareStd(makeMotor()));
    }

    void updateDCMotor_data()
    {
        QTest::addColumn<DCChange>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("equal") << DCChange([](DCMotorConfigDataData &) {}) << false;
        QTest::newRow("speeds") << DCChange([](DCMotorConfigDataData &d) { d.upRollingSpeed = 1; d.slowRollingSpeed = 2; }) << true;
        QTest::newRow("ramps") << DCChange([](DCMotorConfigDataData &d) { d.softStartValue = 3; d.softStopStatus = false; }) << true;
        QTest::newRow("motor layer only") << DCChange([](DCMotorConfigDataData &d) { d.downEndLimit = 5; }) << true;
        QTest::newRow("standard layer only") << DCChange([](DCMotorConfigDataData &d) { d.groups.clear(); }) << true;
    }

    void updateDCMotor()
    {
        QFETCH(DCChange, change);
        QFETCH(bool, changed);
        DCMotorConfigData target = makeDCMotor();
        DCMotorConfigData source = makeDCMotor();
        change(source.getData());

        QCOMPARE(target.updateDCMotorConfig(source), changed);
        // Only the DC layer is taken over. With a source down limit of 5 the update reports a
        // change, while the target stays at 4000, as the next check demands.
        QVERIFY(target.compareDCMotor(source));
        QVERIFY(target.compareMotor(makeDCMotor()));
        QVERIFY(target.compareStd(makeDCMotor()));
    }

    void eraseOneLayer_data()
    {
        // The column is an int because Kind is not declared as a meta-type; the test compares it
        // with the enumerators.
        QTest::addColumn<int>("layer");
        QTest::newRow("standard") << int(Std);
        QTest::newRow("motor") << int(Motor);
        QTest::newRow("DC motor") << int(DC);
    }

    void eraseOneLayer()
    {
        QFETCH(int, layer);
        DCMotorConfigData record = makeDCMotor();
        // Holds the filled data during the erase, so the erase has to detach before it clears
        // anything.
        const DCMotorConfigData kept = record;
        // Each class erases its own layer, whatever the record behind it.
        if (layer == Std)
            static_cast<StdConfigData &>(record).eraseData();
        else if (layer == Motor)
            static_cast<MotorConfigData &>(record).eraseData();
        else
            record.eraseData();

        // Taken after the erase on purpose: the detach moves the record to another data object,
        // and an earlier reference would still look at the one kept holds.
        const DCMotorConfigDataData &d = record.getConstData();
        const DCMotorConfigData full = makeDCMotor();
        // Each layer is checked from two sides, for being wholly unknown and for being unchanged.
        // Erasing Motor must make the motor layer unknown and leave the standard and DC layers
        // equal to the full record, so a half-cleared layer fails one of the checks.
        QCOMPARE(stdLayerUnknown(d), layer == Std);
        QCOMPARE(record.compareStd(full), layer != Std);
        QCOMPARE(motorLayerUnknown(d), layer == Motor);
        QCOMPARE(record.compareMotor(full), layer != Motor);
        QCOMPARE(dcLayerUnknown(d), layer == DC);
        QCOMPARE(record.compareDCMotor(full), layer != DC);
        QVERIFY(kept == full);
    }

    void assignment_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("source");
        // Sixteen rows, every target class with every source class, including a class with itself.
        for (int target = Base; target <= DC; ++target) {
            for (int source = Base; source <= DC; ++source)
                QTest::addRow("%s = %s", kindName(target), kindName(source)) << target << source;
        }
    }

    void assignment()
    {
        QFETCH(int, target);
        QFETCH(int, source);
        // The two labels differ, so a label found in the target afterwards tells where the
        // standard layer came from.
        QScopedPointer<ConfigData> to(newRecord(target, "Target"));
        const QScopedPointer<ConfigData> from(newRecord(source, "Source"));
        // Shares the source's data. If the assignment wrote to the source or made it detach, the
        // value or the address check below would notice.
        const ConfigData sourceBefore = *from;

        // Through the base reference: the target's class decides.
        *to = *from;

        // The base shares anything; a typed record shares a record of its class or
        // deeper and otherwise copies what the source has and forgets the rest.
        const bool shares = target == Base || source >= target;
        QCOMPARE(&to->getConstData() == &from->getConstData(), shares);
        // A motor target given a DC source now holds DC data, while a DC target given a standard
        // source keeps a DC object of its own.
        QCOMPARE(dataDepth(*to), shares ? source : target);
        QVERIFY(*from == sourceBefore);
        QCOMPARE(&from->getConstData(), &sourceBefore.getConstData());

        // With a shared object the address check has already proved the contents, so only the
        // copying cases go on.
        if (shares)
            return;
        const ConfigDataData &data = to->getConstData();
        // The casts below rely on the depth check above: QCOMPARE leaves the test on failure, so
        // from here the data object is known to reach as deep as the target's class.
        if (target >= Std) {
            const auto &std = static_cast<const StdConfigDataData &>(data);
            if (source >= Std) {
                QCOMPARE(std.label, QByteArrayLiteral("Source"));
                QVERIFY(std.compareStd(*from->dataAs<StdConfigDataData>()));
            } else {
                // A source without a standard layer resets the target's one; the old label Target
                // must not survive.
                QVERIFY(stdLayerUnknown(std));
            }
        }
        // A DC target with a motor source takes the motor layer over, while with a standard or
        // base source the layer goes back to unknown.
        if (target >= Motor) {
            const auto &motor = static_cast<const MotorConfigDataData &>(data);
            if (source >= Motor)
                QVERIFY(motor.compareMotor(*from->dataAs<MotorConfigDataData>()));
            else
                QVERIFY(motorLayerUnknown(motor));
        }
        // Sharing was ruled out, so the source is shallower than a DC target and has nothing to
        // offer for this layer.
        if (target >= DC)
            QVERIFY(dcLayerUnknown(static_cast<const DCMotorConfigDataData &>(data)));
    }

    void assignmentCopiesNetworkConfig()
    {
        // Unlike the layer update, assignment takes the whole standard layer.
        DCMotorConfigData target = makeDCMotor();
        StdConfigData source = makeStd();
        // 42 occurs nowhere in the fixture's network config, so finding it in the target proves
        // the copy.
        source.getData().networkConfig.setSlotCount(42);
        target = source;
        QCOMPARE(target.getConstData().networkConfig.slotCount(), quint8(42));
        // The target was fully filled before. A source without these layers clears them, so the
        // result never mixes old motor values with a new standard layer.
        QVERIFY(motorLayerUnknown(target.getConstData()));
        QVERIFY(dcLayerUnknown(target.getConstData()));
    }

    void typedAssignmentStaysVirtual()
    {
        DCMotorConfigData dc = makeDCMotor();
        StdConfigData &asStd = dc;
        // The reference is a standard one but the object is a DC record, and the object's class
        // must decide. With the standard rule the record would share a data object without motor
        // and DC layers, which its own accessors could not use.
        asStd = makeStd("Source");
        QCOMPARE(dataDepth(dc), int(DC));
        QCOMPARE(dc.getConstData().label, QByteArrayLiteral("Source"));
        QVERIFY(motorLayerUnknown(dc.getConstData()));
        QVERIFY(dcLayerUnknown(dc.getConstData()));
    }

    void selfAssignment()
    {
        DCMotorConfigData record = makeDCMotor();
        // Remembered to show that self assignment neither clones nor resets the data.
        const DCMotorConfigDataData *data = &record.getConstData();
        ConfigData &base = record;
        base = record;
        // The cast leads to the assignment that takes a ConfigData, a different way in than the
        // call through the base reference above.
        record = static_cast<const ConfigData &>(record);
        QCOMPARE(&record.getConstData(), data);
        QVERIFY(record == makeDCMotor());
    }

    void constructionFromOtherClasses()
    {
        // Construction follows the rule of assignment: a shallower source has its layers copied
        // and the deeper ones start unknown.
        const DCMotorConfigData fromStd(static_cast<const ConfigData &>(makeStd("Source")));
        QCOMPARE(fromStd.getConstData().label, QByteArrayLiteral("Source"));
        QVERIFY(motorLayerUnknown(fromStd.getConstData()));
        QVERIFY(dcLayerUnknown(fromStd.getConstData()));

        // The value is a plain ConfigData but goes on holding the DC data object. It is deep
        // enough for a motor record, so the next one shares it instead of copying.
        const ConfigData carried = makeDCMotor("Deep");
        const MotorConfigData fromCarried(carried);
        QCOMPARE(&fromCarried.getConstData(), static_cast<const MotorConfigDataData *>(carried.dataAs<MotorConfigDataData>()));

        // Braces, because with parentheses this line would declare a function instead of a record.
        const StdConfigData fromBase{ConfigData()};
        QVERIFY(stdLayerUnknown(fromBase.getConstData()));
    }

    void metaTypes()
    {
        // The lookup by name happens at run time and succeeds only for types that are registered
        // by then.
        for (const char *name : {"ConfigData", "StdConfigData", "MotorConfigData", "DCMotorConfigData", "RuntimeData"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

        const DCMotorConfigData record = makeDCMotor();
        const QVariant typed = QVariant::fromValue(record);
        // value() returns a default record when the types do not fit, and that would differ from
        // the filled one.
        QVERIFY(typed.value<DCMotorConfigData>() == record);
        // A record that travels as a plain ConfigData keeps all its layers.
        const QVariant base = QVariant::fromValue(static_cast<const ConfigData &>(record));
        const ConfigData back = base.value<ConfigData>();
        QCOMPARE(dataDepth(back), int(DC));
        // Turning the plain record back into a DC record must lose nothing, so layers missing
        // after the trip would show up as a difference.
        QVERIFY(DCMotorConfigData(back) == record);
    }

    void runtimeDefaults()
    {
        const RuntimeData a;
        const RuntimeData b;
        // Separate objects although the values match; the last check of this test shows that
        // equality goes by content and not by address.
        QVERIFY(&a.getConstData() != &b.getConstData());
        // Runtime positions start at 0, where the limits and positions of the motor configuration
        // use 0xFFFF for unknown.
        QCOMPARE(a.getConstData().posPCent, quint16(0));
        QCOMPARE(a.getConstData().posPulse, quint16(0));
        QVERIFY(a.getConstData().networkStat.isNull());
        QVERIFY(a.getConstData().networkErrorStat.isNull());
        QVERIFY(a.getConstData().motorDiagnostic.isNull());
        QVERIFY(a == b);
    }

    void runtimeUpdateAndErase()
    {
        const RuntimeData source = makeRuntime();
        RuntimeData target;
        // Shares the default data of target, so the update must detach before it writes.
        const RuntimeData before = target;
        QVERIFY(target != source);
        target.updateRuntime(source);
        QVERIFY(target == source);
        // The update copies the values and does not share the source's object, unlike an
        // assignment between config records of the same class.
        QVERIFY(&target.getConstData() != &source.getConstData());
        QVERIFY(before == RuntimeData());

        // The second holder makes the erase detach; without that, the copy would be emptied
        // together with target.
        RuntimeData shared = target;
        target.eraseData();
        QVERIFY(target == RuntimeData());
        QVERIFY(shared == source);
    }

    void runtimeEquality_data()
    {
        QTest::addColumn<int>("field");
        // The numbers 0 to 4 select the cases of the switch in the test. A new field needs both a
        // case there and a higher bound here, since a number without a case changes nothing and
        // the row fails.
        for (int field = 0; field < 5; ++field)
            QTest::addRow("field %d", field) << field;
    }

    void runtimeEquality()
    {
        QFETCH(int, field);
        const RuntimeData a = makeRuntime();
        RuntimeData b = makeRuntime();
        QVERIFY(a == b);
        RuntimeDataData &d = b.getData();
        switch (field) {
        // Each value written differs from the one makeRuntime() sets, such as 1 against 42 here or
        // 1 against 28 for the reset count. If a fixture value became 1, its row would compare
        // equal records.
        case 0: d.posPCent = 1; break;
        case 1: d.posPulse = 1; break;
        case 2: d.networkStat.setFrameSeen(1); break;
        case 3: d.networkErrorStat.setCrcError(1); break;
        case 4: d.motorDiagnostic.setResetCount(1); break;
        }
        QVERIFY(a != b);
    }
};

// This main creates a QCoreApplication, so the tests run without a display. The moc file has to be
// included below because the class with Q_OBJECT lives in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ConfigData)
#include "tst_configdata.moc"
