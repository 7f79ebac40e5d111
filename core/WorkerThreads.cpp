/*
 * Runs background tasks on std::thread workers, each tracked by a shared Worker record whose
 * finished flag is guarded by m_mutex. Start reaps ended workers and launches a new one,
 * AnyRunning polls the flags, and WaitServingEvents lets the UI thread keep handling events while
 * it waits. JoinFinished removes finished workers from the list under the lock and joins them
 * after releasing it.
 */
#include "WorkerThreads.h"

#include "ProductInfo.h"
#include "Prompts.h"
#include "UiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

CWorkerThreads::~CWorkerThreads()
{
    // Reached only once every worker has ended (a stuck one ends the process first); never leave a
    // thread unjoined.
    for (auto& worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

void CWorkerThreads::Start(std::function<void()> work)
{
    // Reaps workers that have already ended, so the list does not grow with every task.
    JoinFinished();
    auto worker = std::make_shared<Worker>();
    std::lock_guard lock(m_mutex);
    m_workers.push_back(worker);
    // The lock is still held here, so the new thread cannot set finished before worker->thread is
    // assigned, and nobody can join it too early.
    worker->thread = std::thread([this, worker, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Workers restore their page themselves; an escaped exception must not end the program.
        }
        std::lock_guard finishedLock(m_mutex);
        worker->finished = true;
    });
}

bool CWorkerThreads::AnyRunning() const
{
    std::lock_guard lock(m_mutex);
    for (const auto& worker : m_workers) {
        if (!worker->finished)
            return true;
    }
    return false;
}

bool CWorkerThreads::WaitServingEvents(std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (AnyRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Events are served only on the application's main thread; any other caller just sleeps
        // between polls.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Joins every worker once all have ended; a false return leaves them unjoined.
    JoinFinished();
    return true;
}

void CWorkerThreads::JoinFinished()
{
    std::list<std::shared_ptr<Worker>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->finished) {
                finished.push_back(*it);
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joining happens outside the lock, so workers still running can take m_mutex to mark
    // themselves finished meanwhile.
    for (auto& worker : finished)
        worker->thread.join();
}

void ShowNoticeFromWorker(QWidget* owner, const QString& text)
{
    kit::RunOnUiThread([owner, &text] { kit::ShowMessage(owner, text, PRODUCT_TITLE); });
}
