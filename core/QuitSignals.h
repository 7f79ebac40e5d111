#pragma once

#include <QPointer>

#include <csignal>
#include <functional>

class QSocketNotifier;

// The signals that end a desktop program (SIGTERM from kill or shutdown, SIGHUP at logout, SIGINT
// from Ctrl+C) become an ordinary call on the UI thread, so the program can quit in order instead
// of dying with its decrypted copies left behind. SIGPIPE is ignored, so a closed standard error
// costs a warning, not the process; so is SIGXFSZ, so a write past a file-size limit (ulimit -f)
// fails with EFBIG, which the engine reports, instead of ending the process. The handler only
// writes to a pipe; a notifier on the pipe's other end makes the call. One object per process,
// made first in main.
class CQuitSignals {
public:
    // Ignores SIGPIPE and SIGXFSZ and catches the three from now on, but leaves ignored those that
    // whoever started the program ignores (nohup); a signal caught before DeliverTo waits for it.
    CQuitSignals();
    // Gives the three signals back their earlier handlers.
    ~CQuitSignals();
    CQuitSignals(const CQuitSignals&) = delete;
    CQuitSignals& operator=(const CQuitSignals&) = delete;

    // From now on each caught signal calls `onSignal` on the application object's thread. Call
    // once the application object exists.
    void DeliverTo(std::function<void()> onSignal);

private:
    static constexpr int kCaught[] = {SIGTERM, SIGHUP, SIGINT};

    int m_readFd = -1;
    int m_writeFd = -1;
    struct sigaction m_previous[std::size(kCaught)] {};
    QPointer<QSocketNotifier> m_notifier;
};
