#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class QWidget;

// The program's worker threads. Workers wait on the UI thread for every widget call, so the UI
// thread never blocks on a worker: it waits by serving events until the workers have ended.
class CWorkerThreads {
public:
    CWorkerThreads() = default;
    ~CWorkerThreads();
    CWorkerThreads(const CWorkerThreads&) = delete;
    CWorkerThreads& operator=(const CWorkerThreads&) = delete;

    void Start(std::function<void()> work);
    bool AnyRunning() const;
    // Serves the UI thread's events until every worker has ended, then joins them; false when
    // some worker was still running after `patience`.
    bool WaitServingEvents(std::chrono::milliseconds patience);

private:
    struct Worker {
        std::thread thread;
        bool finished = false;  // guarded by m_mutex
    };
    void JoinFinished();

    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<Worker>> m_workers;
};

// A worker's notice: a message box with the product title owned by `owner` (which the worker only
// passes on), shown on the UI thread; returns once it is closed.
void ShowNoticeFromWorker(QWidget* owner, const QString& text);
