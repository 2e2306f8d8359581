/*
 * Turns the first ending signal into a Qt signal: the handler writes its number to a pipe, and the
 * notifier on the read end has readPipe record and emit it from the event loop. The pipe, the
 * taken flag and the watcher are process-wide, so install hands out one object and the destructor
 * resets all three. The application object has to exist before install, since it becomes the
 * watcher's parent.
 */
#include "platform/sessionend.h"

#include "platform/platformlog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace TWC::Platform {

namespace {

    constexpr int endingSignals[] = { SIGTERM, SIGINT, SIGHUP };

    int pipeFds[2] = { -1, -1 };
    volatile std::sig_atomic_t taken = 0;
    SessionEnd *watcher = nullptr;

    // Only async-signal-safe calls here.
    void onEndingSignal(int signalNumber)
    {
        // _exit skips the exit handlers, which are not async-signal-safe; a second SIGTERM (15)
        // gives status 143.
        if (taken)
            ::_exit(128 + signalNumber);
        taken = 1;
        const int savedErrno = errno;
        const char byte = char(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
        errno = savedErrno;
    }

} // namespace

SessionEnd *SessionEnd::install()
{
    if (watcher)
        return watcher;
    // Non-blocking, so that readPipe's loop ends at an empty pipe instead of stalling the event
    // loop.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "No pipe for the end-of-session signals:" << strerror(errno);
        return nullptr;
    }
    watcher = new SessionEnd;
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : endingSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            qCWarning(lcPlatform) << "Could not handle signal" << signalNumber << strerror(errno);
            // The destructor puts back the default actions and clears watcher, so a later install
            // starts afresh.
            delete watcher;
            return nullptr;
        }
    }
    return watcher;
}

SessionEnd::SessionEnd()
    : QObject(QCoreApplication::instance())
    , _notifier(new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this))
{
    connect(_notifier, &QSocketNotifier::activated, this, &SessionEnd::readPipe);
}

SessionEnd::~SessionEnd()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Comes before the pipe is closed, or a signal in between would write to a closed or reused
    // descriptor.
    for (const int signalNumber : endingSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete _notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    taken = 0;
    watcher = nullptr;
}

void SessionEnd::readPipe()
{
    char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) {
        if (_signal != 0)
            continue;
        // Stored before the emit, so that slots already see it in signalTaken.
        _signal = int(byte);
        qCInfo(lcPlatform) << "Ending on signal" << _signal;
        Q_EMIT requested(_signal);
    }
}

} // namespace TWC::Platform
