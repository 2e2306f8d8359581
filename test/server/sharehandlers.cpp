// The sharing API: the shares of a path or those shared with the user, creating, changing and deleting
// shares, and the sharee search over a seeded directory; their controls.
#include "serverstate.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace TWC {

namespace {

    // handleShareOcs compares its endpoint argument with these two names, so the caller passes it
    // without a leading slash.
    const QString sharesEndpoint = QStringLiteral("apps/files_sharing/api/v1/shares");
    const QString shareesEndpoint = QStringLiteral("apps/files_sharing/api/v1/sharees");

    // The fields a PUT may change, one per request, as the server takes them.
    const QStringList changeFields = {QStringLiteral("expireDate"), QStringLiteral("password"), QStringLiteral("note"),
        QStringLiteral("name"), QStringLiteral("label"), QStringLiteral("hideDownload"), QStringLiteral("permissions")};

    // The share id below "shares/", one percent-encoded path segment of the raw target; empty for none.
    std::optional<QString> shareIdOfTarget(const HttpRequest &request)
    {
        static const QByteArray prefix = "/ocs/v2.php/apps/files_sharing/api/v1/shares/";
        QByteArray path = request.target;
        // Drops the query so that it can't become part of the id: "shares/7?format=json" yields
        // "7".
        if (const int query = path.indexOf('?'); query >= 0)
            path.truncate(query);
        if (!path.startsWith(prefix))
            return std::nullopt;
        const QByteArray segment = path.mid(prefix.size());
        // The slash test runs before decoding, so an encoded slash stays part of the id: "a%2Fb"
        // passes and becomes "a/b", while "a/b" in the raw target is refused.
        if (segment.isEmpty() || segment.contains('/'))
            return std::nullopt;
        return QUrl::fromPercentEncoding(segment);
    }

    // Draws 15 characters independently; the alphabet leaves out l, o, I, O, 0 and 1, which are
    // easily confused when read.
    QString randomToken()
    {
        static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QString token;
        // sizeof counts the terminating NUL of the array, so one is taken off: 57 bytes give
        // indexes 0 to 55, and the NUL is never drawn.
        for (int i = 0; i < 15; ++i)
            token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
        return token;
    }

    // The server keeps no password in the clear, and answers only its hash.
    QString passwordHash(const QString &password)
    {
        // Equal passwords give the same 64 hex digits, so a stored value can be compared with a
        // hash computed elsewhere.
        return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    // Brings request paths to the form stored in shares: "docs/a" and "/docs/a" both give
    // "/docs/a". An empty path becomes "/", so a caller that must refuse an empty one has to test
    // it beforehand or on the raw field.
    QString withLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }

    HttpResponse ocs(const HttpRequest &request, int version, int code, const QString &message, const QJsonValue &data)
    {
        // v1 reports failures in the body only; v2 also in the HTTP status, as the server maps its codes.
        int status = 200;
        // Codes 100 and 200 keep HTTP 200. Under v2, 403 stays 403, 997 becomes 401, 998 becomes
        // 404, and anything else outside 400 to 599, such as 999, becomes 500. Under v1 a 403
        // travels in the body of an HTTP 200.
        if (version == 2 && code != 100 && code != 200)
            status = code >= 400 && code < 600 ? code : (code == 997 ? 401 : (code == 998 ? 404 : 500));
        return ocsResponse(request, version, status, code, message, data);
    }

    // Walks the whole store and filters it in one of two views: shares addressed to the user, or
    // shares the user made. The path filter is an exact match in both, so shares of items below a
    // folder are not listed for that folder.
    HttpResponse listShares(ServerState &state, const HttpRequest &request, const QString &user, int version)
    {
        const QUrlQuery &query = request.query;
        // Full decoding is needed because the value is compared with stored paths; the default of
        // queryItemValue may leave some characters percent-encoded.
        const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const bool sharedWithMe = query.queryItemValue(QStringLiteral("shared_with_me")) == QLatin1String("true");
        const bool reshares = query.queryItemValue(QStringLiteral("reshares")) == QLatin1String("true");
        QJsonArray list;
        for (const QJsonObject &share : state.shareStore.all()) {
            if (sharedWithMe) {
                // An unprotected link has null here, which toString reads as an empty string, so
                // it doesn't match a named user.
                if (share.value(QLatin1String("share_with")).toString() != user)
                    continue;
                // A recipient knows the item by its file_target, so this view compares that field,
                // while the owner's view below compares path.
                if (!path.isEmpty() && share.value(QLatin1String("file_target")).toString() != withLeadingSlash(path))
                    continue;
            } else {
                // createShare writes the same user into both fields. They can differ in shares put
                // in by the "shares" control, and then the file's owner sees another user's share
                // only with reshares=true.
                const bool own = share.value(QLatin1String("uid_owner")).toString() == user;
                const bool ofOwnFile = share.value(QLatin1String("uid_file_owner")).toString() == user;
                if (!own && !(reshares && ofOwnFile))
                    continue;
                if (!path.isEmpty() && share.value(QLatin1String("path")).toString() != withLeadingSlash(path))
                    continue;
            }
            list.append(share);
        }
        // An empty result alone is no error: an existing item without shares answers an empty
        // list. The 404 needs both no match and no item in storage, whose keys begin with the
        // user, as in "alice/docs". A share seeded for a path without an item is still listed.
        if (!sharedWithMe && !path.isEmpty() && list.isEmpty() && !state.storage.item(user + withLeadingSlash(path)))
            return ocs(request, version, 404, QStringLiteral("Wrong path, file/folder doesn't exist"), QJsonArray());
        // Success is code 100 in v1 and 200 in v2; the other handlers here choose it the same way.
        return ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), list);
    }

    // Checks the type, the item, the recipient, the link password and the permissions in that
    // order, so a request with several errors is answered with the first of them. Nothing is
    // stored until all have passed.
    HttpResponse createShare(ServerState &state, const HttpRequest &request, const QString &user, int version)
    {
        const QHash<QString, QByteArray> form = formFields(request.content(64 * 1024));
        // A field that was not sent reads as an empty string, so the checks below treat missing
        // and empty alike unless they ask form.contains.
        auto field = [&form](const char *name) { return QString::fromUtf8(form.value(QLatin1String(name))); };
        const QString path = withLeadingSlash(field("path"));
        bool typeOk = false;
        // The flag matters because a missing or malformed type converts to 0, which is itself an
        // accepted type.
        const int type = field("shareType").toInt(&typeOk);
        static const QList<int> types = {0, 1, 3, 4, 6, 7, 10};
        if (!typeOk || !types.contains(type))
            return ocs(request, version, 400, QStringLiteral("Unknown share type"), QJsonArray());
        const std::optional<Item> item = state.storage.item(user + path);
        // The raw field is tested for emptiness, since withLeadingSlash has already turned an
        // empty path into "/".
        if (field("path").isEmpty() || !item)
            return ocs(request, version, 404, QStringLiteral("Wrong path, file/folder doesn't exist"), QJsonArray());
        const QString shareWith = field("shareWith");
        // Type 3, the link, is the one type that has no recipient.
        if (type != 3 && shareWith.isEmpty())
            return ocs(request, version, 400, QStringLiteral("Please specify a valid share recipient"), QJsonArray());
        const QString password = field("password");
        ShareFaults faults;
        {
            // Control requests may replace the faults at any time. Copying them keeps the lock
            // short and gives the rest of the request one consistent set.
            std::lock_guard<std::mutex> lock(state.mutex);
            faults = state.shareFaults;
        }
        if (type == 3 && password.isEmpty() && faults.linkPasswordRequired)
            return ocs(request, version, 403, QStringLiteral("password required"), QJsonArray());
        bool permissionsOk = true;
        // The default applies only when the field is absent: 1 for a link, 31 for other types. A
        // field sent empty fails the conversion and is refused below.
        const int permissions = form.contains(QStringLiteral("permissions")) ? field("permissions").toInt(&permissionsOk)
                                                                             : (type == 3 ? 1 : 31);
        // The value is a mask of five bits, so 31 has all of them set; 0 is accepted too.
        if (!permissionsOk || permissions < 0 || permissions > 31)
            return ocs(request, version, 400, QStringLiteral("Invalid permissions"), QJsonArray());

        const QString displayName = state.displayName(user);
        // The path also serves as file_target, so the recipient finds the share under the same
        // path as the owner. Expiration, note, label and hide_download start unset whatever the
        // form holds; changeShare fills them in later.
        QJsonObject share{{QStringLiteral("share_type"), type}, {QStringLiteral("uid_owner"), user},
            {QStringLiteral("displayname_owner"), displayName}, {QStringLiteral("uid_file_owner"), user},
            {QStringLiteral("displayname_file_owner"), displayName}, {QStringLiteral("path"), path},
            {QStringLiteral("item_type"), item->isDir ? QStringLiteral("folder") : QStringLiteral("file")},
            {QStringLiteral("file_source"), double(item->id)}, {QStringLiteral("file_target"), path},
            {QStringLiteral("permissions"), permissions},
            {QStringLiteral("stime"), double(QDateTime::currentSecsSinceEpoch())},
            {QStringLiteral("expiration"), QJsonValue::Null}, {QStringLiteral("note"), QString()},
            {QStringLiteral("label"), QString()}, {QStringLiteral("hide_download"), 0}};
        if (type == 3) {
            const QString token = randomToken();
            share.insert(QStringLiteral("token"), token);
            share.insert(QStringLiteral("url"), QString(state.baseUrl() + QStringLiteral("/index.php/s/") + token));
            share.insert(QStringLiteral("name"), field("name"));
            // A protected link names its password's hash as the recipient, as the server does.
            share.insert(QStringLiteral("share_with"), password.isEmpty() ? QJsonValue(QJsonValue::Null) : passwordHash(password));
            share.insert(QStringLiteral("share_with_displayname"), QJsonValue::Null);
        } else {
            share.insert(QStringLiteral("share_with"), shareWith);
            // The recipient's id stands in as the display name when the directory has no entry for
            // it. The loop doesn't stop at a match, so of several entries with the same shareWith
            // the last one gives the name.
            QString recipientName = shareWith;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                for (const QJsonValue &entry : std::as_const(state.shareeDirectory)) {
                    const QJsonObject sharee = entry.toObject();
                    if (sharee.value(QLatin1String("shareWith")).toString() == shareWith)
                        recipientName = sharee.value(QLatin1String("label")).toString();
                }
            }
            share.insert(QStringLiteral("share_with_displayname"), recipientName);
            // Here share_with holds the recipient, so the password hash gets a field of its own,
            // with an empty string for no password where a link has null. changeShare must keep to
            // the same split.
            share.insert(QStringLiteral("password"), password.isEmpty() ? QString() : passwordHash(password));
        }
        // The object built above carries no id, so the answer uses what the store returns from
        // insert, not the local object.
        return ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), state.shareStore.insert(share));
    }

    // Edits a copy of the share and writes it back only at the end, so a request refused on the
    // way leaves the store as it was.
    HttpResponse changeShare(ServerState &state, const HttpRequest &request, const QString &user, int version,
        const QString &id)
    {
        std::optional<QJsonObject> share = state.shareStore.find(id);
        // Another user's share gets the same answer as an unknown id, so the reply doesn't tell
        // the two apart.
        if (!share || share->value(QLatin1String("uid_owner")).toString() != user)
            return ocs(request, version, 404, QStringLiteral("Wrong share ID, share doesn't exist"), QJsonArray());
        const QHash<QString, QByteArray> form = formFields(request.content(64 * 1024));
        QStringList given;
        for (const QString &name : changeFields) {
            if (form.contains(name))
                given.append(name);
        }
        // Names outside changeFields are not counted: "note=a&foo=b" is one change and passes,
        // while "note=a&label=b" is two and is refused.
        if (given.size() != 1)
            return ocs(request, version, 400, QStringLiteral("Wrong or no update parameter given"), QJsonArray());
        const QString name = given.first();
        const QString value = QString::fromUtf8(form.value(name));
        ShareFaults faults;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            faults = state.shareFaults;
        }
        // Comes before the value is parsed, so a field set to be refused gives this message even
        // when its value is malformed too.
        if (faults.refusedFields.contains(name))
            return ocs(request, version, 400, QStringLiteral("The %1 was refused").arg(name), QJsonArray());

        if (name == QLatin1String("expireDate")) {
            const QDate date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
            // An empty value is no error but clears the expiration; a day that doesn't exist, such
            // as a 30th of February, makes the date invalid.
            if (!value.isEmpty() && !date.isValid())
                return ocs(request, version, 400, QStringLiteral("Invalid date, date format must be YYYY-MM-DD"), QJsonArray());
            // The request sends a bare day, while the share holds it with a midnight time
            // appended, or null for none.
            QJsonValue expiration = value.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(date.toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
            // The configured expiration takes the place of the requested one in the store as well
            // as in the answer, so later listings show it too. Clearing the date is not affected.
            if (!value.isEmpty() && !faults.answeredExpiration.isEmpty())
                expiration = faults.answeredExpiration;
            share->insert(QStringLiteral("expiration"), expiration);
        } else if (name == QLatin1String("permissions")) {
            bool ok = false;
            const int permissions = value.toInt(&ok);
            if (!ok || permissions < 0 || permissions > 31)
                return ocs(request, version, 400, QStringLiteral("Invalid permissions"), QJsonArray());
            share->insert(QStringLiteral("permissions"), permissions);
        } else if (name == QLatin1String("hideDownload")) {
            if (value != QLatin1String("true") && value != QLatin1String("false"))
                return ocs(request, version, 400, QStringLiteral("Invalid hideDownload"), QJsonArray());
            // The form takes the words true and false, but the share holds the number 1 or 0.
            share->insert(QStringLiteral("hide_download"), value == QLatin1String("true") ? 1 : 0);
        } else if (name == QLatin1String("password")) {
            // Follows the layout of createShare: a link keeps the hash in share_with and has null
            // for none, other types keep it in password and have an empty string for none. Writing
            // a recipient share's hash to share_with would overwrite its recipient.
            const bool link = share->value(QLatin1String("share_type")).toInt() == 3;
            const QJsonValue hash = value.isEmpty() ? QJsonValue(link ? QJsonValue(QJsonValue::Null) : QJsonValue(QString()))
                                                    : QJsonValue(passwordHash(value));
            share->insert(link ? QStringLiteral("share_with") : QStringLiteral("password"), hash);
        } else {
            // Reached by note, name and label, whose form names are also their JSON keys. A field
            // added to changeFields with a different key, or with a value that isn't a string,
            // needs its own branch above.
            share->insert(name, value);
        }
        state.shareStore.replace(*share);
        return ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), *share);
    }

    // Reshapes a flat directory entry into the nested form of the answer, with the label outside
    // and the rest under "value". The entry's lookup flag is not passed on.
    QJsonObject shareeEntry(const QJsonObject &sharee)
    {
        QJsonObject value{{QStringLiteral("shareType"), sharee.value(QLatin1String("shareType")).toInt()},
            {QStringLiteral("shareWith"), sharee.value(QLatin1String("shareWith")).toString()}};
        // Left out altogether, not sent empty, when the directory entry doesn't have it.
        if (sharee.contains(QLatin1String("shareWithAdditionalInfo")))
            value.insert(QStringLiteral("shareWithAdditionalInfo"), sharee.value(QLatin1String("shareWithAdditionalInfo")));
        return {{QStringLiteral("label"), sharee.value(QLatin1String("label")).toString()}, {QStringLiteral("value"), value}};
    }

    // The names returned must also be in the keys list of searchSharees, because a group under any
    // other name would be collected but not answered. Type 0 and unlisted types count as users.
    QString shareeKey(int type)
    {
        switch (type) {
        case 1:
            return QStringLiteral("groups");
        case 4:
            return QStringLiteral("emails");
        case 6:
            return QStringLiteral("remotes");
        case 7:
            return QStringLiteral("circles");
        case 10:
            return QStringLiteral("rooms");
        default:
            return QStringLiteral("users");
        }
    }

    HttpResponse searchSharees(ServerState &state, const HttpRequest &request, int version)
    {
        const QString search = request.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
        const bool lookup = request.query.queryItemValue(QStringLiteral("lookup")) == QLatin1String("true");
        QJsonArray directory;
        int delayMs = 0;
        int errorCode = 0;
        QString errorMessage;
        {
            // Takes everything the search needs in one locked step, so the directory, delay and
            // error all come from the same control request. The delay is looked up by the exact
            // search text and is 0 when none was set.
            std::lock_guard<std::mutex> lock(state.mutex);
            directory = state.shareeDirectory;
            delayMs = state.shareeDelays.value(search);
            errorCode = state.shareeErrorCode;
            errorMessage = state.shareeErrorMessage;
        }
        HttpResponse response;
        if (errorCode) {
            response = ocs(request, version, errorCode, errorMessage, QJsonArray());
        } else {
            static const QStringList keys = {QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
                QStringLiteral("remotes"), QStringLiteral("circles"), QStringLiteral("rooms")};
            QHash<QString, QJsonArray> partial;
            QHash<QString, QJsonArray> exact;
            QJsonArray lookupResults;
            for (const QJsonValue &entry : std::as_const(directory)) {
                const QJsonObject sharee = entry.toObject();
                const QString label = sharee.value(QLatin1String("label")).toString();
                const QString shareWith = sharee.value(QLatin1String("shareWith")).toString();
                // Either the label or the id may match, ignoring case. Searching "ann" finds "Ann"
                // as exact and "Anna" as partial; an empty search is contained in every text and
                // so matches the whole directory.
                const bool isExact = label.compare(search, Qt::CaseInsensitive) == 0
                    || shareWith.compare(search, Qt::CaseInsensitive) == 0;
                if (!isExact && !label.contains(search, Qt::CaseInsensitive) && !shareWith.contains(search, Qt::CaseInsensitive))
                    continue;
                // Entries marked as lookup never mix with the lists by kind: they go to their own
                // list if the request asked for lookup, and are dropped otherwise.
                if (sharee.value(QLatin1String("lookup")).toBool()) {
                    if (lookup)
                        lookupResults.append(shareeEntry(sharee));
                    continue;
                }
                // Each entry lands in one of the two maps, so an exact match is not repeated among
                // the partial ones.
                const QString key = shareeKey(sharee.value(QLatin1String("shareType")).toInt());
                (isExact ? exact : partial)[key].append(shareeEntry(sharee));
            }
            QJsonObject data;
            QJsonObject exactData;
            // As the server pages: at most perPage entries of each kind, of page 1.
            const int perPage = request.query.queryItemValue(QStringLiteral("perPage")).toInt();
            // A missing, malformed or non-positive perPage means no limit. Exact and partial lists
            // are cut separately: with perPage=2, three partial users and one exact user answer
            // two and one.
            auto page = [perPage](QJsonArray list) {
                while (perPage > 0 && list.size() > perPage)
                    list.removeLast();
                return list;
            };
            // Goes over all the kinds, not just those found, so that a kind without matches is
            // still answered as an empty array.
            for (const QString &key : keys) {
                data.insert(key, page(partial.value(key)));
                exactData.insert(key, page(exact.value(key)));
            }
            data.insert(QStringLiteral("lookup"), lookupResults);
            data.insert(QStringLiteral("lookupEnabled"), true);
            data.insert(QStringLiteral("exact"), exactData);
            response = ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), data);
        }
        // Set after both branches, so a configured error is delayed like a normal result. The
        // delay is only recorded in the response here; this function doesn't wait.
        response.delayMs = delayMs;
        return response;
    }

} // namespace

// Routes by endpoint first and method second. An empty optional means that the endpoint is not
// part of the sharing API; a known endpoint with an unsupported method is answered with 405
// instead.
std::optional<HttpResponse> handleShareOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (endpoint == shareesEndpoint) {
        if (request.method != "GET")
            return ocs(request, version, 405, QStringLiteral("Method not allowed"), QJsonArray());
        return searchSharees(state, request, version);
    }
    if (endpoint == sharesEndpoint) {
        if (request.method == "GET")
            return listShares(state, request, user, version);
        if (request.method == "POST")
            return createShare(state, request, user, version);
        return ocs(request, version, 405, QStringLiteral("Method not allowed"), QJsonArray());
    }
    // The added slash keeps a longer name that merely begins with "shares" from being taken for a
    // share id.
    if (!endpoint.startsWith(sharesEndpoint + QLatin1Char('/')))
        return std::nullopt;
    // The id comes from the raw target, where an encoded slash inside it can still be told from a
    // path separator.
    const std::optional<QString> id = shareIdOfTarget(request);
    if (!id)
        return ocs(request, version, 404, QStringLiteral("Wrong share ID, share doesn't exist"), QJsonArray());
    if (request.method == "PUT")
        return changeShare(state, request, user, version, *id);
    if (request.method == "DELETE") {
        const std::optional<QJsonObject> share = state.shareStore.find(*id);
        // The order matters: remove runs last, and only once the share was found and belongs to
        // the user. Its own failure gives 404 too, which covers a share removed since the find.
        if (!share || share->value(QLatin1String("uid_owner")).toString() != user || !state.shareStore.remove(*id))
            return ocs(request, version, 404, QStringLiteral("Wrong share ID, share doesn't exist"), QJsonArray());
        return ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray());
    }
    if (request.method == "GET") {
        const std::optional<QJsonObject> share = state.shareStore.find(*id);
        if (!share)
            return ocs(request, version, 404, QStringLiteral("Wrong share ID, share doesn't exist"), QJsonArray());
        // A single share is answered as an array of one, in the same form as a listing, whereas
        // changeShare answers the bare object.
        return ocs(request, version, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray{*share});
    }
    return ocs(request, version, 405, QStringLiteral("Method not allowed"), QJsonArray());
}

std::optional<QByteArray> sharePermissionsPropertyValue(ServerState &state, const Item &item)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // A value set by the control wins over the default and is escaped for use in XML. The iterator
    // points into the shared map, so it has to be used while the lock is held.
    if (const auto it = state.sharePermissions.constFind(item.path); it != state.sharePermissions.cend())
        return xmlEscape(*it);
    // The owner may grant everything; a file cannot take create or delete.
    return QByteArray(item.isDir ? "31" : "19");
}

bool privateLinksEnabled(ServerState &state)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.privateLinks;
}

// An empty string removes the entry, so the default of sharePermissionsPropertyValue applies
// again. It locks the mutex itself, and std::mutex is not recursive, so callers must not already
// hold it.
void ServerState::setSharePermissions(const QString &itemPath, const QString &permissions)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (permissions.isEmpty())
        sharePermissions.remove(itemPath);
    else
        sharePermissions.insert(itemPath, permissions);
}

// Lets a test seed and inspect the state that the handlers above read. An empty optional means
// that no control here has this name and method together.
std::optional<HttpResponse> handleShareControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    // A body that isn't a JSON object gives an empty one, so each control then falls back to its
    // defaults and doesn't report a parse error.
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    if (what == QLatin1String("share-permissions") && request.method == "PUT") {
        const QString path = args.value(QLatin1String("path")).toString();
        if (!Storage::isValidPath(path))
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid item path"));
        // Called without the lock, since setSharePermissions takes it.
        state.setSharePermissions(path, args.value(QLatin1String("permissions")).toString());
        return noContentResponse();
    }
    if (what == QLatin1String("private-links") && request.method == "PUT") {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A missing or non-boolean "enabled" counts as true, so switching links off takes an
        // explicit false.
        state.privateLinks = args.value(QLatin1String("enabled")).toBool(true);
        return noContentResponse();
    }
    if (what == QLatin1String("shares") && request.method == "GET") {
        QJsonArray list;
        for (const QJsonObject &share : state.shareStore.all())
            list.append(share);
        return jsonResponse(200, QJsonObject{{QStringLiteral("shares"), list}});
    }
    if (what == QLatin1String("shares") && request.method == "POST") {
        // Adds to the shares already stored; a test that wants only its own sends the DELETE
        // first.
        for (const QJsonValue &share : args.value(QLatin1String("shares")).toArray())
            state.shareStore.insert(share.toObject());
        return noContentResponse();
    }
    if (what == QLatin1String("shares") && request.method == "DELETE") {
        state.shareStore.clear();
        return noContentResponse();
    }
    if (what == QLatin1String("share-faults") && request.method == "PUT") {
        // Starts from a fresh object that replaces the old one whole, so a fault left out of the
        // request is switched off. It is filled before the lock is taken, which keeps the locked
        // part to one assignment.
        ShareFaults faults;
        faults.linkPasswordRequired = args.value(QLatin1String("linkPasswordRequired")).toBool();
        for (const QJsonValue &field : args.value(QLatin1String("refusedFields")).toArray())
            faults.refusedFields.append(field.toString());
        faults.answeredExpiration = args.value(QLatin1String("answeredExpiration")).toString();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.shareFaults = faults;
        return noContentResponse();
    }
    if (what == QLatin1String("sharees") && request.method == "PUT") {
        // One lock spans all four fields, so a search running at the same time can't see the new
        // directory with old delays or an old error. Fields left out are reset: no entries, no
        // delays, no error.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.shareeDirectory = args.value(QLatin1String("directory")).toArray();
        state.shareeDelays.clear();
        const QJsonObject delays = args.value(QLatin1String("delays")).toObject();
        // Each key is a search text and each value the milliseconds by which its answer is held
        // back.
        for (auto it = delays.begin(); it != delays.end(); ++it)
            state.shareeDelays.insert(it.key(), it.value().toInt());
        state.shareeErrorCode = args.value(QLatin1String("errorCode")).toInt();
        state.shareeErrorMessage = args.value(QLatin1String("errorMessage")).toString();
        return noContentResponse();
    }
    return std::nullopt;
}

} // namespace TWC
