/*
 * Switches terminal echo off for the lifetime of a guard object and reads and writes whole lines
 * or buffers on raw descriptors. The guard saves the terminal settings, and its destructor puts
 * them back. Because a terminating signal would skip that destructor, the first live guard also
 * installs handlers that restore the terminal from file-level state and then pass the signal on.
 * That state must be filled before the handlers go in and stay untouched until they are out.
 */
#include "console.h"

#include "platformlog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace TWC::Platform::Console {

namespace {
    constexpr int terminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
    constexpr size_t signalCount = std::size(terminatingSignals);

    // What the signal handler needs, written before the handlers go in. Only one
    // guard at a time owns it; a second one restores its terminal on destruction only.
    std::atomic_flag signalSlotTaken = ATOMIC_FLAG_INIT;
    volatile sig_atomic_t signalFd = -1;
    struct termios signalRestore;
    struct sigaction previousActions[signalCount];
    bool handlerInstalled[signalCount];

    void restoreTerminalAndResignal(int sig)
    {
        // The interrupted code may be about to read errno, which matters when the earlier
        // disposition lets the program continue.
        const int savedErrno = errno;
        if (signalFd >= 0)
            ::tcsetattr(signalFd, TCSANOW, &signalRestore);
        // Without the earlier disposition back in place, the raise below would enter this handler
        // again and again.
        for (size_t i = 0; i < signalCount; ++i) {
            if (terminatingSignals[i] == sig)
                ::sigaction(sig, &previousActions[i], nullptr);
        }
        // Blocked until this handler returns, then delivered to the earlier disposition.
        ::raise(sig);
        errno = savedErrno;
    }

    void installHandlers()
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = restoreTerminalAndResignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < signalCount; ++i) {
            handlerInstalled[i] = false;
            // A null new action only queries, so an ignored signal is never touched, not even
            // briefly.
            if (::sigaction(terminatingSignals[i], nullptr, &previousActions[i]) != 0)
                continue;
            // A signal the program was told to ignore (nohup) stays ignored.
            if (!(previousActions[i].sa_flags & SA_SIGINFO) && previousActions[i].sa_handler == SIG_IGN)
                continue;
            handlerInstalled[i] = ::sigaction(terminatingSignals[i], &action, nullptr) == 0;
        }
    }

    void removeHandlers()
    {
        for (size_t i = 0; i < signalCount; ++i) {
            if (handlerInstalled[i])
                ::sigaction(terminatingSignals[i], &previousActions[i], nullptr);
            handlerInstalled[i] = false;
        }
    }
} // namespace

EchoOff::EchoOff(int fd)
    : _fd(fd)
{
    struct termios current;
    if (::tcgetattr(fd, &current) != 0)
        return; // no terminal: nothing to switch, nothing to restore
    _saved = std::make_unique<struct termios>(current);

    // Handlers go in before echo goes off, so a signal in between still finds the terminal
    // restorable.
    if (!signalSlotTaken.test_and_set()) {
        _guardsSignals = true;
        signalRestore = current;
        signalFd = fd;
        installHandlers();
    }

    struct termios quiet = current;
    // Only ECHO is cleared; line editing and signal keys keep working as before.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0)
        qCWarning(lcPlatform) << "cannot switch the terminal echo off:" << std::strerror(errno);
}

EchoOff::~EchoOff()
{
    if (_saved && ::tcsetattr(_fd, TCSANOW, _saved.get()) != 0)
        qCWarning(lcPlatform) << "cannot restore the terminal settings:" << std::strerror(errno);
    if (_guardsSignals) {
        // Handlers leave before the slot is freed, or another guard could overwrite
        // previousActions while it is still needed here.
        removeHandlers();
        signalFd = -1;
        signalSlotTaken.clear();
    }
}

QByteArray readLine(int fd, bool *ok)
{
    QByteArray line;
    for (;;) {
        char c;
        // Reading single bytes leaves everything after the newline unread for the next caller.
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                break;
            line.append(c);
        } else if (n == 0) {
            // End of input counts as success: "ab" without a newline returns "ab", and immediate
            // end returns an empty line.
            break;
        } else if (errno != EINTR) {
            qCWarning(lcPlatform) << "reading from the console failed:" << std::strerror(errno);
            if (ok)
                *ok = false;
            return line;
        }
    }
    if (ok)
        *ok = true;
    return line;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may be partial: if 4 of 10 bytes go out, the next round starts at offset 4 with
        // 6 left.
        p += n;
        left -= n;
    }
    return true;
}

} // namespace TWC::Platform::Console
