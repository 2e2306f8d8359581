/*
 * Splits a request line into command and argument, and sorts it by the command's prefix. The kind
 * set by parse picks the method name in signature, and tells which of asyncParts and v2Request
 * fits the argument.
 */
#include "socketapi/socketapirequest.h"

#include <QJsonDocument>
#include <QStringList>

namespace TWC {

SocketApiRequest SocketApiRequest::parse(QByteArrayView rawLine)
{
    SocketApiRequest request;
    request.line = QString::fromUtf8(rawLine.trimmed()).normalized(QString::NormalizationForm_C);
    // The first colon splits, so later ones stay in the argument: "share:/a:b" gives "SHARE" and
    // "/a:b".
    const qsizetype colon = request.line.indexOf(QLatin1Char(':'));
    request.command = QStringView(request.line).left(colon < 0 ? request.line.size() : colon).toUtf8().toUpper();
    if (colon >= 0)
        request.argument = request.line.mid(colon + 1);
    if (request.command.startsWith("ASYNC_"))
        request.kind = Kind::Async;
    else if (request.command.startsWith("V2/"))
        request.kind = Kind::V2;
    return request;
}

QByteArray SocketApiRequest::signature() const
{
    switch (kind) {
    case Kind::Async:
        return "command_" + command + "(QSharedPointer<SocketApiJob>)";
    case Kind::V2:
        // The prefix "V2/" is cut, as a slash cannot stand in a method name: "V2/LIST" becomes
        // "command_V2_LIST".
        return "command_V2_" + command.mid(3) + "(QSharedPointer<SocketApiJobV2>)";
    case Kind::Plain:
        break;
    }
    return "command_" + command + "(QString,SocketListener*)";
}

bool SocketApiRequest::asyncParts(QString *jobId, QJsonObject *arguments) const
{
    const QStringList parts = argument.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    *jobId = parts.at(0);
    *arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
    return true;
}

bool SocketApiRequest::v2Request(QJsonObject *request, QString *error) const
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(argument.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return false;
    }
    *request = document.object();
    // Valid JSON that is no object, such as "[1]", succeeds with an empty request.
    return true;
}

} // namespace TWC
