/*
 * Gives the C++ classes and two QML documents their names in the module, all as version 1.0. The
 * engine calls registerTypes() when an import loads the plug-in. The strings given here are the
 * names QML code uses, so changing one breaks the documents that use it.
 */
#include "jobloomplugin.h"

#include <job.h>
#include <qmljob.h>
#include <qmlobjectworker.h>
#include <qmltask.h>
#include <qmltaskloader.h>
#include <qmlworker.h>
#include <qmlworkerregistry.h>
#include <qmlworkqueuelistmodel.h>
#include <task.h>
#include <workerregistry.h>
#include <workqueue.h>

#include <QQmlComponent>
#include <QUrl>
#include <qqml.h>

JobloomPlugin::JobloomPlugin(QObject *parent)
    : QQmlExtensionPlugin(parent)
{
}

void JobloomPlugin::registerTypes(const char *uri)
{
    Q_ASSERT(QLatin1String(uri) == QLatin1String("Worker"));
    // Registered by name so that a JobInfo can be an argument in queued signal connections.
    qRegisterMetaType<JobInfo>("JobInfo");

    // Bases, for their enumerations (Job.Finished, Job.FailedError) and as
    // property and argument types.
    qmlRegisterUncreatableType<Job>(uri, 1, 0, "Job", QStringLiteral("Job is a base class; create a QmlJob"));
    // The text is the error QML reports when a document tries to create the type.
    qmlRegisterUncreatableType<Task>(uri, 1, 0, "Task", QStringLiteral("Task is a base class; derive from QmlTask"));
    qmlRegisterUncreatableType<WorkQueue>(uri, 1, 0, "WorkQueue",
                                          QStringLiteral("work queues are made by workers"));
    qmlRegisterUncreatableType<QmlObjectWorker>(uri, 1, 0, "QmlObjectWorker",
                                                QStringLiteral("object workers are made by the library"));

    qmlRegisterType<QmlJob>(uri, 1, 0, "QmlJob");
    qmlRegisterType<QmlTask>(uri, 1, 0, "QmlTask");
    qmlRegisterType<QmlWorker>(uri, 1, 0, "QmlWorker");
    qmlRegisterType<QmlTaskLoader>(uri, 1, 0, "QmlTaskLoader");
    qmlRegisterType<QmlWorkQueueListModel>(uri, 1, 0, "QmlWorkQueueListModel");
    // No object is made here: the engine calls provider() when QML first uses the singleton, once
    // per engine.
    qmlRegisterSingletonType<QmlWorkerRegistry>(uri, 1, 0, "QmlWorkerRegistry", &QmlWorkerRegistry::provider);

    // The module's documents are resources of the library, not qmldir entries.
    qmlRegisterType(QUrl(QStringLiteral("qrc:/qml/Worker/WorkQueueView.qml")), uri, 1, 0, "WorkQueueView");
    // The URL must be absolute, as Qt refuses to register a relative one.
    qmlRegisterType(QUrl(QStringLiteral("qrc:/qml/Worker/WorkerView.qml")), uri, 1, 0, "WorkerView");
}
