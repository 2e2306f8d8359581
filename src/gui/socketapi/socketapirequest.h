#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

namespace TWC {

// One request line of the file manager socket, read as the dispatcher reads it: trimmed,
// decoded as UTF-8 in composed form, the command (upper case) before the first ":" and the
// argument after it (null without one). Kept apart from the server so that it can be fuzzed.
struct SocketApiRequest {
    enum class Kind { Plain, Async, V2 };

    static SocketApiRequest parse(QByteArrayView line);

    // The name and parameters of the method that serves the command.
    QByteArray signature() const;

    // An "ASYNC_" argument "<id>|<JSON object>"; false unless it has exactly two parts. An
    // unparsable object reads as an empty one.
    bool asyncParts(QString *jobId, QJsonObject *arguments) const;
    // A "V2/" argument, a JSON document; false with the parser's text in `error`.
    bool v2Request(QJsonObject *request, QString *error) const;

    Kind kind = Kind::Plain;
    QString line;
    QByteArray command;
    QString argument;
};

} // namespace TWC
