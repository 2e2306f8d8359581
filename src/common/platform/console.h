#pragma once

#include "trelmlib.h"

#include <QByteArray>

#include <memory>

struct termios;

// Console input and output on file descriptors: a line read without echo for secrets.
namespace TWC::Platform::Console {

constexpr int standardInput = 0;
constexpr int standardOutput = 1;

// Switches the echo of typed characters off on the terminal `fd` until destroyed.
// On a descriptor that is no terminal nothing changes. While the echo is off, a
// terminating signal (hang-up, interrupt, quit, terminate, broken pipe) first gives
// the terminal its settings back and then takes its usual course, so that no way
// out of the program leaves the user's terminal without echo.
class TRELM_EXPORT EchoOff
{
public:
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    // True when `fd` is a terminal whose echo this guard has switched off.
    bool isActive() const { return _saved != nullptr; }

private:
    int _fd;
    std::unique_ptr<termios> _saved;
    bool _guardsSignals = false;
};

// One line from `fd` up to the line feed, without it. Reads byte by byte, so nothing
// after the line is taken from the descriptor. End of input ends the line; a read
// error does too and clears `ok` (may be null).
TRELM_EXPORT QByteArray readLine(int fd, bool *ok = nullptr);

// Writes all of `data` to `fd`; false on an error.
TRELM_EXPORT bool writeAll(int fd, const QByteArray &data);

} // namespace TWC::Platform::Console
