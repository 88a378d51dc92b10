// Runs the QML test cases in qml/ in an engine prepared by Jobloom::load, as a
// host application prepares its own.

#include "jobloom.h"

#include <QQmlEngine>
#include <QtQuickTest>

class JobloomQmlSetup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!Jobloom::load(engine))
            qFatal("Jobloom::load failed");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(jobloom_qml, JobloomQmlSetup)

#include "tst_jobloom_qml.moc"
