/*
 * Runs one InotifyReader for all watched trees and carries its changes over to this object's
 * thread. The reader's sink calls post, which merges paths into an inbox under a mutex and bumps
 * an eventfd; a QSocketNotifier on that descriptor calls takeInbox here, which hands them to
 * receive. receive gathers paths per monitor in a set and starts that monitor's single-shot timer,
 * so changes within its latency arrive from deliver as one batch without duplicates. watch
 * registers a Monitor under a fresh id and returns a handle whose destruction stops the journal
 * and unwatches the id.
 */
#include "platform/files/InotifyFileEvents.h"

#include "platform/Log.h"
#include "platform/files/InotifyChangeJournal.h"
#include "platform/files/InotifyReader.h"

#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

// One per watch id, owned by m_monitors; pending collects distinct paths until the timer fires.
struct InotifyFileEvents::Monitor {
    std::chrono::milliseconds latency{};
    std::function<void(const QStringList&)> onBatch;
    QSet<QString> pending;
    QTimer* timer = nullptr;
};

namespace {

class InotifyFileEventMonitor final : public FileEventMonitor {
public:
    InotifyFileEventMonitor(std::function<void()> stop, std::shared_ptr<InotifyChangeJournal> journal)
        : m_stop(std::move(stop)), m_journal(std::move(journal)) {}
    // The journal is marked stopped before the watch is removed, so anyone still holding it sees
    // now() report incomplete.
    ~InotifyFileEventMonitor() override {
        m_journal->stop();
        m_stop();
    }
    std::shared_ptr<FileChangeJournal> journal() const override { return m_journal; }

private:
    std::function<void()> m_stop;
    std::shared_ptr<InotifyChangeJournal> m_journal;
};

} // namespace

InotifyFileEvents::InotifyFileEvents(std::optional<std::chrono::milliseconds> latencyOverride,
                                     std::optional<std::size_t> watchLimit)
    : m_latencyOverride(latencyOverride) {
    // The eventfd serves only as a wakeup counter; errno is saved at once, before later calls can
    // overwrite it.
    m_inboxSignal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int signalError = errno;
    if (m_inboxSignal >= 0) {
        m_inboxNotifier = new QSocketNotifier(m_inboxSignal, QSocketNotifier::Read, this);
        connect(m_inboxNotifier, &QSocketNotifier::activated, this, &InotifyFileEvents::takeInbox);
    }
    InotifyReader::Sink sink;
    // Sink callbacks run on the reader thread, so they only hand over to post.
    sink.changes = [this](std::unordered_map<quint64, QStringList> changes) {
        post(std::move(changes), false);
    };
    // Running out of watches posts an empty map with the flag set, waking takeInbox just to log
    // it.
    sink.outOfWatches = [this] {
        post({}, true);
    };
    m_reader = std::make_unique<InotifyReader>(std::move(sink), watchLimit);
    // strerror reports whichever failed: the reader's own error if it isn't running, otherwise the
    // eventfd's.
    if (!m_reader->isRunning() || m_inboxSignal < 0)
        Log::line(QStringLiteral("File changes cannot be watched: ") +
                  QString::fromLocal8Bit(
                      std::strerror(m_reader->isRunning() ? signalError : m_reader->initError())));
}

InotifyFileEvents::~InotifyFileEvents() {
    // Workers may still hold journals of watches that outlive this object.
    for (const auto& held : m_journals) {
        if (const auto journal = held.lock())
            journal->detach();
    }
    // The reader goes before the notifier and the eventfd, because post writes to m_inboxSignal
    // from the reader thread.
    m_reader.reset();
    delete m_inboxNotifier;
    if (m_inboxSignal >= 0)
        ::close(m_inboxSignal);
}

std::unique_ptr<FileEventMonitor>
InotifyFileEvents::watch(const QString& root, std::chrono::milliseconds latency,
                         std::function<void(const QStringList& paths)> onBatch,
                         std::shared_ptr<FileEventFilter> filter) {
    // m_monitors and the timers have no lock, so watch must run on this object's thread.
    Q_ASSERT(QThread::currentThread() == thread());
    const quint64 id = m_nextId++;
    auto monitor = std::make_unique<Monitor>();
    // An override, when set, replaces the latency of every watch.
    monitor->latency = m_latencyOverride.value_or(latency);
    monitor->onBatch = std::move(onBatch);
    monitor->timer = new QTimer(this);
    monitor->timer->setSingleShot(true);
    connect(monitor->timer, &QTimer::timeout, this, [this, id] { deliver(id); });
    // The journal reaches the reader only while it lives: the reader detaches it before it goes.
    auto journal = std::make_shared<InotifyChangeJournal>(
        [reader = m_reader.get()](std::chrono::milliseconds timeout) { return reader->sync(timeout); });
    // Expired journals are pruned on each watch, so the list grows only with live ones.
    std::erase_if(m_journals, [](const auto& held) { return held.expired(); });
    m_journals.push_back(journal);
    m_monitors.emplace(id, std::move(monitor));
    // The tree is added after its Monitor is stored, so the first changes for the id find it.
    m_reader->addTree(id, root, std::move(filter), journal);
    return std::make_unique<InotifyFileEventMonitor>(
        [self = QPointer<InotifyFileEvents>(this), id] {
            if (self)
                self->unwatch(id);
        },
        journal);
}

// On the reader thread. The paths are moved, not shared: nothing of them stays behind on that thread.
// NOLINTNEXTLINE(performance-unnecessary-value-param): by value so that its strings can be moved out
void InotifyFileEvents::post(std::unordered_map<quint64, QStringList> changes, bool outOfWatches) {
    {
        std::lock_guard lock(m_inboxMutex);
        for (auto& [id, paths] : changes) {
            // Paths for one id accumulate across posts until takeInbox swaps them out.
            QStringList& waiting = m_inbox[id];
            for (QString& path : paths)
                waiting.append(std::move(path));
        }
        // The flag stays set until takeInbox takes it.
        m_inboxOutOfWatches = m_inboxOutOfWatches || outOfWatches;
    }
    const std::uint64_t one = 1;
    // Adds one to the counter. Several posts before takeInbox lead to a single wakeup.
    [[maybe_unused]] const auto written = ::write(m_inboxSignal, &one, sizeof one);
}

void InotifyFileEvents::takeInbox() {
    std::uint64_t count = 0;
    // Reading a non-semaphore eventfd resets its counter to zero, so the notifier stays quiet
    // until the next post.
    [[maybe_unused]] const auto got = ::read(m_inboxSignal, &count, sizeof count);
    std::unordered_map<quint64, QStringList> changes;
    bool outOfWatches = false;
    {
        std::lock_guard lock(m_inboxMutex);
        changes.swap(m_inbox);
        std::swap(outOfWatches, m_inboxOutOfWatches);
    }
    // Logged once per object, however often watches run out.
    if (outOfWatches && !m_toldOutOfWatches) {
        m_toldOutOfWatches = true;
        Log::line(QStringLiteral("Out of inotify watches: some directories are not watched for changes "
                                 "(raise fs.inotify.max_user_watches)"));
    }
    receive(changes);
}

// Changes for a monitor that has ended since are dropped here.
void InotifyFileEvents::receive(const std::unordered_map<quint64, QStringList>& changes) {
    for (const auto& [id, paths] : changes) {
        const auto it = m_monitors.find(id);
        if (it == m_monitors.end())
            continue;
        Monitor& monitor = *it->second;
        for (const QString& path : paths)
            monitor.pending.insert(path);
        // The timer is started only when idle, so latency counts from the first change of a batch.
        // With 500 ms latency, changes at 0 and 400 ms are both delivered at 500 ms.
        if (!monitor.timer->isActive())
            monitor.timer->start(monitor.latency);
    }
}

void InotifyFileEvents::deliver(quint64 id) {
    const auto it = m_monitors.find(id);
    if (it == m_monitors.end() || it->second->pending.isEmpty())
        return;
    Monitor& monitor = *it->second;
    // The paths come out of a set, so their order is unspecified.
    const QStringList batch(monitor.pending.cbegin(), monitor.pending.cend());
    monitor.pending.clear();
    // A copy: the callback may end this very monitor.
    const auto onBatch = monitor.onBatch;
    onBatch(batch);
}

void InotifyFileEvents::unwatch(quint64 id) {
    const auto it = m_monitors.find(id);
    if (it == m_monitors.end())
        return;
    // The timer may be the one whose timeout is running right now.
    it->second->timer->stop();
    // deleteLater, not delete, since this may be running inside that timer's own timeout.
    it->second->timer->deleteLater();
    m_monitors.erase(it);
    // Changes for this id still in the inbox are dropped later by receive.
    m_reader->removeTree(id);
}

bool InotifyFileEvents::waitUntilSettled(std::chrono::milliseconds timeout) {
    return m_reader->waitUntilSettled(timeout);
}

int InotifyFileEvents::descriptor() const {
    return m_reader->descriptor();
}

std::size_t InotifyFileEvents::watchCount() const {
    return m_reader->watchCount();
}

// Counts monitors whose batch is waiting for its timer.
int InotifyFileEvents::pendingBatches() const {
    return int(std::count_if(m_monitors.begin(), m_monitors.end(),
                             [](const auto& entry) { return entry.second->timer->isActive(); }));
}

void InotifyFileEvents::simulateOverflow() {
    m_reader->simulateOverflow();
}
