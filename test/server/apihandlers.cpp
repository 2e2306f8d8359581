// status.php, the OCS API and the test control endpoint.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <tuple>

namespace TWC {

namespace {

// Clients get their server status and OCS answers here, and tests change through the control
// endpoint what those answers say. handleOcs() and handleControl() work alike: they answer some
// names themselves, then offer the request to one specialised handler after another until one
// returns a response, and end with an error. ocsResponse() wraps the data of an OCS answer and
// writes it as JSON or XML. Fields of ServerState changed by a control are read by later requests,
// possibly on another thread, so each branch takes state.mutex for its own access and the handler
// chains run without it.
const char *const serverVersion = "30.0.4.1";
const char *const serverVersionString = "30.0.4";

// Calls itself for nested values: each key of an object becomes an element, each entry of an array
// an element named "element", and anything else plain text. {"a":[1]} gives <a> with
// <element>1</element> inside, one space deeper. Keys are written as they are, so they must be
// valid XML names; only text values are escaped.
QByteArray xmlFromJson(const QJsonValue &value, int indent)
{
    const QByteArray pad(indent, ' ');
    QByteArray out;
    auto element = [&](const QString &name, const QJsonValue &child) {
        const QByteArray tag = name.toUtf8();
        if (child.isObject() || child.isArray())
            out += pad + '<' + tag + ">\n" + xmlFromJson(child, indent + 1) + pad + "</" + tag + ">\n";
        else
            out += pad + '<' + tag + '>' + xmlFromJson(child, 0) + "</" + tag + ">\n";
    };
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            element(it.key(), it.value());
    } else if (value.isArray()) {
        for (const QJsonValue &child : value.toArray())
            element(QStringLiteral("element"), child);
    } else if (value.isBool()) {
        // XML has no booleans here: true is written as 1 and false as an empty element.
        out = value.toBool() ? "1" : "";
    } else if (value.isDouble()) {
        // Seventeen digits bring any double back unchanged and keep whole numbers such as
        // 1700000000 free of an exponent, which the default of six digits would add.
        out = QByteArray::number(value.toDouble(), 'g', 17);
    } else {
        // A null has no string value, so it too becomes an empty element.
        out = xmlEscape(value.toString());
    }
    return out;
}

} // namespace

HttpResponse ocsResponse(const HttpRequest &request, int version, int httpStatus, int statusCode, const QString &message,
    const QJsonValue &data)
{
    // The word in "status" follows from the OCS code, not from the HTTP status: 100 and 200 are
    // the success codes of versions 1 and 2, and all others count as failure. The two can differ,
    // as in a version 1 answer with HTTP 200 and code 998.
    const bool ok = statusCode == 100 || statusCode == 200;
    QJsonObject meta{{QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure")},
        {QStringLiteral("statuscode"), statusCode}, {QStringLiteral("message"), message}};
    // Only version 1 carries the two paging fields, and they are empty.
    if (version == 1) {
        meta.insert(QStringLiteral("totalitems"), QString());
        meta.insert(QStringLiteral("itemsperpage"), QString());
    }
    const QJsonObject ocs{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}};
    // Either the query or the Accept header can ask for JSON; a request that names neither gets
    // XML.
    const bool json = request.query.queryItemValue(QStringLiteral("format")) == QLatin1String("json")
        || request.header("Accept").contains("application/json");
    if (json) {
        HttpResponse response = jsonResponse(httpStatus, QJsonObject{{QStringLiteral("ocs"), ocs}});
        return response;
    }
    HttpResponse response = xmlResponse(httpStatus, "<?xml version=\"1.0\"?>\n<ocs>\n" + xmlFromJson(ocs, 1) + "</ocs>\n");
    response.setHeader("Content-Type", "text/xml; charset=UTF-8");
    return response;
}

namespace {

QJsonObject versionObject()
{
    const QStringList parts = QString::fromLatin1(serverVersion).split(QLatin1Char('.'));
    return {{QStringLiteral("major"), parts.value(0).toInt()}, {QStringLiteral("minor"), parts.value(1).toInt()},
        {QStringLiteral("micro"), parts.value(2).toInt()}, {QStringLiteral("string"), QLatin1String(serverVersionString)},
        {QStringLiteral("edition"), QString()}, {QStringLiteral("extendedSupport"), false}};
}

// Headers become a list of pairs, not an object, because an object would lose their order and all
// but one of several headers with the same name.
QJsonArray headersToJson(const HeaderList &headers)
{
    QJsonArray out;
    for (const auto &header : headers)
        out.append(QJsonArray{QString::fromLatin1(header.first), QString::fromUtf8(header.second)});
    return out;
}

// Reads an object of names and values or a list of pairs such as [["A","1"],["A","2"]]. Only the
// list can repeat a name or keep an order, since QJsonObject sorts its keys. A missing value gives
// an empty list, and a pair without a second entry an empty header value.
HeaderList headersFromJson(const QJsonValue &value)
{
    HeaderList out;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    } else {
        for (const QJsonValue &pair : value.toArray())
            out.append({pair.toArray().at(0).toString().toUtf8(), pair.toArray().at(1).toString().toUtf8()});
    }
    return out;
}

} // namespace

// "version" has four parts and "versionstring" three. A test can replace the whole object through
// the status control.
QJsonObject defaultStatusObject()
{
    return {{QStringLiteral("installed"), true}, {QStringLiteral("maintenance"), false},
        {QStringLiteral("needsDbUpgrade"), false}, {QStringLiteral("version"), QLatin1String(serverVersion)},
        {QStringLiteral("versionstring"), QLatin1String(serverVersionString)}, {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), QStringLiteral("Quillmere")}, {QStringLiteral("extendedSupport"), false}};
}

// Puts the same text into both version fields, so with "29.0.1" the two are equal, unlike in the
// default object. The fields "edition" and "extendedSupport" are left out.
QJsonObject TestServer::statusWith(const QString &version, bool maintenance)
{
    return { { QStringLiteral("installed"), true }, { QStringLiteral("maintenance"), maintenance },
        { QStringLiteral("needsDbUpgrade"), false }, { QStringLiteral("version"), version },
        { QStringLiteral("versionstring"), version }, { QStringLiteral("productname"), QStringLiteral("Quillmere") } };
}

// Starts from the older server's capabilities and changes only what concerns uploads, so an edit
// to olderServerCapabilities() shows up here as well.
QJsonObject TestServer::defaultCapabilities()
{
    QJsonObject capabilities = olderServerCapabilities();
    // value() returns a copy, so the changed object has to be inserted again below to take effect.
    QJsonObject files = capabilities.value(QStringLiteral("files")).toObject();
    files.insert(QStringLiteral("bigfilechunking"), true);
    capabilities.insert(QStringLiteral("files"), files);
    capabilities.insert(QStringLiteral("dav"),
        QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}, {QStringLiteral("bulkupload"), QStringLiteral("1.0")}});
    return capabilities;
}

// Describes a server without chunked or bulk upload: the chunking flag is off and the "dav" object
// is empty. Sharing is switched off too, and defaultCapabilities() leaves it so.
QJsonObject TestServer::olderServerCapabilities()
{
    const QJsonObject core{{QStringLiteral("pollinterval"), 60},
        {QStringLiteral("status"), QJsonObject{{QStringLiteral("version"), QLatin1String(serverVersionString)}}}};
    const QJsonObject files{{QStringLiteral("bigfilechunking"), false}, {QStringLiteral("privateLinks"), true},
        {QStringLiteral("blacklisted_files"), QJsonArray{QStringLiteral(".htaccess")}},
        {QStringLiteral("undelete"), false}, {QStringLiteral("versioning"), false}};
    const QJsonObject checksums{{QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("SHA1"), QStringLiteral("MD5"), QStringLiteral("ADLER32")}},
        {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}};
    return {{QStringLiteral("core"), core}, {QStringLiteral("files"), files}, {QStringLiteral("checksums"), checksums},
        {QStringLiteral("dav"), QJsonObject{}}, {QStringLiteral("files_sharing"), QJsonObject{{QStringLiteral("api_enabled"), false}}}};
}

HttpResponse handleStatus(ServerState &state)
{
    // The status control can replace this object at the same time, so it is read under the mutex.
    std::lock_guard<std::mutex> lock(state.mutex);
    return jsonResponse(200, state.status);
}

HttpResponse handleOcs(ServerState &state, const HttpRequest &request, const QString &user, int version, const QString &endpoint)
{
    const int ok = version == 1 ? 100 : 200;
    if (endpoint.isEmpty())
        return ocsResponse(request, version, 401, 997, QStringLiteral("Current user is not logged in"), QJsonArray());
    if (endpoint == QLatin1String("cloud/capabilities")) {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The version comes from the constants above and the capabilities from the state, so
        // replacing the capabilities in a test does not change the version sent with them. The
        // user is not looked at for this endpoint.
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"),
            QJsonObject{{QStringLiteral("version"), versionObject()}, {QStringLiteral("capabilities"), state.capabilities}});
    }
    if (endpoint == QLatin1String("cloud/user")) {
        // An empty user means that the request carries no login. The body then has the OCS code
        // 997 in both versions, with HTTP 401.
        if (user.isEmpty())
            return ocsResponse(request, version, 401, 997, QStringLiteral("Current user is not logged in"), QJsonArray());
        const QString displayName = state.displayName(user);
        // The lambda is called on the spot, so the mutex is released before the answer is built. A
        // quota set through the control comes first: total 1000 and used 250 give quota 1000,
        // total 1000 and used 250. Otherwise only the quota can come from userQuota, while the
        // total stays at -3 and the used space at 0.
        const auto [quota, total, used] = [&] {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (const auto reported = state.reportedQuota.constFind(user); reported != state.reportedQuota.cend())
                return std::tuple<qint64, qint64, qint64>{reported->first, reported->first, reported->second};
            return std::tuple<qint64, qint64, qint64>{state.userQuota.value(user, -3), -3, 0}; // -3: unlimited, as the server writes it
        }();
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"),
            QJsonObject{{QStringLiteral("id"), user}, {QStringLiteral("display-name"), displayName},
                {QStringLiteral("email"), QString()},
                {QStringLiteral("quota"), QJsonObject{{QStringLiteral("free"), -3}, {QStringLiteral("used"), double(used)},
                                              {QStringLiteral("total"), double(total)}, {QStringLiteral("relative"), 0},
                                              {QStringLiteral("quota"), double(quota)}}}});
    }
    // From here the first handler to return a response ends the search, and nullopt passes the
    // request on. A new handler must return nullopt for endpoints it does not own, or those after
    // it are never asked.
    if (auto response = handleAccountOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleE2eOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleServiceOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleNotificationOcs(state, request, user, version, endpoint))
        return *response;
    // This handler gets neither the endpoint nor the version, so it has only the request to decide
    // by.
    if (auto response = handleParloOcs(state, request))
        return *response;
    if (auto response = handleActivityOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleEditLocallyOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleSearchOcs(state, request, version, endpoint))
        return *response;
    if (auto response = handleShareOcs(state, request, user, version, endpoint))
        return *response;
    if (auto response = handleDirectEditingOcs(state, request, user, version, endpoint))
        return *response;
    // v1 reports failures in the body only; v2 also in the HTTP status.
    return ocsResponse(request, version, version == 1 ? 200 : 404, 998, QStringLiteral("Invalid query, please check the syntax."), QJsonArray());
}

HttpResponse handleControl(ServerState &state, const HttpRequest &request)
{
    // Drops as many characters as the prefix has without comparing them, so only paths below
    // /__control/ may be sent here. "/__control/log" leaves "log".
    const QString what = request.path.mid(QStringLiteral("/__control/").size());
    const QByteArray &m = request.method;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    const QJsonObject args = document.object();
    const bool needsJson = m == "POST" || m == "PUT";
    // An empty body fails and {} passes. For GET and DELETE the body is not checked, so args may
    // be empty there.
    if (needsJson && (document.isNull() || !document.isObject()))
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("A JSON object is expected"));
    // Read early for the item controls at the end. Many controls have no path, so it may be empty
    // here and is checked only before it is needed.
    const QString itemPath = args.value(QStringLiteral("path")).toString();
    // Turns the result of a storage setter into an answer: 204 if the item was found, else 404
    // with its path.
    auto itemResult = [&](bool ok) {
        return ok ? noContentResponse() : errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No item %1").arg(itemPath));
    };

    if (what == QLatin1String("log") && m == "GET") {
        QJsonArray entries;
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const LoggedRequest &entry : std::as_const(state.log)) {
            // The body goes out as base64 because JSON strings cannot carry arbitrary bytes.
            entries.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(entry.method)},
                {QStringLiteral("target"), QString::fromUtf8(entry.target)}, {QStringLiteral("headers"), headersToJson(entry.headers)},
                {QStringLiteral("body"), QString::fromLatin1(entry.body.toBase64())},
                {QStringLiteral("bodySize"), entry.bodySize}, {QStringLiteral("tls"), entry.tls}});
        }
        return jsonResponse(200, QJsonObject{{QStringLiteral("requests"), entries}});
    }
    if (what == QLatin1String("quota") && m == "PUT") {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The pair holds the total first and the used space second, the order in which
        // "cloud/user" reads it. A second call for the same user replaces the first, and a missing
        // number counts as 0.
        state.reportedQuota.insert(args.value(QStringLiteral("user")).toString(),
            {qint64(args.value(QStringLiteral("total")).toDouble()), qint64(args.value(QStringLiteral("used")).toDouble())});
        return noContentResponse();
    }
    if (what == QLatin1String("log") && m == "DELETE") {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.log.clear();
        return noContentResponse();
    }
    if (what == QLatin1String("script") && m == "POST") {
        ScriptedReply rule;
        rule.method = args.value(QStringLiteral("method")).toString().toLatin1();
        rule.path = args.value(QStringLiteral("path")).toString();
        // A rule without "count" gets 1.
        rule.count = args.value(QStringLiteral("count")).toInt(1);
        rule.status = args.value(QStringLiteral("status")).toInt(0);
        rule.headers = headersFromJson(args.value(QStringLiteral("headers")));
        rule.body = args.value(QStringLiteral("body")).toString().toUtf8();
        rule.delayMs = args.value(QStringLiteral("delayMs")).toInt(0);
        // Here and for the other byte positions and lengths the default is -1, so that a missing
        // key can be told from a given 0.
        rule.cutAfterBodyBytes = qint64(args.value(QStringLiteral("cutAfterBodyBytes")).toDouble(-1));
        rule.cutRequestAfterBytes = qint64(args.value(QStringLiteral("cutRequestAfterBytes")).toDouble(-1));
        rule.malformed = args.value(QStringLiteral("malformed")).toBool();
        rule.chunked = args.value(QStringLiteral("chunked")).toBool();
        rule.contentRangeStart = qint64(args.value(QStringLiteral("contentRangeStart")).toDouble(-1));
        rule.contentLengthHeader = qint64(args.value(QStringLiteral("contentLengthHeader")).toDouble(-1));
        rule.changeEtag = args.value(QStringLiteral("changeEtag")).toBool();
        for (const QJsonValue &name : args.value(QStringLiteral("removeHeaders")).toArray())
            rule.removeHeaders.append(name.toString().toLatin1());
        // Assigned only when the key is present, so an empty text is still taken as a replacement
        // while a missing key leaves the field alone.
        if (args.contains(QStringLiteral("replaceBody")))
            rule.replaceBody = args.value(QStringLiteral("replaceBody")).toString().toUtf8();
        // Checked before the mutex is taken and the rule stored, so a refused rule leaves the list
        // as it was.
        if (rule.path.isEmpty())
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("A path is required"));
        std::lock_guard<std::mutex> lock(state.mutex);
        state.rules.append(rule);
        return noContentResponse();
    }
    if (what == QLatin1String("script") && m == "DELETE") {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.rules.clear();
        return noContentResponse();
    }
    if (what == QLatin1String("redirect") && m == "POST") {
        QList<int> codes;
        for (const QJsonValue &code : args.value(QStringLiteral("codes")).toArray())
            codes.append(code.toInt());
        const QUrl target(args.value(QStringLiteral("target")).toString());
        // A missing target makes an empty QUrl, which is not valid, so it is refused here along
        // with malformed ones. An entry in "codes" that is not a number is passed on as 0.
        if (codes.isEmpty() || !target.isValid())
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("codes and target are required"));
        state.addRedirectChain(args.value(QStringLiteral("method")).toString().toLatin1(),
            args.value(QStringLiteral("path")).toString(), codes, target);
        return noContentResponse();
    }
    if ((what == QLatin1String("capabilities") || what == QLatin1String("status")) && (m == "PUT" || m == "GET")) {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The reference lets one branch read and replace either object; it points into the state,
        // so the mutex is held until the return.
        QJsonObject &target = what == QLatin1String("status") ? state.status : state.capabilities;
        if (m == "GET")
            return jsonResponse(200, target);
        // The object is replaced, not merged. After a PUT of {"maintenance":true} to the status
        // control, status.php reports that key and no other.
        target = args;
        return noContentResponse();
    }
    if (what == QLatin1String("ca") && m == "GET") {
        HttpResponse response;
        response.setHeader("Content-Type", "application/x-pem-file");
        std::lock_guard<std::mutex> lock(state.mutex);
        response.body = state.caPem;
        return response;
    }

    // These handlers come before the path check below because their arguments differ and need not
    // include an item path. They get the request and the control's name, not the parsed args, so
    // each reads what it needs from the body. As above, the first response ends the search.
    if (auto response = handleAccountControl(state, request, what))
        return *response;
    if (auto response = handleTransferControl(state, request, what))
        return *response;
    if (auto response = handleBulkControl(state, request, what))
        return *response;
    if (auto response = handleServiceControl(state, request, what))
        return *response;
    if (auto response = handleActivityControl(state, request, what))
        return *response;
    if (auto response = handleTagControl(state, request, what))
        return *response;
    if (auto response = handleE2eControl(state, request, what))
        return *response;
    if (auto response = handleLoginFlowControl(state, request, what))
        return *response;
    if (auto response = handleParloControl(state, request, what))
        return *response;
    if (auto response = handleShareControl(state, request, what))
        return *response;
    if (auto response = handleEditLocallyControl(state, request, what))
        return *response;
    if (auto response = handleDirectEditingControl(state, request, what))
        return *response;
    if (auto response = handleUpdateControl(state, request, what))
        return *response;

    // The controls that follow change one item and need a valid path; only the fingerprint belongs
    // to the whole storage. An unknown name with an invalid path therefore gets 400 here and not
    // the 404 at the end.
    if (what != QLatin1String("fingerprint") && !Storage::isValidPath(itemPath))
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid item path"));
    if (what == QLatin1String("fingerprint") && m == "POST") {
        // A missing "value" sets an empty fingerprint.
        state.storage.setDataFingerprint(args.value(QStringLiteral("value")).toString().toUtf8());
        return noContentResponse();
    }
    // The text is handed over as given; no quotes are added around the ETag.
    if (what == QLatin1String("etag") && m == "POST")
        return itemResult(state.storage.setEtag(itemPath, args.value(QStringLiteral("etag")).toString().toUtf8()));
    if (what == QLatin1String("permissions") && m == "POST")
        return itemResult(state.storage.setPermissions(itemPath, args.value(QStringLiteral("letters")).toString().toUtf8()));
    if (what == QLatin1String("share-types") && m == "POST") {
        QByteArrayList types;
        // The numbers are joined with commas, so [0,3] is handed over as "0,3" and an empty list
        // as an empty text.
        for (const QJsonValue &type : args.value(QStringLiteral("types")).toArray())
            types.append(QByteArray::number(type.toInt()));
        return itemResult(state.storage.setShareTypes(itemPath, types.join(',')));
    }
    // Without a "value" the flag reads as false, so the mark is taken away.
    if (what == QLatin1String("mount-root") && m == "POST")
        return itemResult(state.storage.setMountRoot(itemPath, args.value(QStringLiteral("value")).toBool()));
    // Also reached by a known name with a method it does not support, which is why the message
    // gives both.
    return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No control %1 %2").arg(QString::fromLatin1(m), what));
}

} // namespace TWC
