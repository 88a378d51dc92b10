// Project files read into simulated devices and written back: both readers
// entry by entry, broken and hostile files, the save/load round trip, and the
// example site of examples/ in both formats.

#include <qmlstub.h>
#include <stubsfactory.h>
#include <stubsloader.h>

#include <dtsmotordevice.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
StubsFactory *factory()
{
    return StubsFactory::instance();
}

// Every stub as one line: node ID, node type, end limits, the group slots up
// to the last one in use, and the label.
QStringList site()
{
    // Turns the whole registry into text so that a test can compare a complete site with one
    // QCOMPARE. The lines follow the order of stubs(), which is ascending by node ID whatever the
    // order in the document.
    QStringList lines;
    for (uint nodeId : factory()->stubs()) {
        const QSharedPointer<QmlStub> stub = factory()->get(nodeId);
        const DTSMotorDevice *device = stub->device();
        QStringList groups;
        // Each slot becomes six upper-case digits, an empty one 000000. Inner zeros are kept
        // because they show which slot an address sits in.
        for (int slot = 0; slot < device->groupCount(); ++slot)
            groups.append(QStringLiteral("%1").arg(device->groupAddr(quint8(slot)), 6, 16, QLatin1Char('0')).toUpper());
        // Slots holding A001, 0, C040 and then zeros give "00A001,000000,00C040": the trailing
        // zeros go, the one in the middle stays. A device without groups gives an empty text.
        while (!groups.isEmpty() && groups.last() == QLatin1String("000000"))
            groups.removeLast();
        // The label goes in with the last arg() call, and the two texts of that call are filled in
        // at once, so a percent sign in a label is not taken for a placeholder.
        lines.append(QStringLiteral("%1 %2 down=%3 up=%4 groups=%5 label=%6")
                         .arg(stub->nodeID(), stub->nodeType())
                         .arg(device->downLimit())
                         .arg(device->upLimit() == DTSMotorDevice::NotSet ? QStringLiteral("unset")
                                                                          : QString::number(device->upLimit()))
                         .arg(groups.join(QLatin1Char(',')), QString::fromUtf8(device->label())));
    }
    return lines;
}

// Also used in the middle of a test, where a second load has to start from an empty registry
// instead of passing on stubs left by the first.
void clearStubs()
{
    for (uint nodeId : factory()->stubs())
        factory()->deleteStub(nodeId);
}

// Builds the oversized and deeply nested documents. The piece ends at its first zero byte, so it
// cannot carry binary data.
QByteArray repeated(const char *piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

// The site without labels, which the Hubline export does not carry.
QStringList withoutLabels(QStringList lines)
{
    // site() puts the label last, so cutting at " label=" drops nothing else. The list is a copy;
    // the caller's lines stay as they are.
    for (QString &line : lines)
        line = line.left(line.indexOf(QLatin1String(" label=")));
    return lines;
}
} // namespace

// (moc reads "//" inside a raw string as a comment: documents with URLs are
// written as plain literals.)
class TestStubsLoader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns an empty path when the file cannot be opened or written, which callers check before
    // loading. Truncating lets rows reuse a name such as broken.json without remains of a longer
    // document. The file is closed on return, so a loader opening it next sees the full content.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return QString();
        return path;
    }

    // One row of json_data() or hubline_data(): the document loads, gives the
    // stubs expected, and a warning holds the text given (none when empty).
    void loadsAs(StubsLoader::Type type)
    {
        // This helper is not a slot, so QtTest does not run it by itself; QFETCH reads the row of
        // the test that called it. A failed check returns from here only, which is why json() and
        // hubline() do nothing after the call.
        QFETCH(QByteArray, document);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);
        StubsLoader loader;
        QVERIFY2(loader.loadData(document, type), qPrintable(loader.errorString()));
        QCOMPARE(loader.errorString(), QString());
        QCOMPARE(site(), expected);
        // With no text expected the list must be exactly empty, so an unexpected warning fails the
        // row even though the stubs are right. Otherwise one matching warning is enough and others
        // may stand beside it.
        const QStringList warnings = loader.warnings();
        if (warning.isEmpty())
            QCOMPARE(warnings, QStringList());
        else
            QVERIFY2(!warnings.filter(warning).isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // What the readers skip is checked through warnings(); the log would
        // only repeat it.
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.stubs.warning=false\ncalvio.bus.debug=false"));
    }

    // Runs before each data row as well, so a duplicate or a leftover stub from one row cannot
    // change the result of the next.
    void init() { clearStubs(); }

    void cleanupTestCase()
    {
        StubsFactory::destroy();
    }

    void json_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning"); // a text a warning holds; empty: none at all

        // JSON gives group addresses as decimal numbers: 40961 is 00A001 and 49216 is 00C040.
        // Neither an up limit nor a label is given, so the line shows 0 and the name of the model.
        const QString corvo = QStringLiteral("1A2B3C CORVO40 down=1200 up=0 groups=00A001,00C040 label=Corvo40");
        QTest::newRow("hex node ID") << QByteArray(R"([{"nodeID": "1A2B3C", "nodeType": 7, "downLimit": 1200,
                                                       "groups": [40961, 49216]}])")
                                     << QStringList{corvo} << QString();
        // The case of the digits does not matter: the ID is read as a number and shown in upper
        // case again.
        QTest::newRow("lower-case hex") << QByteArray(R"([{"nodeID": "1a2b3c", "nodeType": 7, "downLimit": 1200,
                                                          "groups": [40961, 49216]}])")
                                        << QStringList{corvo} << QString();
        // The IDs run from 4 down to 1 while the expected lines ascend, so the row checks the
        // sorting along with the mapping: type 2 is Wren28, 6 is Altair, 7 is Corvo40 and 8 is
        // Merlin45.
        QTest::newRow("every model")
            << QByteArray(R"([{"nodeID": "4", "nodeType": 2}, {"nodeID": "3", "nodeType": 6},
                              {"nodeID": "2", "nodeType": 7}, {"nodeID": "1", "nodeType": 8}])")
            << QStringList{QStringLiteral("000001 MERLIN45 down=0 up=0 groups= label=Merlin45"),
                           QStringLiteral("000002 CORVO40 down=0 up=0 groups= label=Corvo40"),
                           QStringLiteral("000003 ALTAIR down=0 up=0 groups= label=Altair"),
                           QStringLiteral("000004 WREN28 down=0 up=0 groups= label=Wren28")}
            << QString();
        // The zero is a place holder for slot 1. Dropping it would move 00C040 from slot 2 to slot
        // 1.
        QTest::newRow("groups keep their slots")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "groups": [40961, 0, 49216]}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups=00A001,000000,00C040 label=Corvo40")}
            << QString();
        // The label holds a letter outside ASCII, which has to survive the way from JSON through
        // the device's bytes and back through fromUtf8().
        QTest::newRow("label") << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "label": "Halle Süd"}])")
                               << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Halle Süd")}
                               << QString();
        QTest::newRow("other keys ignored")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "room": "Lobby", "serial": [1, 2]}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")} << QString();
        // A list without entries is a successful load, not an error.
        QTest::newRow("empty list") << QByteArray("[]") << QStringList() << QString();

        // Other devices of a site: skipped without a word.
        QTest::newRow("node type 3") << QByteArray(R"([{"nodeID": "A1", "nodeType": 3}])") << QStringList()
                                     << QString();
        // A missing type is treated like the type of some other device and gives no warning. The
        // XML reader differs here: it warns about an actuator without a type.
        QTest::newRow("no node type") << QByteArray(R"([{"nodeID": "A1"}])") << QStringList() << QString();
        QTest::newRow("node type 15") << QByteArray(R"([{"nodeID": "A1", "nodeType": 15}])") << QStringList()
                                      << QString();

        // Entries that cannot be taken; the others still are.
        const QString next = QStringLiteral("0000B1 ALTAIR down=0 up=0 groups= label=Altair");
        // Closes the list that the rows below leave open. Each row puts its bad entry in front,
        // and finding just B1 afterwards shows that the reader skipped that entry and went on.
        const QByteArray nextEntry = R"(, {"nodeID": "B1", "nodeType": 6}])";
        QTest::newRow("letters beyond F") << QByteArray(R"([{"nodeID": "1A2G3C", "nodeType": 7})") + nextEntry
                                          << QStringList{next} << QStringLiteral("corrupted json file");
        // The ID has to be a text. A bare 123 could be meant as decimal or hexadecimal, and it is
        // refused rather than converted.
        QTest::newRow("node ID a number") << QByteArray(R"([{"nodeID": 123, "nodeType": 7})") + nextEntry
                                          << QStringList{next} << QStringLiteral("corrupted json file");
        QTest::newRow("no node ID") << QByteArray(R"([{"nodeType": 7})") + nextEntry << QStringList{next}
                                    << QStringLiteral("corrupted json file");
        // 1000001 has seven digits and exceeds FFFFFF. Cut to 24 bits it would become node 000001,
        // a device the file does not name.
        QTest::newRow("node ID beyond 24 bits") << QByteArray(R"([{"nodeID": "1000001", "nodeType": 7})") + nextEntry
                                                << QStringList{next} << QStringLiteral("out of range");
        // Node IDs run from 000001 to FFFFFD. This row and the next two cover the values just
        // outside; saveThenLoad() reads FFFFFD back as a valid one.
        QTest::newRow("node ID of every node") << QByteArray(R"([{"nodeID": "FFFFFF", "nodeType": 7})") + nextEntry
                                               << QStringList{next} << QStringLiteral("out of range");
        QTest::newRow("node ID of the tool") << QByteArray(R"([{"nodeID": "FFFFFE", "nodeType": 7})") + nextEntry
                                             << QStringList{next} << QStringLiteral("out of range");
        QTest::newRow("node ID 0") << QByteArray(R"([{"nodeID": "0", "nodeType": 7})") + nextEntry
                                   << QStringList{next} << QStringLiteral("out of range");
        // The minus sign already fails as a hexadecimal text, so the warning is the one for a
        // malformed entry and not the one about the range.
        QTest::newRow("node ID negative") << QByteArray(R"([{"nodeID": "-1", "nodeType": 7})") + nextEntry
                                          << QStringList{next} << QStringLiteral("corrupted json file");
        // A quoted number is not converted, although the same device with a plain 7 would load.
        // The warning quotes the value found.
        QTest::newRow("node type a text") << QByteArray(R"([{"nodeID": "A1", "nodeType": "7"})") + nextEntry
                                          << QStringList{next} << QStringLiteral("\"nodeType\" is \"7\"");
        // Must not be cut down to 7, which would quietly create a Corvo40.
        QTest::newRow("node type a fraction") << QByteArray(R"([{"nodeID": "A1", "nodeType": 7.5})") + nextEntry
                                              << QStringList{next} << QStringLiteral("corrupted json file");
        // None of the four values is an object. Entries are counted from 1 in the warnings, so
        // "entry 4" is the text "x", which shows that the reader got past the number, the list and
        // the null.
        QTest::newRow("entry not an object") << QByteArray(R"([5, [1], null, "x")") + nextEntry
                                             << QStringList{next} << QStringLiteral("entry 4");

        // Values that cannot be taken: the device is made without them.
        QTest::newRow("down limit a text")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "downLimit": "1200"}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("\"downLimit\"");
        // The limit has 16 bits. Stored without a check, 70000 would wrap to 4464 and look like a
        // plausible limit; instead the device keeps 0.
        QTest::newRow("down limit beyond 16 bits")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "downLimit": 70000}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("from 0 to 65535");
        // Stored without a check, -1 would wrap to 65535, the top of the accepted range.
        QTest::newRow("down limit negative")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "downLimit": -1}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("from 0 to 65535");
        QTest::newRow("groups not a list")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "groups": 40961}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("not a list");
        // The bad value leaves its slot empty and does not shift the rest: 3 still lands in slot
        // 2. Slots are counted from 0 in the warnings, unlike entries.
        QTest::newRow("group not a number")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "groups": [1, "2", 3]}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups=000001,000000,000003 label=Corvo40")}
            << QStringLiteral("group slot 1");
        // 16777216 is 1000000 in hexadecimal, one more than 24 bits can hold. The address after it
        // still goes to slot 1.
        QTest::newRow("group beyond 24 bits")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "groups": [16777216, 5]}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups=000000,000005 label=Corvo40")}
            << QStringLiteral("group slot 0");
        // 257 groups: slot numbers must not wrap around onto slot 0.
        QByteArray many = R"([{"nodeID": "A1", "nodeType": 7, "groups": [)";
        // Writes the addresses 1 to 257, with the closing brackets after the last one instead of a
        // comma.
        for (int i = 1; i <= 257; ++i)
            many += QByteArray::number(i) + (i < 257 ? "," : "]}]");
        // Slot numbers are passed on as 8-bit values, so index 256 would become 0 and address 257
        // would replace 000001 in the first slot. The expected line keeps the first sixteen
        // addresses, 000001 to 000010 in hexadecimal.
        QTest::newRow("more groups than slots")
            << many
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups=000001,000002,000003,000004,000005,"
                                          "000006,000007,000008,000009,00000A,00000B,00000C,00000D,00000E,00000F,"
                                          "000010 label=Corvo40")}
            << QStringLiteral("257 groups for 16 group slots");
        // The number is not turned into the text "5"; the device keeps the name of its model as if
        // no label were given.
        QTest::newRow("label not a text")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "label": 5}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("\"label\"");
        // The text has 21 bytes and the device keeps the first 16, which end with the space after
        // "room". The label is shortened, not refused.
        QTest::newRow("label too long")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7, "label": "Conference room north"}])")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Conference room ")}
            << QStringLiteral("21 bytes");
        // "A1" and "0000a1" are the same node once read as numbers. The later entry wins, as with
        // two createStub() calls for one address, and the warning points back to the first.
        QTest::newRow("duplicate node ID")
            << QByteArray(R"([{"nodeID": "A1", "nodeType": 7}, {"nodeID": "0000a1", "nodeType": 8}])")
            << QStringList{QStringLiteral("0000A1 MERLIN45 down=0 up=0 groups= label=Merlin45")}
            << QStringLiteral("already given in entry 1");
    }

    // The document is passed in memory with the reader named outright, so no file name takes part
    // in the choice.
    void json()
    {
        loadsAs(StubsLoader::CONFIGTOOL);
    }

    // The "groups" row in numbers: A1 joins south, nowhere and north in that order, giving slots
    // 0, 1 and 2. South is defined twice and the later address, 40961 or 00A001, counts. Nowhere
    // has no definition and leaves 000000. North is 49216 or 00C040. Since the first membership
    // comes before its actuator and its groups, memberships can be resolved only once the document
    // has been read.
    void hubline_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning");

        // Attributes are text, so numbers are parsed here where JSON requires real ones: the ID as
        // hexadecimal, the type and the limit as decimal.
        QTest::newRow("actuator") << QByteArray(R"(<p><actuator actuator_id="1A2B3C" zvk_nodetype="7"
                                                    down_limit="1200"/></p>)")
                                  << QStringList{QStringLiteral("1A2B3C CORVO40 down=1200 up=0 groups= label=Corvo40")}
                                  << QString();
        // The same four devices as in the JSON row of this name, so both readers must map the
        // types alike.
        QTest::newRow("every model")
            << QByteArray(R"(<p><actuator actuator_id="4" zvk_nodetype="2"/><actuator actuator_id="3" zvk_nodetype="6"/>
                             <actuator actuator_id="2" zvk_nodetype="7"/><actuator actuator_id="1" zvk_nodetype="8"/></p>)")
            << QStringList{QStringLiteral("000001 MERLIN45 down=0 up=0 groups= label=Merlin45"),
                           QStringLiteral("000002 CORVO40 down=0 up=0 groups= label=Corvo40"),
                           QStringLiteral("000003 ALTAIR down=0 up=0 groups= label=Altair"),
                           QStringLiteral("000004 WREN28 down=0 up=0 groups= label=Wren28")}
            << QString();
        // Memberships anywhere, before or after their actuator and groups;
        // slots in the order the memberships come; an undefined group gives 0.
        QTest::newRow("groups")
            << QByteArray(R"(<?xml version="1.0"?>
                <export><memberships><act_group actuator_id="a1" group_id="south"/>
                  <act_group actuator_id="A1" group_id="nowhere"/></memberships>
                  <floor><room><actuator actuator_id="A1" zvk_nodetype="7" down_limit="900"/></room></floor>
                  <groups><group group_id="north" group_address="49216"/><group group_id="south" group_address="1"/>
                    <group group_id="south" group_address="40961"/><group group_id="" group_address="7"/></groups>
                  <act_group actuator_id="A1" group_id="north"/></export>)")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=900 up=0 groups=00A001,000000,00C040 label=Corvo40")}
            << QString();
        // A document type alone is accepted. What gets a file refused is an entity declaration, as
        // the rows of brokenFiles_data() show.
        QTest::newRow("DTD without entities")
            << QByteArray(R"(<?xml version="1.0"?><!DOCTYPE export [<!ELEMENT export ANY>]>
                             <export><actuator actuator_id="A1" zvk_nodetype="6"/></export>)")
            << QStringList{QStringLiteral("0000A1 ALTAIR down=0 up=0 groups= label=Altair")} << QString();
        // As in JSON, a known type that has no stub is passed over without a warning.
        QTest::newRow("node type 3") << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="3"/></p>)")
                                     << QStringList() << QString();

        const QString next = QStringLiteral("0000B1 ALTAIR down=0 up=0 groups= label=Altair");
        // Closes the root element that the rows below leave open, and proves with B1 that reading
        // went on after the bad element.
        const QByteArray nextActuator = R"(<actuator actuator_id="B1" zvk_nodetype="6"/></p>)";
        // A membership for a node without a stub is reported and dropped, and the load still
        // succeeds. The warning pads the ID to six digits, so BEEF appears as 00BEEF.
        QTest::newRow("Stub not found") << QByteArray(R"(<p><act_group actuator_id="BEEF" group_id="g"/>)") + nextActuator
                                        << QStringList{next} << QStringLiteral("Stub not found 00BEEF");
        // A type that is not a number gets the same warning as a missing one; neither creates a
        // device.
        QTest::newRow("node type not a number")
            << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="seven"/>)") + nextActuator
            << QStringList{next} << QStringLiteral("missing nodeType");
        QTest::newRow("no node type") << QByteArray(R"(<p><actuator actuator_id="A1"/>)") + nextActuator
                                      << QStringList{next} << QStringLiteral("missing nodeType");
        // Shares the rules for node IDs with the JSON reader, though the text of the warning
        // differs.
        QTest::newRow("actuator ID not hex")
            << QByteArray(R"(<p><actuator actuator_id="XYZ" zvk_nodetype="7"/>)") + nextActuator
            << QStringList{next} << QStringLiteral("not a hexadecimal node ID");
        QTest::newRow("actuator ID beyond 24 bits")
            << QByteArray(R"(<p><actuator actuator_id="1000001" zvk_nodetype="7"/>)") + nextActuator
            << QStringList{next} << QStringLiteral("out of range");
        // A bad limit costs only the limit: the actuator is still created and keeps 0.
        QTest::newRow("down limit not a number")
            << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="7" down_limit="high"/></p>)")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("down_limit");
        // Group addresses are decimal, so the 0x form is refused even though it would read as
        // 00A001. Slot 0 then holds no address, and site() trims it away.
        QTest::newRow("group address not a number")
            << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="7"/><group group_id="g" group_address="0xA001"/>
                             <act_group actuator_id="A1" group_id="g"/></p>)")
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")}
            << QStringLiteral("group_address");
        QByteArray memberships = R"(<p><actuator actuator_id="A1" zvk_nodetype="7"/>)";
        // One arg() call fills each %1 in the text, so round 3 defines group g3 with address 3 and
        // makes A1 a member of it.
        for (int i = 1; i <= 40; ++i)
            memberships += QStringLiteral(R"(<group group_id="g%1" group_address="%1"/><act_group actuator_id="A1" group_id="g%1"/>)")
                               .arg(i)
                               .toLatin1();
        memberships += "</p>";
        // Forty memberships meet sixteen slots. The first sixteen are kept in document order and
        // the rest give a warning, not an error.
        QTest::newRow("more groups than slots")
            << memberships
            << QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups=000001,000002,000003,000004,000005,"
                                          "000006,000007,000008,000009,00000A,00000B,00000C,00000D,00000E,00000F,"
                                          "000010 label=Corvo40")}
            << QStringLiteral("group slots");
        QTest::newRow("duplicate actuator")
            << QByteArray("<p><actuator actuator_id=\"A1\" zvk_nodetype=\"7\"/>\n"
                          "<actuator actuator_id=\"A1\" zvk_nodetype=\"8\"/></p>")
            << QStringList{QStringLiteral("0000A1 MERLIN45 down=0 up=0 groups= label=Merlin45")}
            << QStringLiteral("already defined on line 1");
    }

    void hubline()
    {
        loadsAs(StubsLoader::HUBLINEIP);
    }

    // Files that cannot be read: false with a reason, and the stubs made
    // before the failure stay.
    void brokenFiles_data()
    {
        // The last column holds the stubs that must exist after the failure.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("kept");

        // The two readers fail differently. JSON is parsed as a whole before a stub is made, so
        // its rows keep none. XML creates stubs while it reads, so actuators in front of the error
        // remain.
        const int json = StubsLoader::CONFIGTOOL;
        const int xml = StubsLoader::HUBLINEIP;
        QTest::newRow("json malformed") << QByteArray(R"([{"nodeID": }])") << json
                                        << QStringLiteral("Failed to parse json") << QStringList();
        // The first entry is complete, yet no stub comes of it, because the parser rejects the
        // text before entries are looked at.
        QTest::newRow("json truncated") << QByteArray(R"([{"nodeID": "A1", "nodeType": 7}, {"nodeID")") << json
                                        << QStringLiteral("Failed to parse json") << QStringList();
        QTest::newRow("json empty") << QByteArray() << json << QStringLiteral("Failed to parse json") << QStringList();
        // A single device outside a list is refused, even though the object itself would be a
        // valid entry.
        QTest::newRow("json top-level object") << QByteArray(R"({"nodeID": "A1", "nodeType": 7})") << json
                                               << QStringLiteral("not a list of stubs") << QStringList();
        // The brackets balance, so depth is the sole reason to fail: Qt's JSON parser has a
        // nesting limit and reports an error instead of recursing further.
        QTest::newRow("json deep nesting") << repeated("[", 5000) + repeated("]", 5000) << json
                                           << QStringLiteral("Failed to parse json") << QStringList();
        // The length is passed because the data starts with a zero byte; without it the array
        // would end there and the row would test an empty document.
        QTest::newRow("json binary") << QByteArray("\x00\xff\xfe[{", 5) << json
                                     << QStringLiteral("Failed to parse json") << QStringList();
        // MaxDevices entries plus one more, just past the limit. They repeat the same node ID, so
        // the limit counts entries and not distinct devices. It is checked before stubs are made,
        // since none are kept.
        QTest::newRow("json too many entries")
            << "[" + repeated(R"({"nodeID": "A1", "nodeType": 7},)", StubsLoader::MaxDevices) + R"({"nodeID": "A2"}])"
            << json << QStringLiteral("at most 10000 devices") << QStringList();

        const QStringList first{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")};
        QTest::newRow("xml malformed") << QByteArray("<p><actuator actuator_id=\"A1\" zvk_nodetype=\"7\"/>\n<q></p>")
                                       << xml << QStringLiteral("line 2") << first;
        // The text breaks off inside an attribute name of the second actuator, so just the first
        // one has been read completely.
        QTest::newRow("xml truncated")
            << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="7"/><actuator actuator_id="B1" zvk_no)") << xml
            << QStringLiteral("Premature end of document") << first;
        QTest::newRow("xml empty") << QByteArray() << xml << QStringLiteral("Premature end of document")
                                   << QStringList();
        QTest::newRow("xml that is json") << QByteArray(R"([{"nodeID": "A1", "nodeType": 7}])") << xml
                                          << QStringLiteral("line 1") << QStringList();
        // The memberships of a document that breaks are never applied.
        QTest::newRow("xml broken after groups")
            << QByteArray(R"(<p><actuator actuator_id="A1" zvk_nodetype="7"/><group group_id="g" group_address="5"/>
                             <act_group actuator_id="A1" group_id="g"/><oops)")
            << xml << QStringLiteral("line 2") << first;
        // Each entity repeats the one before it many times, so a few lines would expand to an
        // enormous text. The declarations alone cause the refusal, before the actuator is reached
        // and before "&e;" has to be expanded.
        QTest::newRow("xml entity bomb")
            << QByteArray(R"(<?xml version="1.0"?>
                <!DOCTYPE p [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
                <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
                <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
                <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
                <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]>
                <p><actuator actuator_id="A1" zvk_nodetype="7" name="&e;"/></p>)")
            << xml << QStringLiteral("declares entities") << QStringList();
        // The entity names a local file, and its text would end up in an attribute. The document
        // is refused at the declaration, so the reference is not reached and no stub is made.
        QTest::newRow("xml external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                          "<p><actuator actuator_id=\"A1\" zvk_nodetype=\"7\" down_limit=\"&x;\"/></p>")
            << xml << QStringLiteral("declares entities") << QStringList();
        // The document declares no entity itself but points to an outside DTD that might.
        // QXmlStreamReader does not fetch it, so x stays unknown and the error names it. The
        // reference stands before the actuator, hence no stub.
        QTest::newRow("xml external DTD entity")
            << QByteArray("<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE p SYSTEM \"http://localhost/p.dtd\">\n"
                          "<p>&x;<actuator actuator_id=\"A1\" zvk_nodetype=\"7\"/></p>")
            << xml << QStringLiteral("'x'") << QStringList();
        // The same unknown entity without a document type.
        QTest::newRow("xml undeclared entity") << QByteArray(R"(<p>&x;<actuator actuator_id="A1" zvk_nodetype="7"/></p>)")
                                               << xml << QStringLiteral("x") << QStringList();
        // The tags balance and the document is well formed; at 300 levels it fails only because of
        // the limit of 256.
        QTest::newRow("xml deep nesting") << repeated("<a>", 300) + repeated("</a>", 300) << xml
                                          << QStringLiteral("nested deeper than 256") << QStringList();
        // The limit must stop the reader at level 257. Had it read on to the end, the error would
        // be about the premature end instead.
        QTest::newRow("xml deep nesting unclosed") << repeated("<a>", 100000) << xml
                                                   << QStringLiteral("nested deeper than 256") << QStringList();
    }

    void brokenFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, type);
        QFETCH(QString, error);
        QFETCH(QStringList, kept);
        StubsLoader loader;
        // Connected before the load, so it counts each change on the way. Exactly one is allowed:
        // the error is set once and not rewritten as the failure is passed up.
        QSignalSpy changed(&loader, &StubsLoader::errorStringChanged);
        QVERIFY(!loader.loadData(content, StubsLoader::Type(type)));
        QVERIFY2(loader.errorString().contains(error), qPrintable(loader.errorString()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), loader.errorString());
        QCOMPARE(site(), kept);

        // The same through a file.
        clearStubs();
        // load() gets no type below, so the suffix has to select the same reader that loadData()
        // was told to use.
        const QString path = write(type == StubsLoader::HUBLINEIP ? QStringLiteral("broken.buco")
                                                                   : QStringLiteral("broken.json"),
                                   content);
        QVERIFY(!path.isEmpty());
        StubsLoader fromFile;
        QVERIFY(!fromFile.load(path));
        // The message must not depend on the way in, so it describes the content and does not
        // mention the file.
        QCOMPARE(fromFile.errorString(), loader.errorString());
        QCOMPARE(site(), kept);
    }

    // The folder row gives no text to look for, because the wording depends on the system; for it
    // the test just requires that some error is set.
    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing json") << QStringLiteral("missing.json") << QStringLiteral("No such file");
        QTest::newRow("missing buco") << QStringLiteral("missing.buco") << QStringLiteral("No such file");
        QTest::newRow("a folder") << QStringLiteral(".") << QString();
        // This device reports no size but can be read without end, so the limit has to hold for
        // the bytes actually read. Checking the size alone would let the load run until memory is
        // used up.
        QTest::newRow("endless device") << QStringLiteral("/dev/zero") << QStringLiteral("too big");
    }

    void unreadableFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        // QTemporaryDir::filePath() does not accept absolute paths, so those are used as they
        // stand.
        const QString path = file.startsWith(QLatin1Char('/')) ? file : m_dir.filePath(file);
        StubsLoader loader;
        QVERIFY(!loader.load(path));
        QVERIFY(!loader.errorString().isEmpty());
        QVERIFY2(loader.errorString().contains(error), qPrintable(loader.errorString()));
        QCOMPARE(site(), QStringList());
    }

    void hugeFile()
    {
        // Valid JSON all along, but far bigger than any project.
        QByteArray content = "[" + QByteArray(int(StubsLoader::MaxFileSize), ' ') + "]";
        // The two brackets bring the file to MaxFileSize plus 2 bytes, just over the limit. As an
        // empty list it would otherwise load, so only the size can make it fail.
        const QString path = write(QStringLiteral("huge.json"), content);
        QVERIFY(!path.isEmpty());
        // Frees the large buffer before the loader reads the file, so that the two are not in
        // memory together.
        content.clear();
        StubsLoader loader;
        QVERIFY(!loader.load(path));
        QVERIFY2(loader.errorString().contains(QLatin1String("too big")), qPrintable(loader.errorString()));
        QFile::remove(path);
    }

    // Only the last suffix counts and its case matters: "site.buco.json" and "site.BUCO" are both
    // read as JSON. A type asked for explicitly overrides the name, as the last row shows with XML
    // in a .json file.
    void format_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("expected");
        QTest::newRow(".buco") << "site.buco" << int(StubsLoader::AUTO) << int(StubsLoader::HUBLINEIP);
        QTest::newRow(".BUCO") << "site.BUCO" << int(StubsLoader::AUTO) << int(StubsLoader::CONFIGTOOL);
        QTest::newRow(".buco.json") << "site.buco.json" << int(StubsLoader::AUTO) << int(StubsLoader::CONFIGTOOL);
        QTest::newRow(".json") << "site.json" << int(StubsLoader::AUTO) << int(StubsLoader::CONFIGTOOL);
        QTest::newRow("no suffix") << "site" << int(StubsLoader::AUTO) << int(StubsLoader::CONFIGTOOL);
        QTest::newRow("asked for") << "site.json" << int(StubsLoader::HUBLINEIP) << int(StubsLoader::HUBLINEIP);
    }

    // The format goes by the name: the same XML loads as a .buco file and
    // fails as JSON under any other name, the upper-case ".BUCO" included.
    void format()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, expected);
        // Checks the choice by itself first; load() below must then act on the same choice.
        QCOMPARE(int(StubsLoader::typeOf(name, StubsLoader::Type(type))), expected);
        const QString path = write(name, R"(<p><actuator actuator_id="A1" zvk_nodetype="7"/></p>)");
        QVERIFY(!path.isEmpty());
        StubsLoader loader;
        const bool loaded = loader.load(path, StubsLoader::Type(type));
        // The content is XML in each row, so loading succeeds exactly when the XML reader is
        // chosen.
        QCOMPARE(loaded, expected == StubsLoader::HUBLINEIP);
        QCOMPARE(factory()->exists(0xA1), loaded);
        if (!loaded)
            QVERIFY(loader.errorString().startsWith(QLatin1String("Failed to parse json")));
    }

    // An export in UTF-16 with Windows line ends: read as the bytes it is.
    void utf16Export()
    {
        // The room attribute is there for its bytes. In little-endian order U+0D0A is stored as 0A
        // 0D and U+0A0D as 0D 0A, which looks like a Windows line end. Opening the file in text
        // mode would drop bytes there and shift the 16-bit units after them.
        const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<p>\r\n"
                                            "<actuator actuator_id=\"A1\" zvk_nodetype=\"7\" room=\"\u0D0A\u0A0D\"/>"
                                            "\r\n</p>\r\n");
        QByteArray bytes("\xff\xfe", 2);
        // Writes each unit with the low byte first, to match the byte order mark in front: "A"
        // becomes 41 00.
        for (const QChar c : text) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
        const QString path = write(QStringLiteral("utf16.buco"), bytes);
        QVERIFY(!path.isEmpty());
        StubsLoader loader;
        QVERIFY2(loader.load(path), qPrintable(loader.errorString()));
        QCOMPARE(site(), QStringList{QStringLiteral("0000A1 CORVO40 down=0 up=0 groups= label=Corvo40")});
    }

    void saveThenLoad()
    {
        // Created out of order. The file lists the devices ascending, so the indexes used below
        // are 0 for 000002, 1 for 00B001, 2 for 1A2B3C and 3 for FFFFFD.
        QVERIFY(factory()->createStub(ZVKObject::Corvo40, 0x1A2B3C));
        QVERIFY(factory()->createStub(ZVKObject::Altair, 0x00B001));
        QVERIFY(factory()->createStub(ZVKObject::Merlin45, 0xFFFFFD));
        QVERIFY(factory()->createStub(ZVKObject::Wren28, 0x000002));
        // Borrowed from the factory and valid while this stub exists. Loading the file replaces
        // the stub, so the pointer must not be used after that.
        DTSMotorDevice *corvo = factory()->get(0x1A2B3C)->device();
        corvo->setDownLimit(2300);
        corvo->setGroupAddr(0, 0x00A001);
        corvo->setGroupAddr(2, 0x00C040); // slot 1 stays empty
        // The last slot with the largest 24-bit address, which forces all sixteen slots into the
        // file.
        corvo->setGroupAddr(15, 0xFFFFFF);
        // The two bytes are the UTF-8 form of "ü". The literal is split because the "d" after them
        // is a hexadecimal digit and would be read as part of the escape.
        corvo->setLabel(QByteArrayLiteral("Halle S\xc3\xbc" "d"));
        // An unset limit has to come back as unset, not as 0.
        factory()->get(0x00B001)->device()->setDownLimit(DTSMotorDevice::NotSet);
        // An empty label differs from a missing one: without the key the loader would leave the
        // model's name in place, so the file has to hold an empty text.
        factory()->get(0x000002)->device()->setLabel(QByteArray());
        const QStringList before = site();

        const QString path = m_dir.filePath(QStringLiteral("round.json"));
        StubsLoader saver;
        QVERIFY2(saver.save(path), qPrintable(saver.errorString()));
        QCOMPARE(saver.errorString(), QString());

        // Every slot up to the last one in use, so slot 2 stays slot 2.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads the file with Qt directly, so that an error made alike by save() and load() cannot
        // cancel out.
        const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("nodeID")).toString(), QStringLiteral("000002"));
        const QJsonObject first = saved.at(1).toObject();
        QCOMPARE(first.value(QStringLiteral("nodeID")).toString(), QStringLiteral("00B001"));
        QCOMPARE(first.value(QStringLiteral("nodeType")).toInt(), 6);
        // A device without groups still gets the key, with an empty list.
        QCOMPARE(first.value(QStringLiteral("groups")).toArray(), QJsonArray());
        // Slot 15 is in use, so the slots before it are written too, the empty ones as 0.
        QCOMPARE(saved.at(2).toObject().value(QStringLiteral("groups")).toArray().size(), 16);
        QCOMPARE(saved.at(2).toObject().value(QStringLiteral("groups")).toArray().at(1).toInt(), 0);
        QCOMPARE(saved.at(2).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Halle Süd"));
        // A missing key would give an undefined value, which is not equal to an empty text, so
        // this also proves that the key was written.
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("label")), QJsonValue(QString()));

        // Changes made after the save are gone after the load.
        corvo->setGroupAddr(1, 0x000777);
        // Up to here the limit was 0. The load must not leave this change in place, so it has to
        // rebuild a device that already exists instead of just adding missing ones.
        corvo->setUpLimit(DTSMotorDevice::NotSet);
        QVERIFY(factory()->deleteStub(0x00B001));
        StubsLoader loader;
        QVERIFY2(loader.load(path), qPrintable(loader.errorString()));
        QCOMPARE(loader.warnings(), QStringList());
        QCOMPARE(site(), before);

        // The same file again, now with no stubs to replace and with a loader that has been used
        // before.
        clearStubs();
        QVERIFY(loader.load(path));
        QCOMPARE(site(), before);
    }

    // Files that list only the slots in use (slots 0 and 2 as [a, c]) still
    // load: the addresses go to slots 0, 1 as such a file has it.
    void compactGroupsStillRead()
    {
        StubsLoader loader;
        QVERIFY(loader.loadData(R"([{"nodeID": "A1", "nodeType": 7, "downLimit": 5, "groups": [40961, 49216]}])",
                                StubsLoader::CONFIGTOOL));
        // No gap is invented: without a zero in between, the second address is in slot 1.
        QCOMPARE(site(), QStringList{QStringLiteral("0000A1 CORVO40 down=5 up=0 groups=00A001,00C040 label=Corvo40")});
    }

    // The paths are built when the rows are made, which is after initTestCase() has checked the
    // folder.
    void saveFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("folder missing") << m_dir.filePath(QStringLiteral("no/such/folder/site.json"));
        QTest::newRow("a folder") << m_dir.path();
        // QUrl::toLocalFile() gives an empty path for a URL that is not a local file, so save()
        // must refuse one.
        QTest::newRow("not a local file") << QString();
    }

    void saveFailures()
    {
        QFETCH(QString, file);
        QVERIFY(factory()->createStub(ZVKObject::Corvo40, 0xA1));
        StubsLoader loader;
        QVERIFY(!loader.save(file));
        QVERIFY(!loader.errorString().isEmpty());
        // A failed save leaves the site in memory untouched, so the user can try another place.
        QVERIFY(factory()->exists(0xA1));
    }

    // What is skipped is logged too, with the class in front.
    void logLines()
    {
        // Turns the warnings of calvio.stubs back on, which initTestCase() had switched off.
        // setFilterRules() replaces the earlier rules as a whole, so the bus rule has to be
        // repeated.
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.bus.debug=false"));
        // The three expected messages must be registered before the loads; each one that does not
        // arrive fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[StubsLoader\\]: corrupted json file")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[HublineIPLoader\\]: missing nodeType")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[HublineIPLoader\\]: Stub not found 00BEEF$")));
        StubsLoader loader;
        // Skipping an entry is not a failure: the load returns true although the single entry was
        // unusable.
        QVERIFY(loader.loadData(R"([{"nodeID": "XYZ"}])", StubsLoader::CONFIGTOOL));
        // The actuator lacks its type and the membership names a node without a stub, one warning
        // for each.
        QVERIFY(loader.loadData(R"(<p><actuator actuator_id="A1"/><act_group actuator_id="BEEF" group_id="g"/></p>)",
                                StubsLoader::HUBLINEIP));
        // Puts back the quiet rules for the tests that follow.
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.stubs.warning=false\ncalvio.bus.debug=false"));
    }

    void errorStringChangesOnlyWhenItChanges()
    {
        StubsLoader loader;
        QSignalSpy changed(&loader, &StubsLoader::errorStringChanged);
        QVERIFY(!loader.loadData("[", StubsLoader::CONFIGTOOL));
        // The second failure has the same text and must stay silent. Clearing the error at the
        // start of each load would emit twice here, once for the empty text and once for the
        // error.
        QVERIFY(!loader.loadData("[", StubsLoader::CONFIGTOOL));
        QCOMPARE(changed.count(), 1);
        // Success clears the error, which is a change and is announced as one.
        QVERIFY(loader.loadData("[]", StubsLoader::CONFIGTOOL));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(loader.errorString(), QString());
    }

    void factoryLoadAndSave()
    {
        const QString path = m_dir.filePath(QStringLiteral("factory.json"));
        QVERIFY(factory()->createStub(ZVKObject::Wren28, 0xC1));
        // Slot 0 stays empty, so the address returns to slot 1 only if the zero before it is
        // written to the file.
        factory()->get(0xC1)->device()->setGroupAddr(1, 0x00A001);
        const QStringList before = site();
        factory()->save(QUrl::fromLocalFile(path));
        // The test takes no result from save(), so it looks for the file itself.
        QVERIFY(QFile::exists(path));
        clearStubs();
        // The factory's own load and save take URLs, as QML hands them over.
        factory()->load(QUrl::fromLocalFile(path));
        QCOMPARE(site(), before);
        // Nothing to read: nothing changes.
        factory()->load(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("none.json"))));
        // A file that cannot be opened must not empty the site first, so the stubs loaded before
        // are still there.
        QCOMPARE(site(), before);
    }

    // The example site, in the tool's JSON and as the building controller
    // exports it: the same devices, limits and groups device by device.
    void examples()
    {
        // The folder comes in as a macro from the build, so the test does not depend on the
        // directory it is started in.
        const QString folder = QStringLiteral(CALVIO_EXAMPLES);
        StubsLoader loader;
        QVERIFY2(loader.load(folder + QStringLiteral("/lindenhof.buco")), qPrintable(loader.errorString()));
        QCOMPARE(loader.warnings(), QStringList());
        const QStringList exported = site();

        clearStubs();
        // Loaded into an emptied registry; stubs left from the export would otherwise hide a
        // device missing in the JSON file.
        QVERIFY2(loader.load(folder + QStringLiteral("/lindenhof.json")), qPrintable(loader.errorString()));
        QCOMPARE(loader.warnings(), QStringList());
        const QStringList saved = site();
        QCOMPARE(withoutLabels(saved), withoutLabels(exported));

        // A building of four floors: several dozen motors of every model in
        // twelve groups, every motor in at least one.
        QCOMPARE(saved.size(), 58);
        // QMap keeps its keys sorted, so the list of models below can be compared in alphabetical
        // order.
        QMap<QString, int> models;
        // Collects each address once, however many motors share it, so its size is the number of
        // distinct groups.
        QSet<quint32> groups;
        for (uint nodeId : factory()->stubs()) {
            const QSharedPointer<QmlStub> stub = factory()->get(nodeId);
            ++models[stub->nodeType()];
            const DTSMotorDevice *device = stub->device();
            QVERIFY(device->downLimit() > 0 && device->downLimit() != DTSMotorDevice::NotSet);
            // An address in slot 0 is a stricter condition than belonging to some group. A failure
            // prints the node ID of the motor concerned.
            QVERIFY2(device->groupAddr(0) != 0, qPrintable(stub->nodeID()));
            for (int slot = 0; slot < device->groupCount(); ++slot) {
                // Empty slots hold 0, which would otherwise be counted as one more group.
                if (device->groupAddr(quint8(slot)))
                    groups.insert(device->groupAddr(quint8(slot)));
            }
            QVERIFY(!device->label().isEmpty());
        }
        QCOMPARE(models.keys(), (QStringList{"ALTAIR", "CORVO40", "MERLIN45", "WREN28"}));
        for (int count : models)
            QVERIFY(count >= 12);
        QCOMPARE(groups.size(), 12);
        // One device in full, as a fixed point. The comparison of the two files alone would also
        // pass if both had changed in the same way.
        QVERIFY(saved.contains(QStringLiteral("26D9D6 CORVO40 down=2390 up=0 groups=0A0001,0B0001,0C0001 label=Lobby 1")));

        // The JSON example is what the tool writes for that site.
        const QString again = m_dir.filePath(QStringLiteral("again.json"));
        // The registry still holds what was loaded from the JSON example, labels included, so
        // saving it must reproduce that file.
        QVERIFY(loader.save(again));
        QFile original(folder + QStringLiteral("/lindenhof.json"));
        QFile written(again);
        QVERIFY(original.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
        // Compared byte by byte: the order of keys, the spacing and the line ends count as well as
        // the values. A change to the output format of save() therefore means writing the example
        // anew.
        QCOMPARE(written.readAll(), original.readAll());
    }
};

QTEST_GUILESS_MAIN(TestStubsLoader)
#include "tst_stubsloader.moc"
