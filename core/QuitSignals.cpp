/*
 * Turns quit signals into a call on the application thread: the handler writes one byte to a
 * non-blocking pipe, and a notifier on the pipe's read end drains it and calls the callback.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_signalWriteFd{-1};

extern "C" void OnQuitSignal(int signalNumber)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = g_signalWriteFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // a full pipe already holds a request
    }
    errno = savedErrno;
}

}  // namespace

CQuitSignals::CQuitSignals()
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    int fds[2];
    // Without a pipe no handler is installed, and DeliverTo and the destructor do nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // Published before any handler is installed, so an early signal already finds the pipe.
    g_signalWriteFd.store(m_writeFd);
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        ::sigaction(kCaught[i], nullptr, &m_previous[i]);
        if (m_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kCaught[i], &action, nullptr);
    }
}

CQuitSignals::~CQuitSignals()
{
    if (m_writeFd < 0)
        return;
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        ::sigaction(kCaught[i], &m_previous[i], nullptr);
    // Cleared after the old handlers are back and before the pipe closes, so a late signal finds
    // -1 rather than a closed descriptor.
    g_signalWriteFd.store(-1);
    delete m_notifier.data();
    ::close(m_readFd);
    ::close(m_writeFd);
}

void CQuitSignals::DeliverTo(std::function<void()> onSignal)
{
    if (m_readFd < 0 || m_notifier)
        return;
    // Owned by the application object, so it goes before the event loop machinery does.
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_notifier.data(), &QSocketNotifier::activated, m_notifier.data(),
                     [fd = m_readFd, onSignal = std::move(onSignal)] {
                         unsigned char drained[64];
                         // Draining every pending byte lets several signals in a row make one
                         // call; the non-blocking reads stop at an empty pipe instead of waiting.
                         while (::read(fd, drained, sizeof drained) > 0) {
                         }
                         onSignal();
                     });
}
