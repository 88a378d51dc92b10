#pragma once

#include <zvk.h>
#include <zvkobject.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QSet>

class BusDiscoverJob;
class BusDiscoverTask;
class InterruptWatcher;

// One device that answered discovery, as the registry knows it afterwards.
struct FoundDevice
{
    enum Registry {
        New,    // entered in the registry by this discovery
        Known,  // the registry already had a row for the node
        Failed, // the registry could not enter it
    };

    ZVKObject::UUID uuid = 0;
    ZVK::Addr nodeId = 0;
    ZVKObject::Type type = ZVKObject::ZVKObj;
    QByteArray label;
    Registry registry = Failed;
    // Why the label could not be read from the device (empty when it was).
    QString labelError;
    // The node's release was not acknowledged: it may still keep silent.
    bool unreleased = false;

    static QString registryName(Registry registry);
};

// Runs "BusDiscoverJob" on the bus factory's bus worker, the way any front end
// does, and reports its progress and the devices it found.
class DiscoveryRun : public QObject
{
    Q_OBJECT
public:
    explicit DiscoveryRun(QObject *parent = nullptr);
    ~DiscoveryRun() override;

    // Queues the job on the worker of the bus that is open now. False when no
    // bus is open or the worker refuses the job.
    bool start();
    // Stops a discovery that is still running: the first call lets it release
    // the nodes it has marked (it then ends as interrupted), a second one
    // aborts the job at once.
    void stop();
    // Stops a discovery that is still running (the job ends with an error).
    void abort();
    bool isRunning() const { return m_running; }
    bool wasInterrupted() const { return m_interrupted; }

    int cycles() const { return m_cycles; }
    int nodesFound() const { return m_nodes; }
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    bool succeeded() const { return m_succeeded; }
    QString errorString() const { return m_error; }
    QList<FoundDevice> devices() const { return m_devices; }
    int count(FoundDevice::Registry registry) const;
    // Whether the line let discovery be sure it heard every node.
    bool isComplete() const { return m_complete; }
    // Nodes whose release was never acknowledged.
    QList<ZVK::Addr> unreleased() const { return m_unreleased; }
    int refusedAnswers() const { return m_refused; }
    // Why the registry refused a node it could not enter.
    QString registryError() const { return m_registryError; }

    // Reads the label of every device entered in the registry, as one
    // "GetLabelJob" over them; a device that does not answer gets labelError.
    // False when interrupted.
    bool readLabels(InterruptWatcher *interrupts);

    // The devices as a table for people or as JSON objects for scripts.
    static void printTable(const QList<FoundDevice> &devices);
    static QJsonArray toJson(const QList<FoundDevice> &devices);
    // "Discovering: 5 nodes found in 3 cycles (4 s)".
    QString progressText() const;

Q_SIGNALS:
    void progress(int cycles, int nodesFound);
    void finished(bool succeeded);

private:
    void onStarted();
    void onFinished();
    void collect(const QList<ZVKObject::UUID> &uuids, const QList<ZVK::Addr> &nodes);

    QScopedPointer<BusDiscoverJob> m_job;
    QPointer<BusDiscoverTask> m_task;
    QElapsedTimer m_clock;
    bool m_running = false;
    bool m_succeeded = false;
    bool m_interrupted = false;
    bool m_complete = true;
    int m_refused = 0;
    QString m_registryError;
    QList<ZVK::Addr> m_unreleased;
    int m_cycles = 0;
    int m_nodes = 0;
    QString m_error;
    QList<FoundDevice> m_devices;
    QSet<ZVKObject::UUID> m_created;
};
