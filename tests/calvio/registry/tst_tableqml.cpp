// The device table, its selection and the plain selection as QML uses them:
// enumerations as arguments, the selection property, rows as maps.

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <qmlselection.h>
#include <zvkobject.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QtTest>

#include <memory>

// Drives the table from a real QML engine, since enumeration lookup, property writes and the
// conversion of rows to maps happen there and not in a direct C++ call.
class TestTableQml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Becomes the default connection and has to be open before fromQml() first asks for the
        // factory. An in-memory database lasts as long as its connection.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
        const char *uri = "Calvio.Table.Test";
        // Uncreatable types give QML their enumerations, such as ObjectQueryModel.TypeRole, while
        // the objects themselves come from C++. Selection alone can be instantiated in QML.
        qmlRegisterUncreatableType<ObjectFactory>(uri, 1, 0, "ObjectFactory", QString());
        qmlRegisterUncreatableType<ObjectQueryModel>(uri, 1, 0, "ObjectQueryModel", QString());
        qmlRegisterUncreatableType<ObjectSelectionModel>(uri, 1, 0, "ObjectSelectionModel", QString());
        qmlRegisterUncreatableType<ZVKObject>(uri, 1, 0, "ZVKObject", QString());
        qmlRegisterType<QmlSelection>(uri, 1, 0, "Selection");
    }

    void fromQml()
    {
        ObjectFactory *registry = ObjectFactory::instance();
        // a and b share node ID 0x12 but differ in type, and the third device sits elsewhere, so
        // selecting by node ID must give exactly two.
        const ZVKObject::UUID a = registry->createObject(ZVKObject::Corvo40, 0x12, false)->uuid();
        const ZVKObject::UUID b = registry->createObject(ZVKObject::Altair, 0x12, false)->uuid();
        registry->createObject(ZVKObject::Merlin45, 0x05, false);
        std::unique_ptr<ObjectQueryModel> table(registry->createQueryModel());

        QQmlEngine engine;
        // Set before the component is created, so that run() can resolve the name. The table is
        // declared before the engine and therefore outlives it.
        engine.rootContext()->setContextProperty(QStringLiteral("table"), table.get());
        QQmlComponent component(&engine);
        // Sorting by type in descending order puts b on top. toggleItems() then selects a and b.
        // picked receives b, 7 and b again, which makes two entries because a repeated add changes
        // nothing. sortBy is copied before setSort() replaces it, so both ways of sorting can be
        // checked.
        component.setData(R"(
            import QtQml 2.15
            import Calvio.Table.Test 1.0
            QtObject {
                property Selection picked: Selection {}
                function run() {
                    table.sortBy = ObjectQueryModel.TypeRole
                    table.sortOrder = Qt.DescendingOrder
                    var top = table.get(0)
                    table.selection.toggleItems(ObjectFactory.NodeIDColumn, 0x12)
                    picked.add(top.uuid)
                    picked.toggle(7)
                    picked.add(top.uuid)
                    var sortedBy = table.sortBy
                    table.setSort(ObjectQueryModel.LabelRole, Qt.AscendingOrder)
                    return {
                        "top": top.uuid, "topType": top.type, "topCount": top.nbOccur,
                        "selected": table.selection.count, "first": table.selection.data(0),
                        "type": table.selection.selectedType(), "motor": table.selection.isMotor(),
                        "device": table.selection.deviceTable, "sortBy": sortedBy,
                        "picked": picked.count
                    }
                }
            })",
                           QUrl());
        // create() returns null when the text does not compile, and errorString() then tells why.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVariant returned;
        // A QML function without declared types returns a QVariant, so the return argument must
        // have that type for the call to match.
        QVERIFY(QMetaObject::invokeMethod(root.get(), "run", Q_RETURN_ARG(QVariant, returned)));
        const QVariantMap result = returned.toMap();
        QCOMPARE(result.value(QStringLiteral("top")).toUInt(), b);
        QCOMPARE(result.value(QStringLiteral("topType")).toInt(), int(ZVKObject::Altair));
        // Two devices have the node ID of the top row, a and b.
        QCOMPARE(result.value(QStringLiteral("topCount")).toInt(), 2);
        QCOMPARE(result.value(QStringLiteral("selected")).toInt(), 2);
        QCOMPARE(result.value(QStringLiteral("first")).toUInt(), a);
        // The selection mixes Corvo40 and Altair, so the type reported is the common DtsMotor and
        // not that of either device.
        QCOMPARE(result.value(QStringLiteral("type")).toInt(), int(ZVKObject::DtsMotor));
        QCOMPARE(result.value(QStringLiteral("motor")).toBool(), true);
        QCOMPARE(result.value(QStringLiteral("device")).toString(), table->viewName());
        QCOMPARE(result.value(QStringLiteral("sortBy")).toInt(), int(ObjectQueryModel::TypeRole));
        QCOMPARE(result.value(QStringLiteral("picked")).toInt(), 2);
        // These read the state that setSort() left, seen from C++.
        QCOMPARE(table->sortBy(), ObjectQueryModel::LabelRole);
        QCOMPARE(table->sortOrder(), Qt::AscendingOrder);
    }
};

// No window is made, so the QML engine runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestTableQml)
#include "tst_tableqml.moc"
