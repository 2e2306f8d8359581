#pragma once

#include "trelmlib.h"

#include <QObject>

class QSocketNotifier;

// The end a desktop session, a service manager or a terminal asks of the program: the Linux form
// of the end-of-session message. SIGTERM, SIGINT and SIGHUP reach the event loop through a
// self-pipe read by a socket notifier; the handler itself only writes one byte. A second of these
// signals, once the first has been taken, ends the process at once (exit status 128 + signal).
namespace TWC::Platform {

class TRELM_EXPORT SessionEnd : public QObject
{
    Q_OBJECT
public:
    // The process's one watcher, installed on the first call; nullptr when the pipe or a handler
    // could not be set up (the signals then keep their default action).
    static SessionEnd *install();
    // The default actions are back.
    ~SessionEnd() override;

    // The signal taken so far, 0 while none came: for callers that were not listening yet.
    int signalTaken() const { return _signal; }

Q_SIGNALS:
    // Once, for the first signal: the program shuts down as on Quit.
    void requested(int signalNumber);

private:
    SessionEnd();
    void readPipe();

    QSocketNotifier *_notifier = nullptr;
    int _signal = 0;
};

} // namespace TWC::Platform
