// The chat app: replies posted to a conversation and the participants of its call.
#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace TWC {

namespace {
    const QByteArray chatPrefix = "/ocs/v2.php/apps/vossel/api/v1/chat/";
    const QByteArray callV1Prefix = "/ocs/v2.php/apps/vossel/api/v1/call/";
    const QByteArray callV4Prefix = "/ocs/v2.php/apps/vossel/api/v4/call/";

    // The token as the client sent it: one path segment of the raw target, decoded. A token whose
    // "/" went out unencoded is no token, so the route is not found (nullopt).
    std::optional<QString> tokenAfter(const HttpRequest &request, const QByteArray &prefix)
    {
        QByteArray target = request.target;
        // The query is cut off first, so that it neither ends up in the token nor adds a "/" that
        // would reject it.
        const qsizetype end = target.indexOf('?');
        if (end >= 0)
            target.truncate(end);
        if (!target.startsWith(prefix))
            return std::nullopt;
        const QByteArray segment = target.mid(prefix.size());
        if (segment.isEmpty() || segment.contains('/'))
            return std::nullopt;
        // Decoded only after the check for "/", so that an encoded one is allowed: "ab%2Fcd"
        // passes as a single segment and becomes the token "ab/cd".
        return QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    }

    // Accepts the message as a JSON object or, when the body is not one, as form fields. The order
    // of checks matters: a fault set for the conversation wins over everything else, then an empty
    // message is refused, and only what passes both is stored for the control to read back.
    HttpResponse postChat(ServerState &state, const HttpRequest &request, const QString &token)
    {
        QString message;
        QString replyTo;
        const QJsonDocument json = QJsonDocument::fromJson(request.body);
        if (json.isObject()) {
            message = json.object().value(QStringLiteral("message")).toString();
            const QJsonValue reply = json.object().value(QStringLiteral("replyTo"));
            // A reply id may come as a number or as a string; both are kept as a string, so 12 and
            // "12" are stored alike.
            replyTo = reply.isDouble() ? QString::number(reply.toInteger()) : reply.toString();
        } else {
            const QHash<QString, QByteArray> fields = formFields(request.body);
            message = QString::fromUtf8(fields.value(QStringLiteral("message")));
            replyTo = QString::fromUtf8(fields.value(QStringLiteral("replyTo")));
        }
        int fault = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // A conversation without a fault reads as 0, and value() adds no entry for it.
            fault = state.chatFaults.value(token);
        }
        if (fault != 0)
            return ocsResponse(request, 2, fault, fault, QStringLiteral("Chat fault"), QJsonArray());
        if (message.isEmpty())
            return ocsResponse(request, 2, 400, 400, QStringLiteral("No message"), QJsonArray());
        const QJsonObject stored {{QStringLiteral("message"), message}, {QStringLiteral("replyTo"), replyTo}};
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.chatMessages[token].append(stored);
        }
        return ocsResponse(request, 2, 200, 200, QStringLiteral("OK"),
            QJsonObject {{QStringLiteral("token"), token}, {QStringLiteral("message"), message},
                {QStringLiteral("parent"), QJsonObject {{QStringLiteral("id"), replyTo}}}});
    }

    // Lists the participants in the form of the asked API version: v4 gives an actor type and id
    // for each, v1 only a user id.
    HttpResponse getCall(ServerState &state, const HttpRequest &request, const QString &token, bool v4)
    {
        // Keeps an unknown conversation apart from a call without participants: the first is
        // answered with 404, the second with 200 and an empty list.
        std::optional<QStringList> participants;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            const auto found = state.callParticipants.constFind(token);
            if (found != state.callParticipants.cend())
                participants = *found;
        }
        if (!participants)
            return ocsResponse(request, 2, 404, 404, QStringLiteral("Conversation not found"), QJsonArray());
        QJsonArray data;
        for (const QString &id : std::as_const(*participants)) {
            data.append(v4 ? QJsonObject {{QStringLiteral("actorType"), QStringLiteral("users")}, {QStringLiteral("actorId"), id}}
                           : QJsonObject {{QStringLiteral("userId"), id}});
        }
        return ocsResponse(request, 2, 200, 200, QStringLiteral("OK"), data);
    }
}

// Tries the chat route for POST and both call routes for GET. A target that doesn't yield a token
// falls through to nullopt, which leaves the request to the caller.
std::optional<HttpResponse> handleParloOcs(ServerState &state, const HttpRequest &request)
{
    if (request.method == "POST") {
        if (const auto token = tokenAfter(request, chatPrefix))
            return postChat(state, request, *token);
    }
    if (request.method == "GET") {
        if (const auto token = tokenAfter(request, callV4Prefix))
            return getCall(state, request, *token, true);
        if (const auto token = tokenAfter(request, callV1Prefix))
            return getCall(state, request, *token, false);
    }
    return std::nullopt;
}

// Lets a test set up and inspect what the handlers above use: PUT "chat" sets a fault, GET "chat"
// returns the stored messages and PUT "call" sets the participants. The PUTs take the token from
// the JSON body, the GET from the query.
std::optional<HttpResponse> handleParloControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QString token = args.value(QStringLiteral("token")).toString();
    if (what == QLatin1String("chat") && request.method == "PUT") {
        std::lock_guard<std::mutex> lock(state.mutex);
        const int status = args.value(QStringLiteral("status")).toInt();
        // A missing status also reads as 0, so a PUT with just the token clears the fault. Any
        // other number becomes the status of later posts to that conversation, until it is changed
        // or cleared.
        if (status == 0)
            state.chatFaults.remove(token);
        else
            state.chatFaults.insert(token, status);
        return noContentResponse();
    }
    if (what == QLatin1String("chat") && request.method == "GET") {
        std::lock_guard<std::mutex> lock(state.mutex);
        QJsonArray messages;
        for (const QJsonObject &message : state.chatMessages.value(request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded)))
            messages.append(message);
        return jsonResponse(200, QJsonObject {{QStringLiteral("messages"), messages}});
    }
    if (what == QLatin1String("call") && request.method == "PUT") {
        std::lock_guard<std::mutex> lock(state.mutex);
        const QJsonValue participants = args.value(QStringLiteral("participants"));
        // Leaving out the participants, or sending something other than an array, makes the
        // conversation unknown again, so getCall answers 404. An empty array keeps it known, with
        // nobody in the call.
        if (!participants.isArray()) {
            state.callParticipants.remove(token);
        } else {
            QStringList ids;
            for (const QJsonValue &id : participants.toArray())
                ids.append(id.toString());
            state.callParticipants.insert(token, ids);
        }
        return noContentResponse();
    }
    return std::nullopt;
}

} // namespace TWC
