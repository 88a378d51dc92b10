/*
 * Tests how device objects hold layered records, announce changes and save themselves. A layer
 * update that finds a difference sets the dirty flag, tries to save through the installed store,
 * clears the flag if that worked and then emits the layer's signal. FakeRegistry plays the store
 * and Recorder writes signals and saves into one list, so tests can compare the exact order.
 * FakeRegistry is a single shared instance that init() resets before each test function and data
 * row. A Recorder must be destroyed before the object it watches, because a dirty object may save
 * once more while it is being deleted.
 */
#include "recordfixtures.h"
#include "qmlconfigdata.h"
#include "zvkdcmotorobject.h"
#include "zvkmodelobjects.h"
#include "zvkmotorobject.h"
#include "zvkobject.h"
#include "zvkobject_p.h"
#include "zvkobjectstore.h"
#include "zvkstdobject.h"

#include <dtsmotorproxy.h>
#include <dtsstdproxy.h>
#include <zvk.h>
#include <zvknode.h>

#include <QSignalSpy>
#include <QtTest>

// Device objects: the type registry, construction, the layered configuration
// walk, the update operations, dirty flag and saving through the registry store.

namespace {

// Handed to QTest::ignoreMessage(), which matches the text exactly and fails the test if the
// message does not come. The expected warning is therefore required, not just silenced.
const char *const noRegistryWarning = "[ZVKObject]: failed to retrieve ObjectFactory";

// A registry stand-in installed through the store hook.
struct FakeRegistry
{
    // None installs no store at all. NullLookup has a store whose lookup finds no registry.
    // Failing accepts the call but reports failure, and Ok reports success.
    enum Mode { None, NullLookup, Failing, Ok };

    // A snapshot taken during the save call. It holds copies because the object may be in the
    // middle of destruction and gone when the test looks.
    struct Saved
    {
        ZVKObject::UUID uuid;
        QByteArray label;
        bool dirty;
    };

    // The store hooks are static functions without a context argument, so they find their state
    // through this one instance.
    static FakeRegistry &instance()
    {
        static FakeRegistry registry;
        return registry;
    }

    Mode mode = Ok;
    // Has no behaviour of its own. Its address identifies the registry, and save() checks that the
    // same pointer comes back.
    QObject registryObject;
    QList<Saved> saved;
    // Not owned. Points at the event list of the live Recorder and is null when there is none.
    QStringList *log = nullptr;

    // Gives the registry object except in NullLookup mode. In None mode it is not reached, since
    // use() installs no store.
    static QObject *lookup()
    {
        FakeRegistry &r = instance();
        return r.mode == NullLookup ? nullptr : &r.registryObject;
    }

    // Notes the call before it decides the result, so failed attempts are counted and logged as
    // well.
    static bool save(QObject *registry, ZVKObject *object)
    {
        FakeRegistry &r = instance();
        // A wrong registry pointer ends the whole run: this is a plain callback, where a failed
        // QVERIFY could not stop the test that caused the call.
        if (registry != &r.registryObject)
            qFatal("saved through a registry that was not looked up");
        // The dirty flag is recorded as it is during the call, which lets save() check that it is
        // cleared after a successful save and not before.
        r.saved.append({object->uuid(), object->label(), object->isDirty()});
        if (r.log)
            r.log->append(QStringLiteral("save"));
        return r.mode == Ok;
    }

    // The reason given for a failed save. updateProxyLayer() expects to find it again in
    // saveError().
    static QString lastError(QObject *) { return QStringLiteral("database or disk is full"); }

    // Switches the behaviour for the saves that follow. Tests often prepare an object under one
    // mode and then call this to run the tested step under another.
    void use(Mode m)
    {
        // Static, so the pointer passed to setZVKObjectStore() stays valid after this function
        // returns.
        static const ZVKObjectStore store = {&FakeRegistry::lookup, &FakeRegistry::save, &FakeRegistry::lastError};
        mode = m;
        setZVKObjectStore(m == None ? nullptr : &store);
    }
};

// The registry sets identity fields through the private part.
struct PrivateAccess : ZVKObject
{
    // Naming the member through PrivateAccess satisfies the access check, yet the pointer has the
    // type of a ZVKObject member and so works on any ZVKObject. No PrivateAccess object is ever
    // created, and the argument is not cast to one.
    static ZVKObjectPrivate *of(ZVKObject *object)
    {
        ZVKObjectPrivate *(ZVKObject::*get)() = &PrivateAccess::d_func;
        return (object->*get)();
    }
};

// Constructors are protected; a bare subclass without a meta-object of its own
// builds an object that is, to the meta-object system, of the class itself.
template <typename T>
class Made final : public T
{
public:
    // Passes no parent, so whoever creates the object must delete it.
    Made()
        : T(nullptr)
    {
    }
};

// Creates an object of the class for a type value; the caller owns it. TypeMax has the same value
// as Pendant and needs no case of its own, so 8 gives a PendantObject.
ZVKObject *newObject(ZVKObject::Type type)
{
    switch (type) {
    case ZVKObject::ZVKObj: return new Made<ZVKObject>;
    case ZVKObject::DtsStd: return new Made<ZVKStdObject>;
    case ZVKObject::DtsMotor: return new Made<ZVKMotorObject>;
    case ZVKObject::DtsDcMotor: return new Made<ZVKDCMotorObject>;
    case ZVKObject::Corvo40: return new Made<Corvo40Object>;
    case ZVKObject::Merlin45: return new Made<Merlin45Object>;
    case ZVKObject::Wren28: return new Made<Wren28Object>;
    case ZVKObject::Altair: return new Made<AltairObject>;
    case ZVKObject::Pendant: return new Made<PendantObject>;
    }
    // Reached for values outside the enumeration. The construction test verifies the pointer
    // before it uses it.
    return nullptr;
}

// The classes the registry tests name, by class name.
const QMetaObject *metaOf(const QByteArray &name)
{
    // Rows name classes by text and this table turns the text into a meta-object. QObject and
    // QmlConfigData are in it as classes that are not registered device types.
    static const QMetaObject *const all[] = {
        &QObject::staticMetaObject, &ZVKObject::staticMetaObject, &ZVKStdObject::staticMetaObject,
        &ZVKMotorObject::staticMetaObject, &ZVKDCMotorObject::staticMetaObject,
        &Corvo40Object::staticMetaObject, &Merlin45Object::staticMetaObject,
        &Wren28Object::staticMetaObject, &AltairObject::staticMetaObject,
        &PendantObject::staticMetaObject, &QmlConfigData::staticMetaObject};
    for (const QMetaObject *metaObject : all) {
        if (name == metaObject->className())
            return metaObject;
    }
    // An unknown or null name gives null. The "null" row of metaObjectToType_data() relies on it.
    return nullptr;
}

// Tells how many typed layers a record holds: 0 plain, 1 standard, 2 motor, 3 DC. The deepest is
// tried first because a DC record also carries the motor and standard layers, so starting at the
// shallow end could stop too early.
int dataDepth(const ConfigData &record)
{
    if (record.dataAs<DCMotorConfigDataData>())
        return 3;
    if (record.dataAs<MotorConfigDataData>())
        return 2;
    if (record.dataAs<StdConfigDataData>())
        return 1;
    return 0;
}

// Every signal of a device object, in the order they come, with the dirty flag
// value where it changes; saves show up as "save".
class Recorder : public QObject
{
public:
    // Connects to the signals of the layers the object really has, found by qobject_cast: a
    // Merlin45 gets all three, a Pendant none of them. The connections use the recorder as
    // context, so they end with it.
    explicit Recorder(ZVKObject *object)
    {
        connect(object, &ZVKObject::dirtyChanged, this,
                [this](bool dirty) { events.append(dirty ? QStringLiteral("dirty:1") : QStringLiteral("dirty:0")); });
        connect(object, &ZVKObject::proxyConfigChanged, this, [this] { events.append(QStringLiteral("config")); });
        if (auto *std = qobject_cast<ZVKStdObject *>(object)) {
            // Keeps the last record the signal carried, so a test can check what listeners were
            // given and not just that they were told.
            connect(std, &ZVKStdObject::proxyStdConfigChanged, this, [this](const StdConfigData &data) {
                events.append(QStringLiteral("std"));
                lastStd = data;
            });
        }
        if (auto *motor = qobject_cast<ZVKMotorObject *>(object)) {
            connect(motor, &ZVKMotorObject::proxyMotorConfigChanged, this, [this](const MotorConfigData &data) {
                events.append(QStringLiteral("motor"));
                lastMotor = data;
            });
        }
        if (auto *dc = qobject_cast<ZVKDCMotorObject *>(object)) {
            connect(dc, &ZVKDCMotorObject::proxyDCMotorConfigChanged, this, [this](const DCMotorConfigData &data) {
                events.append(QStringLiteral("dc"));
                lastDC = data;
            });
        }
        // Sends the registry's save notes into the same list as the signals, which makes their
        // relative order visible. One recorder at a time, since a second would take over the log.
        FakeRegistry::instance().log = &events;
    }
    // Without this, the save made by a dirty object during its own destruction would append to a
    // list that no longer exists. Tests declare the recorder after the object, so it goes first.
    ~Recorder() override { FakeRegistry::instance().log = nullptr; }

    // For example "dirty:1", "save", "dirty:0", "std" is a standard update that was saved.
    QStringList events;
    StdConfigData lastStd;
    MotorConfigData lastMotor;
    DCMotorConfigData lastDC;
};

// Kinds use the same scale as dataDepth(). The result is returned as a plain ConfigData, but the
// deeper layers stay with it; kind 0 has no layers and ignores the label.
ConfigData recordOf(int kind, const QByteArray &label)
{
    switch (kind) {
    case 1:
        return makeStd(label);
    case 2:
        return makeMotor(label);
    case 3:
        return makeDCMotor(label);
    default:
        return ConfigData();
    }
}

} // namespace

// Needed to use the mode as a test data column. It stands outside the unnamed namespace because
// the macro specialises a Qt template.
Q_DECLARE_METATYPE(FakeRegistry::Mode)

class tst_ZVKObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so a test may leave another
    // mode or old saves behind without disturbing the next.
    void init()
    {
        FakeRegistry::instance().use(FakeRegistry::Ok);
        FakeRegistry::instance().saved.clear();
    }

    // Takes the hook out after the last test, so no store stays installed beyond the run.
    void cleanupTestCase() { setZVKObjectStore(nullptr); }

    // ---- type registry -----------------------------------------------------------

    void typeToMetaObject_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("className");
        QTest::newRow("0") << 0 << QByteArray("ZVKObject");
        QTest::newRow("1") << 1 << QByteArray("ZVKStdObject");
        QTest::newRow("2") << 2 << QByteArray("ZVKMotorObject");
        QTest::newRow("3") << 3 << QByteArray("ZVKDCMotorObject");
        QTest::newRow("4") << 4 << QByteArray("Corvo40Object");
        QTest::newRow("5") << 5 << QByteArray("Merlin45Object");
        QTest::newRow("6") << 6 << QByteArray("Wren28Object");
        QTest::newRow("7") << 7 << QByteArray("AltairObject");
        // Value 8 has two names but one class: the lookup gives the Pendant's class, not
        // ZVKObject.
        QTest::newRow("8 (Pendant and TypeMax)") << 8 << QByteArray("PendantObject");
        // Values outside 0 to 8 have no class. A null name in the row stands for an expected null
        // pointer.
        QTest::newRow("9") << 9 << QByteArray();
        QTest::newRow("-1") << -1 << QByteArray();
    }

    void typeToMetaObject()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, className);
        // The cast from int lets the rows pass values that are not enumerators, such as 9 and -1.
        const QMetaObject *metaObject = ZVKObject::typeToMetaObject(ZVKObject::Type(type));
        if (className.isNull()) {
            QVERIFY(!metaObject);
            return;
        }
        QVERIFY(metaObject);
        QCOMPARE(QByteArray(metaObject->className()), className);
    }

    void metaObjectToType_data()
    {
        QTest::addColumn<QByteArray>("metaObject");
        QTest::addColumn<int>("type");
        // Registered second with 8, ZVKObject maps back to TypeMax.
        QTest::newRow("ZVKObject") << QByteArray("ZVKObject") << 8;
        QTest::newRow("ZVKStdObject") << QByteArray("ZVKStdObject") << 1;
        // Corvo40 was registered one way onto ZVKMotorObject, which keeps DtsMotor.
        QTest::newRow("ZVKMotorObject") << QByteArray("ZVKMotorObject") << 2;
        QTest::newRow("ZVKDCMotorObject") << QByteArray("ZVKDCMotorObject") << 3;
        QTest::newRow("Corvo40Object") << QByteArray("Corvo40Object") << 4;
        QTest::newRow("Merlin45Object") << QByteArray("Merlin45Object") << 5;
        QTest::newRow("Wren28Object") << QByteArray("Wren28Object") << 6;
        QTest::newRow("AltairObject") << QByteArray("AltairObject") << 7;
        QTest::newRow("PendantObject") << QByteArray("PendantObject") << 8;
        // Unregistered classes give 0, which is also the value of ZVKObj. The plain ZVKObject
        // itself gives 8, so 0 here means that the class was not found.
        QTest::newRow("QObject") << QByteArray("QObject") << 0;
        QTest::newRow("unrelated") << QByteArray("QmlConfigData") << 0;
        QTest::newRow("null") << QByteArray() << 0;
    }

    void metaObjectToType()
    {
        QFETCH(QByteArray, metaObject);
        QFETCH(int, type);
        // A null class name becomes a null meta-object in metaOf(), so the last row tests a null
        // argument.
        QCOMPARE(int(ZVKObject::metaObjectToType(metaOf(metaObject))), type);
    }

    void typeToString_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        // Indexed by type value. The last entry is Pendant: of the two names for 8, this is the
        // one expected as text.
        const char *const keys[] = {"ZVKObj", "DtsStd", "DtsMotor", "DtsDcMotor", "Corvo40",
                                    "Merlin45", "Wren28", "Altair", "Pendant"};
        for (int type = 0; type <= 8; ++type)
            QTest::addRow("%d", type) << type << QString::fromLatin1(keys[type]);
        QTest::newRow("9") << 9 << QString();
        QTest::newRow("-1") << -1 << QString();
    }

    void typeToString()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        const QString result = ZVKObject::typeToString(ZVKObject::Type(type));
        QCOMPARE(result, text);
        // Comparing QStrings treats null and empty as equal, so a null result for unknown types is
        // checked apart.
        QCOMPARE(result.isNull(), text.isNull());
    }

    // The enumeration has ten keys for nine values, since TypeMax at index 9 repeats the 8 of
    // Pendant. A new type has to move TypeMax along and changes the numbers here.
    void typeMetaEnum()
    {
        const QMetaEnum e = ZVKObject::TypeMetaEnum();
        QVERIFY(e.isValid());
        QCOMPARE(QByteArray(e.name()), QByteArray("Type"));
        QCOMPARE(e.keyCount(), 10);
        QCOMPARE(QByteArray(e.key(9)), QByteArray("TypeMax"));
        QCOMPARE(e.value(9), 8);
        QCOMPARE(ZVKObject::TypeMax, ZVKObject::Pendant);
    }

    void intToType_data()
    {
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("warns");
        QTest::newRow("0") << 0LL << 0 << false;
        QTest::newRow("3") << 3LL << 3 << false;
        QTest::newRow("8") << 8LL << 8 << false;
        // Numbers above the maximum fall back to type 1, DtsStd, with a warning.
        QTest::newRow("9") << 9LL << 1 << true;
        // The check covers the upper end alone: -1 passes through silently as a value that is no
        // enumerator, so callers must expect it.
        QTest::newRow("negative, unchanged") << -1LL << -1 << false;
        QTest::newRow("1000") << 1000LL << 1 << true;
    }

    // Takes a wide integer, as rows use qlonglong. The warning quotes the rejected number, so for
    // 9 the text ends in "failed for: 9".
    void intToType()
    {
        QFETCH(qlonglong, value);
        QFETCH(int, type);
        QFETCH(bool, warns);
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[ZVKObject]: Type conversion failed for: %1").arg(value)));
        QCOMPARE(int(ZVKObject::intToType(value)), type);
    }

    // The relation is strict, so a class is not its own ancestor, and it follows inheritance in
    // one direction. Corvo40 and Wren28 sit on different branches, and Pendant derives from
    // ZVKObject without a standard layer.
    void isAncestor_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("ancestor");
        QTest::newRow("motor of Merlin45") << QByteArray("ZVKMotorObject") << QByteArray("Merlin45Object") << true;
        QTest::newRow("Merlin45 of itself") << QByteArray("Merlin45Object") << QByteArray("Merlin45Object") << false;
        QTest::newRow("Merlin45 of motor") << QByteArray("Merlin45Object") << QByteArray("ZVKMotorObject") << false;
        QTest::newRow("std of Wren28") << QByteArray("ZVKStdObject") << QByteArray("Wren28Object") << true;
        QTest::newRow("std of Pendant") << QByteArray("ZVKStdObject") << QByteArray("PendantObject") << false;
        QTest::newRow("ZVKObject of Pendant") << QByteArray("ZVKObject") << QByteArray("PendantObject") << true;
        QTest::newRow("Corvo40 of Wren28") << QByteArray("Corvo40Object") << QByteArray("Wren28Object") << false;
        QTest::newRow("QObject of ZVKObject") << QByteArray("QObject") << QByteArray("ZVKObject") << true;
        QTest::newRow("ZVKObject of QObject") << QByteArray("ZVKObject") << QByteArray("QObject") << false;
        QTest::newRow("QObject of QObject") << QByteArray("QObject") << QByteArray("QObject") << false;
    }

    void isAncestor()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, ancestor);
        // Catches a mistyped class name in a row, which would otherwise pass a null meta-object to
        // the function under test.
        QVERIFY(metaOf(first) && metaOf(second));
        QCOMPARE(ZVKObject::isAncestor(metaOf(first), metaOf(second)), ancestor);
    }

    // ---- construction ------------------------------------------------------------

    void construction_data()
    {
        // recordDepth uses the scale of dataDepth(). Merlin45 and Wren28 hold DC records, Corvo40
        // and Altair motor records, and Pendant none of the typed layers.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("nodeClass");
        QTest::addColumn<int>("recordDepth");
        QTest::newRow("ZVKObj") << 0 << QByteArray("ZVKNode") << 0;
        QTest::newRow("DtsStd") << 1 << QByteArray("DTSStdProxy") << 1;
        QTest::newRow("DtsMotor") << 2 << QByteArray("DTSMotorProxy") << 2;
        QTest::newRow("DtsDcMotor") << 3 << QByteArray("DTSMotorProxy") << 3;
        QTest::newRow("Corvo40") << 4 << QByteArray("DTSMotorProxy") << 2;
        QTest::newRow("Merlin45") << 5 << QByteArray("DTSMotorProxy") << 3;
        QTest::newRow("Wren28") << 6 << QByteArray("DTSMotorProxy") << 3;
        QTest::newRow("Altair") << 7 << QByteArray("DTSMotorProxy") << 2;
        QTest::newRow("Pendant") << 8 << QByteArray("ZVKNode") << 0;
    }

    // Checks the state of a new object of each type: its node, its empty records and its flags.
    void construction()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, nodeClass);
        QFETCH(int, recordDepth);
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Type(type)));
        QVERIFY(object);
        // The class registered for the type (8 is the Pendant's).
        QCOMPARE(object->metaObject(), ZVKObject::typeToMetaObject(ZVKObject::Type(type)));

        // Exactly one node, of the layer's proxy class, owned by the object.
        const QList<ZVKNode *> nodes = object->findChildren<ZVKNode *>();
        // findChildren() searches the whole tree below the object, so a node left over from a base
        // class constructor would be counted too.
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(object->node(), nodes.first());
        QCOMPARE(QByteArray(object->node()->metaObject()->className()), nodeClass);
        QCOMPARE(object->node()->parent(), object.data());
        // Until an address is set, the node has address 0 and is attached to no bus.
        QCOMPARE(object->node()->addr(), 0u);
        QVERIFY(!object->node()->zvkBus());

        // The depth has to be checked apart from the comparison that follows, because a plain
        // record compares equal to a deeper one.
        QCOMPARE(dataDepth(object->proxyConfig()), recordDepth);
        QVERIFY(object->proxyConfig() == ConfigData());
        QVERIFY(object->proxyRuntime() == RuntimeData());
        // Construction does not derive type() from the class, so it reads ZVKObj for a motor as
        // well. The identity has to be set afterwards, as metaObjectInterface() does by hand.
        QCOMPARE(object->type(), ZVKObject::ZVKObj);
        QCOMPARE(object->isUpToDate(), ZVKObject::Unchecked);
        QVERIFY(object->autosave());
        QVERIFY(!object->isDirty());
        QCOMPARE(object->address(), 0u);

        // Objects are torn down with their node.
        QPointer<ZVKNode> node = object->node();
        // A QPointer becomes null when its target is deleted, so this shows that deleting the
        // device deleted the node with it.
        object.reset();
        QVERIFY(node.isNull());
    }

    // The layers offer node() with their own return types. All must give the same object, seen as
    // a DTSMotorProxy or as a plain ZVKNode.
    void typedNodes()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Merlin45));
        auto *motor = qobject_cast<ZVKMotorObject *>(object.data());
        QVERIFY(motor);
        QCOMPARE(static_cast<ZVKNode *>(motor->node()), object->node());
        QVERIFY(qobject_cast<DTSMotorProxy *>(motor->node()));
        QCOMPARE(static_cast<ZVKNode *>(static_cast<ZVKStdObject *>(motor)->node()), object->node());
    }

    void address_data()
    {
        // The type goes into the full address together with the ID, but the object reports the ID
        // alone.
        QTest::addColumn<int>("nodeType");
        QTest::addColumn<uint>("nodeId");
        QTest::newRow("Corvo40 0x123456") << 7 << 0x123456u;
        QTest::newRow("any 0") << 0 << 0u;
        QTest::newRow("Merlin45 1") << 8 << 1u;
        QTest::newRow("all broadcast") << 15 << 0xFFFFFFu;
    }

    // Checks the node's full address and the object's short one from the same call. For type 7 and
    // ID 0x123456 the node gets the combined value, while address() answers 0x123456.
    void address()
    {
        QFETCH(int, nodeType);
        QFETCH(uint, nodeId);
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Corvo40));
        const ZVK::Addr full = ZVK::makeAddr(quint8(nodeType), nodeId);
        object->setNodeAddress(full);
        // No request goes to a node ID that is not one node's: no proxy then.
        if (ZVK::isSingleNode(full))
            QCOMPARE(object->node()->addr(), full);
        else
            QVERIFY(!object->node());
        // The object remembers the ID even when it has no node, as after a broadcast ID, so the
        // address must not be read through node() without a null check.
        QCOMPARE(object->address(), nodeId);
        QCOMPARE(object->nodeAddress(), nodeId);
        QCOMPARE(object->property("address").toUInt(), nodeId);
    }

    // Objects without a standard layer have no label, even after being given a record that
    // contains one. Wren28 has the layer and returns its label both directly and as a property.
    void labels()
    {
        for (ZVKObject::Type type : {ZVKObject::ZVKObj, ZVKObject::Pendant}) {
            QScopedPointer<ZVKObject> object(newObject(type));
            object->setProxyConfig(makeStd("Kitchen"));
            QVERIFY(object->label().isEmpty());
            QVERIFY(object->property("label").toByteArray().isEmpty());
        }
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Wren28));
        static_cast<ZVKStdObject *>(object.data())->updateProxyStdConfig(makeStd("Hall"));
        QCOMPARE(object->label(), QByteArrayLiteral("Hall"));
        QCOMPARE(object->property("label").toByteArray(), QByteArrayLiteral("Hall"));
    }

    // ---- the configuration walk --------------------------------------------------

    void setProxyConfigWalk_data()
    {
        QTest::addColumn<FakeRegistry::Mode>("mode");
        QTest::addColumn<bool>("networkConfigDiffers");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("dirty");

        // The record has no DC or motor layer, so those two are erased and announced without
        // touching the dirty flag. The standard layer then differs by its label: it marks, saves,
        // unmarks and announces.
        QTest::newRow("saved, same network config")
            << FakeRegistry::Ok << false
            << QStringList{"dc", "motor", "dirty:1", "save", "dirty:0", "std"} << false;
        // The standard step does not merge the network configuration, so the base step still finds
        // a difference. It takes the record and sets the flag again without saving, which leaves
        // the object dirty.
        QTest::newRow("saved, other network config")
            << FakeRegistry::Ok << true
            << QStringList{"dc", "motor", "dirty:1", "save", "dirty:0", "std", "dirty:1", "config"} << true;
        // Without a registry no save is attempted and the flag stays set. In the next row the base
        // step finds it already set, so there is no second "dirty:1" before "config".
        QTest::newRow("no registry, same network config")
            << FakeRegistry::None << false << QStringList{"dc", "motor", "dirty:1", "std"} << true;
        QTest::newRow("no registry, other network config")
            << FakeRegistry::None << true << QStringList{"dc", "motor", "dirty:1", "std", "config"} << true;
        // A failed save shows up as "save" without a following "dirty:0". The standard signal is
        // sent all the same.
        QTest::newRow("registry fails, same network config")
            << FakeRegistry::Failing << false << QStringList{"dc", "motor", "dirty:1", "save", "std"} << true;
    }

    // Gives a fully known DC motor a standard record. The layers are visited from the deepest to
    // the shallowest, and the object must end up holding the record's values with its deeper
    // layers unknown.
    void setProxyConfigWalk()
    {
        QFETCH(FakeRegistry::Mode, mode);
        QFETCH(bool, networkConfigDiffers);
        QFETCH(QStringList, events);
        QFETCH(bool, dirty);

        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsDcMotor));
        auto *dc = static_cast<ZVKDCMotorObject *>(object.data());
        // A device whose every layer is known and saved.
        dc->setProxyConfig(makeDCMotor("Before"));
        QVERIFY(dc->proxyConfig() == makeDCMotor("Before"));
        // Starts the recording from a clean object, so the first "dirty:1" belongs to the call
        // under test.
        dc->save();
        QVERIFY(!dc->isDirty());

        StdConfigData record = makeStd("After");
        if (networkConfigDiffers)
            record.getData().networkConfig.setSlotCount(99);
        // Taken after the slot count was changed, so it matches exactly what is passed in.
        const StdConfigData recordBefore = record;

        // Switched only now, so that the preparation above could still save.
        FakeRegistry::instance().use(mode);
        if (mode == FakeRegistry::None)
            QTest::ignoreMessage(QtWarningMsg, noRegistryWarning);
        Recorder recorder(dc);
        dc->setProxyConfig(record);

        QCOMPARE(recorder.events, events);
        QCOMPARE(dc->isDirty(), dirty);
        // The deeper layers are forgotten, the standard one is the record's.
        const DCMotorConfigDataData &owned = dc->proxyDCMotorConfig().getConstData();
        // The object keeps DC data although the record has one layer. The values are taken over,
        // the type of the object's data is not replaced.
        QCOMPARE(dataDepth(dc->proxyConfig()), 3);
        QVERIFY(dcLayerUnknown(owned));
        QVERIFY(motorLayerUnknown(owned));
        QCOMPARE(owned.label, QByteArrayLiteral("After"));
        QVERIFY(dc->proxyConfig() == record);
        QCOMPARE(owned.networkConfig, record.getConstData().networkConfig);
        // What each signal carried.
        QVERIFY(dcLayerUnknown(recorder.lastDC.getConstData()));
        QVERIFY(motorLayerUnknown(recorder.lastMotor.getConstData()));
        QCOMPARE(recorder.lastStd.getConstData().label, QByteArrayLiteral("After"));
        // The caller's record is left alone.
        QVERIFY(record.compareStd(recordBefore));
        QCOMPARE(dataDepth(record), 1);
        // In some rows the object is still dirty and saves itself on leaving the scope, which
        // needs a working registry again.
        FakeRegistry::instance().use(FakeRegistry::Ok);
    }

    void sameRecordTwice_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("recordKind");
        QTest::addColumn<QStringList>("secondEvents");
        // When the record has all the layers of the object, a second call finds nothing to change
        // and stays quiet.
        QTest::newRow("DC motor, DC record") << int(ZVKObject::DtsDcMotor) << 3 << QStringList();
        QTest::newRow("Merlin45, DC record") << int(ZVKObject::Merlin45) << 3 << QStringList();
        QTest::newRow("motor, motor record") << int(ZVKObject::DtsMotor) << 2 << QStringList();
        QTest::newRow("standard, standard record") << int(ZVKObject::DtsStd) << 1 << QStringList();
        QTest::newRow("base, standard record") << int(ZVKObject::ZVKObj) << 1 << QStringList();
        QTest::newRow("Pendant, DC record") << int(ZVKObject::Pendant) << 3 << QStringList();
        // Layers the record lacks are erased and announced on every call.
        QTest::newRow("DC motor, standard record") << int(ZVKObject::DtsDcMotor) << 1 << QStringList{"dc", "motor"};
        QTest::newRow("DC motor, motor record") << int(ZVKObject::DtsDcMotor) << 2 << QStringList{"dc"};
        QTest::newRow("motor, base record") << int(ZVKObject::DtsMotor) << 0 << QStringList{"motor", "std"};
    }

    // Applies one record twice and records only the second call.
    void sameRecordTwice()
    {
        QFETCH(int, type);
        QFETCH(int, recordKind);
        QFETCH(QStringList, secondEvents);
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Type(type)));
        const ConfigData record = recordOf(recordKind, "Kitchen");
        object->setProxyConfig(record);
        // The first call can leave the object dirty through the base step. Saving here makes the
        // checks on the save count and the flag below speak about the second call alone.
        object->save();
        const int saves = FakeRegistry::instance().saved.size();

        Recorder recorder(object.data());
        object->setProxyConfig(record);
        QCOMPARE(recorder.events, secondEvents);
        // Even where missing layers are announced again, nothing is saved and the object stays
        // clean: repeated erasing is not treated as a change of data.
        QCOMPARE(FakeRegistry::instance().saved.size(), saves);
        QVERIFY(!object->isDirty());
    }

    void baseRecordTakesNothingDeeper()
    {
        // A plain record compares equal to any deeper one, so objects without a
        // typed layer never change through setProxyConfig.
        for (ZVKObject::Type type : {ZVKObject::ZVKObj, ZVKObject::Pendant}) {
            QScopedPointer<ZVKObject> object(newObject(type));
            Recorder recorder(object.data());
            object->setProxyConfig(makeDCMotor());
            QCOMPARE(recorder.events, QStringList());
            QVERIFY(!object->isDirty());
            // The object's own record stays plain and does not adopt the deeper one.
            QCOMPARE(dataDepth(object->proxyConfig()), 0);
        }
    }

    void baseStepDoesNotSave()
    {
        // What the typed layers leave different (the network configuration is
        // compared but not merged) is taken by the base step, unsaved.
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsStd));
        StdConfigData record = makeStd();
        object->setProxyConfig(record);
        QVERIFY(object->isDirty());
        // The one save belongs to the standard layer. The flag seen above was set after it, by the
        // base step.
        QCOMPARE(FakeRegistry::instance().saved.size(), 1);
        QVERIFY(object->proxyConfig() == record);
        // The same address means that the object shares the record's data block and made no copy.
        // The write to the record further down must therefore give the record its own copy,
        // otherwise the second call would find no difference.
        QCOMPARE(&object->proxyConfig().getConstData(), static_cast<const ConfigDataData *>(&record.getConstData()));

        // A new network configuration alone: the standard layer reports a change
        // (it compares the configuration) and saves, but only the base step takes
        // it, and that is not saved.
        QSignalSpy config(object.data(), &ZVKObject::proxyConfigChanged);
        record.getData().networkConfig.setMaxRetry(1);
        Recorder recorder(object.data());
        object->setProxyConfig(record);
        // No "dirty:1" comes before "save" because the object is still dirty from the first call.
        // The save clears the flag, then the base step sets it again.
        QCOMPARE(recorder.events, (QStringList{"save", "dirty:0", "std", "dirty:1", "config"}));
        QCOMPARE(FakeRegistry::instance().saved.size(), 2);
        QVERIFY(object->isDirty());
        QCOMPARE(config.count(), 1);
        // The signal carries a plain ConfigData whose standard layer is still reachable through
        // dataAs(), and it already holds the new value.
        QCOMPARE(config.at(0).at(0).value<ConfigData>().dataAs<StdConfigDataData>()->networkConfig.maxRetry(), quint8(1));
    }

    // Writes a record the way QML does, through the property system, and expects the same walk as
    // a direct call.
    void writeThroughProperty()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsMotor));
        Recorder recorder(object.data());
        // QML hands records over as plain ConfigData values; their layers count.
        QVERIFY(object->setProperty("proxyConfig", QVariant::fromValue(ConfigData(makeMotor("Hall")))));
        // Two layers differ and each does its own full round of mark, save and signal, motor
        // before standard. The base step then adds the network configuration, unsaved.
        QCOMPARE(recorder.events, (QStringList{"dirty:1", "save", "dirty:0", "motor", "dirty:1", "save", "dirty:0", "std", "dirty:1", "config"}));
        QCOMPARE(object->label(), QByteArrayLiteral("Hall"));
        // Reading back also gives a plain ConfigData. Converting it to MotorConfigData recovers
        // the motor layer.
        const ConfigData read = object->property("proxyConfig").value<ConfigData>();
        QVERIFY(MotorConfigData(read) == makeMotor("Hall"));
        QCOMPARE(object->property("proxyMotorConfig").value<MotorConfigData>().getConstData().upEndLimit, quint16(100));
        QCOMPARE(object->property("proxyStdConfig").value<StdConfigData>().getConstData().label, QByteArrayLiteral("Hall"));
    }

    // ---- layer updates -----------------------------------------------------------

    void updateProxyLayer_data()
    {
        QTest::addColumn<int>("layer");
        QTest::addColumn<FakeRegistry::Mode>("mode");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("dirty");
        const char *const names[] = {"", "std", "motor", "dc"};
        // Crosses the three layers with the four registry modes. The events differ between layers
        // only in the name of the final signal.
        for (int layer = 1; layer <= 3; ++layer) {
            const QString signal = QString::fromLatin1(names[layer]);
            QTest::addRow("%s saved", names[layer]) << layer << FakeRegistry::Ok
                                                    << QStringList{"dirty:1", "save", "dirty:0", signal} << false;
            QTest::addRow("%s save fails", names[layer]) << layer << FakeRegistry::Failing
                                                         << QStringList{"dirty:1", "save", signal} << true;
            QTest::addRow("%s no registry", names[layer]) << layer << FakeRegistry::None
                                                          << QStringList{"dirty:1", signal} << true;
            // A lookup that returns null counts as having no registry: the save hook is not called
            // and the flag stays set.
            QTest::addRow("%s registry lookup fails", names[layer]) << layer << FakeRegistry::NullLookup
                                                                    << QStringList{"dirty:1", signal} << true;
        }
    }

    // Updates one layer of an object that has all three, checks that the others are untouched, and
    // then repeats the call with equal values.
    void updateProxyLayer()
    {
        QFETCH(int, layer);
        QFETCH(FakeRegistry::Mode, mode);
        QFETCH(QStringList, events);
        QFETCH(bool, dirty);

        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Wren28));
        auto *dc = static_cast<ZVKDCMotorObject *>(object.data());
        FakeRegistry::instance().use(mode);
        // One warning is expected from the first update. Later saves run in Ok mode and do not
        // warn.
        if (mode == FakeRegistry::None || mode == FakeRegistry::NullLookup)
            QTest::ignoreMessage(QtWarningMsg, noRegistryWarning);

        DCMotorConfigData record = makeDCMotor();
        // Merged layers never take the network configuration; keep it equal so
        // that a repeated standard update is a no-op.
        record.getData().networkConfig = clearedNetworkConfig();
        // The same DC record is passed to each update, so the method called, and not the content
        // of the record, decides which layer is taken.
        auto apply = [&] {
            if (layer == 1)
                dc->updateProxyStdConfig(record);
            else if (layer == 2)
                dc->updateProxyMotorConfig(record);
            else
                dc->updateProxyDCMotorConfig(record);
        };

        Recorder recorder(dc);
        apply();
        QCOMPARE(recorder.events, events);
        QCOMPARE(dc->isDirty(), dirty);
        // The reason a save failed stays with the object until a save succeeds.
        if (mode == FakeRegistry::Failing)
            QCOMPARE(dc->saveError(), QStringLiteral("database or disk is full"));
        else if (mode == FakeRegistry::Ok)
            QVERIFY(dc->saveError().isEmpty());
        else
            QCOMPARE(dc->saveError(), QStringLiteral("no device registry"));
        // Only the layer updated takes the record's values (the network
        // configuration is never merged).
        const DCMotorConfigData &owned = dc->proxyDCMotorConfig();
        // Compares each equality with whether its layer was the one updated. This proves both that
        // the chosen layer took the values and that the others did not.
        QCOMPARE(owned.getConstData().label == record.getConstData().label, layer == 1);
        QCOMPARE(owned.getConstData().groups == record.getConstData().groups, layer == 1);
        QCOMPARE(owned.getConstData().appVersion == record.getConstData().appVersion, layer == 1);
        QVERIFY(owned.getConstData().networkConfig == clearedNetworkConfig());
        QCOMPARE(owned.compareMotor(record), layer == 2);
        QCOMPARE(owned.compareDCMotor(record), layer == 3);

        // Again with the same values. The standard layer is then equal and quiet;
        // a motor or DC update also compares the shallower layers, which still
        // differ from the record here, so it reports a change (of equal values).
        recorder.events.clear();
        // The second round always has a working registry, so it also shows a save that failed
        // before being made good.
        FakeRegistry::instance().use(FakeRegistry::Ok);
        apply();
        // For layer 1 this name is not used, as no events are expected there.
        const QString signal = QString::fromLatin1(layer == 2 ? "motor" : "dc");
        QStringList again;
        // If the first round left the object dirty, the flag does not change and the list starts
        // with "save". If it was clean, "dirty:1" comes first.
        if (layer != 1)
            again = dirty ? QStringList{"save", "dirty:0", signal} : QStringList{"dirty:1", "save", "dirty:0", signal};
        QCOMPARE(recorder.events, again);
    }

    // When the whole record already matches, the three layer updates are quiet. This differs from
    // the repeat in updateProxyLayer(), where the shallower layers had not been taken over.
    void updateUnchangedEmitsNothing()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsDcMotor));
        auto *dc = static_cast<ZVKDCMotorObject *>(object.data());
        dc->setProxyConfig(makeDCMotor());
        dc->save();
        Recorder recorder(dc);
        dc->updateProxyStdConfig(makeStd());
        dc->updateProxyMotorConfig(makeMotor());
        dc->updateProxyDCMotorConfig(makeDCMotor());
        QCOMPARE(recorder.events, QStringList());
        QVERIFY(!dc->isDirty());
    }

    // The two ways to set runtime data differ: setProxyRuntime() compares first and shares the
    // record, updateProxyRuntime() copies and signals even when nothing changed.
    void runtime()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsMotor));
        QSignalSpy runtime(object.data(), &ZVKObject::proxyRuntimeChanged);
        QSignalSpy dirty(object.data(), &ZVKObject::dirtyChanged);

        const RuntimeData record = makeRuntime();
        object->setProxyRuntime(record);
        QCOMPARE(runtime.count(), 1);
        QVERIFY(runtime.at(0).at(0).value<RuntimeData>() == record);
        // Equal addresses show that the object shares the caller's data block.
        QCOMPARE(&object->proxyRuntime().getConstData(), &record.getConstData());
        // A separate record with equal values. The comparison is by content, so there is no second
        // signal.
        object->setProxyRuntime(makeRuntime());
        QCOMPARE(runtime.count(), 1);

        // The update copies and always announces.
        object->updateProxyRuntime(RuntimeData());
        QCOMPARE(runtime.count(), 2);
        QVERIFY(object->proxyRuntime() == RuntimeData());
        // The object shared its data with this record, so the update must not write through to it.
        QVERIFY(record == makeRuntime());
        object->updateProxyRuntime(RuntimeData());
        QCOMPARE(runtime.count(), 3);

        // The object holds default values at this point, so the fixture values differ and the
        // signal count rises to 4.
        QVERIFY(QMetaObject::invokeMethod(object.data(), "setProxyRuntime", Q_ARG(RuntimeData, makeRuntime())));
        QCOMPARE(runtime.count(), 4);
        QVERIFY(object->property("proxyRuntime").value<RuntimeData>() == makeRuntime());

        // Runtime data does not count as a change to be saved: none of the calls above touched the
        // dirty flag.
        QCOMPARE(dirty.count(), 0);
        QVERIFY(!object->isDirty());
    }

    // ---- saving ------------------------------------------------------------------

    void save_data()
    {
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<FakeRegistry::Mode>("mode");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("dirtyAfter");

        // save() on a clean object returns false without calling the store, so a false result
        // alone does not mean that something failed. With no registry it does not warn either.
        QTest::newRow("clean") << false << FakeRegistry::Ok << false << 0 << false;
        QTest::newRow("clean, no registry") << false << FakeRegistry::None << false << 0 << false;
        QTest::newRow("dirty, saved") << true << FakeRegistry::Ok << true << 1 << false;
        QTest::newRow("dirty, save fails") << true << FakeRegistry::Failing << false << 1 << true;
        QTest::newRow("dirty, no registry") << true << FakeRegistry::None << false << 0 << true;
        QTest::newRow("dirty, lookup finds none") << true << FakeRegistry::NullLookup << false << 0 << true;
    }

    // Checks the result, the number of store calls and the flag for a direct save().
    void save()
    {
        QFETCH(bool, dirty);
        QFETCH(FakeRegistry::Mode, mode);
        QFETCH(bool, result);
        QFETCH(int, calls);
        QFETCH(bool, dirtyAfter);

        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsStd));
        // Gives the object an identity, so the snapshot can show that the right object reached the
        // store.
        PrivateAccess::of(object.data())->uuid = 17;
        if (dirty) {
            // The save that follows the update fails, so the flag stays.
            FakeRegistry::instance().use(FakeRegistry::Failing);
            static_cast<ZVKStdObject *>(object.data())->updateProxyStdConfig(makeStd());
            // Forgets the attempt made while preparing, so that only the tested call is counted.
            FakeRegistry::instance().saved.clear();
        }
        QCOMPARE(object->isDirty(), dirty);

        FakeRegistry::instance().use(mode);
        if (dirty && (mode == FakeRegistry::None || mode == FakeRegistry::NullLookup))
            QTest::ignoreMessage(QtWarningMsg, noRegistryWarning);
        QSignalSpy dirtySpy(object.data(), &ZVKObject::dirtyChanged);
        QCOMPARE(object->save(), result);
        QCOMPARE(FakeRegistry::instance().saved.size(), calls);
        if (calls) {
            QCOMPARE(FakeRegistry::instance().saved.first().uuid, 17u);
            // The flag is still set while the store runs and is cleared once it has reported
            // success.
            QVERIFY(FakeRegistry::instance().saved.first().dirty);
        }
        QCOMPARE(object->isDirty(), dirtyAfter);
        // The signal marks a change of the flag: one emission when it falls from true to false,
        // none when the object was clean or the save failed.
        QCOMPARE(dirtySpy.count(), dirty && !dirtyAfter ? 1 : 0);
        if (dirtySpy.count())
            QCOMPARE(dirtySpy.at(0).at(0).toBool(), false);
        // A row may leave the object dirty. Without this, its destruction would try to save again
        // through the failing or missing registry.
        object->setAutosave(false);
    }

    void autosaveOnDestruction_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("autosave");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<FakeRegistry::Mode>("mode");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QByteArray>("label");

        QTest::newRow("standard, dirty") << int(ZVKObject::DtsStd) << true << true << FakeRegistry::Ok << 1 << QByteArray("Kitchen");
        QTest::newRow("Merlin45, dirty") << int(ZVKObject::Merlin45) << true << true << FakeRegistry::Ok << 1 << QByteArray("Kitchen");
        // A failed save is not tried again: the object passes through several destructors on its
        // way down, yet the store sees one call.
        QTest::newRow("Merlin45, dirty, save fails once") << int(ZVKObject::Merlin45) << true << true << FakeRegistry::Failing << 1 << QByteArray("Kitchen");
        // A Pendant has no label of its own, so an empty one is recorded although the record
        // applied to it says "Kitchen".
        QTest::newRow("Pendant, dirty") << int(ZVKObject::Pendant) << true << true << FakeRegistry::Ok << 1 << QByteArray();
        QTest::newRow("standard, clean") << int(ZVKObject::DtsStd) << true << false << FakeRegistry::Ok << 0 << QByteArray();
        QTest::newRow("standard, no autosave") << int(ZVKObject::DtsStd) << false << true << FakeRegistry::Ok << 0 << QByteArray();
        QTest::newRow("Pendant, no autosave") << int(ZVKObject::Pendant) << false << true << FakeRegistry::Ok << 0 << QByteArray();
    }

    void autosaveOnDestruction()
    {
        QFETCH(int, type);
        QFETCH(bool, autosave);
        QFETCH(bool, dirty);
        QFETCH(FakeRegistry::Mode, mode);
        QFETCH(int, calls);
        QFETCH(QByteArray, label);

        // A raw pointer, because deleting the object is the step under test.
        ZVKObject *object = newObject(ZVKObject::Type(type));
        PrivateAccess::of(object)->uuid = 42;
        // Runs in Ok mode, before the row's mode is set, so that the object has content to save.
        object->setProxyConfig(makeStd("Kitchen"));
        // As a failed save would leave it.
        PrivateAccess::of(object)->dirty = dirty;
        object->setAutosave(autosave);
        QCOMPARE(object->property("autosave").toBool(), autosave);

        // Mode and list are set right before the deletion, so what is counted comes from the
        // destructor.
        FakeRegistry::instance().use(mode);
        FakeRegistry::instance().saved.clear();
        delete object;
        QCOMPARE(FakeRegistry::instance().saved.size(), calls);
        if (calls) {
            QCOMPARE(FakeRegistry::instance().saved.first().uuid, 42u);
            // The label was read during the save call, so a filled one shows that the standard
            // layer was still intact when the object saved itself.
            QCOMPARE(FakeRegistry::instance().saved.first().label, label);
        }
    }

    // ---- validity ----------------------------------------------------------------

    void validity_data()
    {
        QTest::addColumn<int>("type");
        // For example 3 fills standard and motor, 7 fills all three.
        QTest::addColumn<int>("layers"); // bit 0 standard, bit 1 motor, bit 2 DC filled
        QTest::addColumn<bool>("std");
        QTest::addColumn<bool>("motor");
        QTest::addColumn<bool>("dc");
        QTest::addColumn<bool>("valid");

        // A plain object has no layer that could be unknown and is valid at once.
        QTest::newRow("base") << int(ZVKObject::ZVKObj) << 0 << false << false << false << true;
        QTest::newRow("standard, unknown") << int(ZVKObject::DtsStd) << 0 << false << false << false << false;
        QTest::newRow("standard, known") << int(ZVKObject::DtsStd) << 1 << true << false << false << true;
        QTest::newRow("motor, standard only") << int(ZVKObject::DtsMotor) << 1 << true << false << false << false;
        // An object is valid when every layer of its class is. A known motor layer does not make
        // up for a missing standard one, just as the DC layer alone is not enough further down.
        QTest::newRow("motor, motor only") << int(ZVKObject::DtsMotor) << 2 << false << true << false << false;
        QTest::newRow("motor, both") << int(ZVKObject::Altair) << 3 << true << true << false << true;
        QTest::newRow("DC, motor and standard") << int(ZVKObject::DtsDcMotor) << 3 << true << true << false << false;
        QTest::newRow("DC, DC only") << int(ZVKObject::DtsDcMotor) << 4 << false << false << true << false;
        QTest::newRow("DC, all") << int(ZVKObject::Wren28) << 7 << true << true << true << true;
    }

    // Fills the chosen layers one by one, then compares the overall answer with the answers for
    // each layer and its parts.
    void validity()
    {
        QFETCH(int, type);
        QFETCH(int, layers);
        QFETCH(bool, std);
        QFETCH(bool, motor);
        QFETCH(bool, dc);
        QFETCH(bool, valid);

        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Type(type)));
        const DCMotorConfigData record = makeDCMotor();
        // The casts below are valid only if the object has the layer, so a row must not set a bit
        // that its type lacks.
        if (layers & 1)
            static_cast<ZVKStdObject *>(object.data())->updateProxyStdConfig(record);
        if (layers & 2)
            static_cast<ZVKMotorObject *>(object.data())->updateProxyMotorConfig(record);
        if (layers & 4)
            static_cast<ZVKDCMotorObject *>(object.data())->updateProxyDCMotorConfig(record);

        QCOMPARE(object->isValid(), valid);
        // The casts by type keep the checks to layers that exist; a plain ZVKObject skips all
        // three blocks.
        if (auto *s = qobject_cast<ZVKStdObject *>(object.data())) {
            QCOMPARE(s->isStdValid(), std);
            QCOMPARE(s->isGroupsValid(), bool(layers & 1));
            QCOMPARE(s->isVersionValid(), bool(layers & 1));
            QCOMPARE(s->isLabelValid(), bool(layers & 1));
        }
        if (auto *m = qobject_cast<ZVKMotorObject *>(object.data())) {
            QCOMPARE(m->isMotorValid(), motor);
            QCOMPARE(m->isDirectionValid(), motor);
            QCOMPARE(m->isEndLimitsValid(), motor);
            QCOMPARE(m->isMotorIpsValid(), motor);
        }
        if (auto *d = qobject_cast<ZVKDCMotorObject *>(object.data())) {
            QCOMPARE(d->isDCMotorValid(), dc);
            QCOMPARE(d->isSpeedValid(), dc);
            QCOMPARE(d->isRampValid(), dc);
        }
        if (type != ZVKObject::ZVKObj) {
            // Starts with the wrong answer, so a call that returned nothing would be noticed.
            bool invoked = !valid;
            QVERIFY(QMetaObject::invokeMethod(object.data(), "isValid", Q_RETURN_ARG(bool, invoked)));
            QCOMPARE(invoked, valid);
        }
    }

    // Two rules differ on purpose of this check: an object counts as valid without a label, while
    // the record it holds does not.
    void labelIsNotPartOfStandardValidity()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::DtsStd));
        StdConfigData record = makeStd();
        record.getData().label = QByteArray();
        auto *std = static_cast<ZVKStdObject *>(object.data());
        std->updateProxyStdConfig(record);
        QVERIFY(!std->isLabelValid());
        QVERIFY(std->isStdValid());
        QVERIFY(std->isValid());
        // The record itself does require a label.
        QVERIFY(!std->proxyStdConfig().isValid());
    }

    // ---- meta-object interface -----------------------------------------------------

    void metaObjectInterface()
    {
        QScopedPointer<ZVKObject> object(newObject(ZVKObject::Corvo40));
        ZVKObjectPrivate *d = PrivateAccess::of(object.data());
        // Sets identity the way the registry does, since neither field can be written through the
        // public properties checked here.
        d->uuid = 7;
        d->type = ZVKObject::Corvo40;

        QCOMPARE(object->property("uuid").toUInt(), 7u);
        QCOMPARE(object->property("type").value<ZVKObject::Type>(), ZVKObject::Corvo40);
        QCOMPARE(object->property("type").toInt(), 4);
        QVERIFY(!object->property("dirty").toBool());

        // setProperty() returns true only for a declared property that accepted the value. For an
        // unknown name it would create a dynamic property and return false.
        QVERIFY(object->setProperty("isUpToDate", QVariant::fromValue(ZVKObject::Outdated)));
        QCOMPARE(object->isUpToDate(), ZVKObject::Outdated);
        QCOMPARE(object->property("isUpToDate").value<ZVKObject::IsUpToDate>(), ZVKObject::Outdated);
        object->setIsUpToDate(ZVKObject::UpToDate);
        QCOMPARE(object->isUpToDate(), ZVKObject::UpToDate);

        QVERIFY(object->setProperty("autosave", false));
        QVERIFY(!object->autosave());

        const QMetaObject *mo = object->metaObject();
        QVERIFY(mo->property(mo->indexOfProperty("dirty")).hasNotifySignal());
        // The identity is read-only, and so is the motor record below. Configuration is written
        // through "proxyConfig", as in writeThroughProperty().
        QVERIFY(!mo->property(mo->indexOfProperty("uuid")).isWritable());
        // A constant property has no change signal to follow, so a QML binding does not react when
        // setNodeAddress() is called later.
        QVERIFY(mo->property(mo->indexOfProperty("address")).isConstant());
        QVERIFY(!mo->property(mo->indexOfProperty("proxyMotorConfig")).isWritable());
        QVERIFY(mo->indexOfSlot("onDestroyedAutoSave()") >= 0);

        ZVKNode *node = nullptr;
        // The return type is matched by name, so the method has to be registered with ZVKNode *
        // for this call to succeed.
        QVERIFY(QMetaObject::invokeMethod(object.data(), "node", Q_RETURN_ARG(ZVKNode *, node)));
        QCOMPARE(node, object->node());
        QString text;
        // typeToString() is called without an object elsewhere. Here it must also be reachable
        // through an instance, with the enum passed by its qualified name.
        QVERIFY(QMetaObject::invokeMethod(object.data(), "typeToString", Q_RETURN_ARG(QString, text),
                                          Q_ARG(ZVKObject::Type, ZVKObject::Merlin45)));
        QCOMPARE(text, QStringLiteral("Merlin45"));
        // Starts as true, so reading false afterwards proves that the call wrote its result.
        bool dirty = true;
        QVERIFY(QMetaObject::invokeMethod(object.data(), "isDirty", Q_RETURN_ARG(bool, dirty)));
        QVERIFY(!dirty);
        // Names from both the motor and the standard layer are looked up on the same Corvo40
        // meta-object, since the search includes base classes.
        for (const char *name : {"isMotorValid()", "isDirectionValid()", "isEndLimitsValid()",
                                 "isMotorIpsValid()", "isStdValid()", "isGroupsValid()",
                                 "isVersionValid()", "isLabelValid()", "isValid()"})
            QVERIFY2(mo->indexOfMethod(name) >= 0, name);
        // Asked of Merlin45 because ramps belong to the DC layer, which Corvo40 does not have.
        QVERIFY(Merlin45Object::staticMetaObject.indexOfMethod("isRampValid()") >= 0);
    }
};

// No GUI is needed, so the tests run with a QCoreApplication. The moc output is included below
// because the test class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_ZVKObject)
#include "tst_zvkobject.moc"
