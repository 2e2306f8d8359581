/*
 * Builds the WebDAV and plain HTTP requests of the sync client as jobs and turns their replies
 * into signals. A job's start() or startRequest() assembles headers and an XML body, hands them to
 * sendRequest() and then runs the base class start(); finished() later reads the status and body
 * and emits the outcome. Folder listings are parsed while they arrive, by a push parser whose
 * state lasts for one reply, whereas the other XML replies are read as a whole at the end.
 * Properties count only when their propstat reports status 200.
 */
#include "networkjobs.h"

#include "accessmanager.h"
#include "account.h"
#include "davnamespaces.h"
#include "xmlpushparser.h"

#include <QBuffer>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <algorithm>

namespace TWC {

// The second argument is the lowest level that is on by default, so debug output of these
// categories stays off until a logging rule enables it.
Q_LOGGING_CATEGORY(lcLsColJob, "quillmere.sync.networkjob.lscol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropfindJob, "quillmere.sync.networkjob.propfind", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProppatchJob, "quillmere.sync.networkjob.proppatch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMkColJob, "quillmere.sync.networkjob.mkcol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEtagJob, "quillmere.sync.networkjob.etag", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleFileJob, "quillmere.sync.networkjob.simplefilejob", QtInfoMsg)

namespace {
    const QLatin1String davNamespace("DAV:");

    // Gives 0 when the reply carries no HTTP status, for example after a failed connection,
    // because an invalid QVariant converts to 0. The comparisons with 207 then fail as they do for
    // a real error status.
    int httpStatus(QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Only a 302 yields a target; other statuses add an empty value to the log line. User name and
    // password are cut from the URL so that they do not reach the log.
    QByteArray locationForLog(QNetworkReply *reply, int status)
    {
        return status == 302 ? reply->header(QNetworkRequest::LocationHeader).toUrl().toEncoded(QUrl::RemoveUserInfo) : QByteArray();
    }

    // Namespace part and local name of a property name ("uri:local" or a bare "DAV:" name).
    void splitPropertyName(const QByteArray &prop, QByteArray *ns, QByteArray *name)
    {
        // The split is at the last colon because a namespace may contain colons itself:
        // "DAV::getetag" becomes the namespace "DAV:" and the name "getetag", and "a:b:size"
        // becomes "a:b" and "size".
        const int colIdx = prop.lastIndexOf(':');
        if (colIdx < 0) {
            // clear() leaves a null array, which is what the callers' isNull() test takes as the
            // sign of a bare name in the "DAV:" namespace.
            ns->clear();
            *name = prop;
        } else {
            *ns = prop.left(colIdx);
            *name = prop.mid(colIdx + 1);
        }
    }

    // The parent owns the buffer. The jobs pass themselves, so the body lives as long as the job
    // that sends it and needs no separate cleanup.
    QBuffer *bodyBuffer(const QByteArray &body, QObject *parent)
    {
        auto buf = new QBuffer(parent);
        // The data has to be set before open(), since QBuffer refuses setData() on an open buffer.
        buf->setData(body);
        buf->open(QIODevice::ReadOnly);
        return buf;
    }

    /** The listed folder itself, or a path that continues it after a "/". */
    bool isInsideListedFolder(const QString &path, const QString &expectedPath)
    {
        if (!path.startsWith(expectedPath))
            return false;
        // Equal length means the folder itself. An expected path that ends in a slash has already
        // matched the separator, so looking for another one would reject its children. Past this
        // line the path is longer than the expected one, which keeps the index below in range.
        if (path.size() == expectedPath.size() || expectedPath.endsWith(QLatin1Char('/')))
            return true;
        // A shared prefix is not enough: with "/dav/a" expected, "/dav/ab" passes startsWith(),
        // but its character at index 6 is "b", so it is a sibling and is refused, while "/dav/a/b"
        // has the slash there.
        return path.at(expectedPath.size()) == QLatin1Char('/');
    }
}

// Decodes an href and resolves its dot segments and doubled slashes, so that it can be compared as
// text with the path of the request. "/dav/x/../y/" gives the parts dav, x, .., y; the ".." drops
// x and the result is "/dav/y/".
QString normalisedHrefPath(const QString &href)
{
    // Decoding comes first so that dots written as %2e take part in the resolution below:
    // "/a/%2e%2e/b" ends up as "/b".
    const QString decoded = QUrl::fromPercentEncoding(href.toUtf8());
    // The test may match more than needed. A name such as "/.hidden" takes the long way too and
    // comes out unchanged, because only parts that are exactly "." or ".." are special there.
    if (!decoded.contains(QLatin1String("/.")) && !decoded.contains(QLatin1String("//")) && decoded != QLatin1String(".")
        && decoded != QLatin1String(".."))
        return decoded; // nothing to resolve: the common case
    const bool leading = decoded.startsWith(QLatin1Char('/'));
    // A path that ends in a dot segment names a folder, so it counts as ending in a slash:
    // "/a/b/.." becomes "/a/".
    const bool trailing = decoded.endsWith(QLatin1Char('/')) || decoded.endsWith(QLatin1String("/."))
        || decoded.endsWith(QLatin1String("/.."));
    QStringList out;
    const auto parts = QStringView(decoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringView part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A ".." with nothing left to remove is dropped, so a path cannot climb above its
            // start: "/../a" becomes "/a".
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out.append(part.toString());
    }
    QString result = (leading ? QStringLiteral("/") : QString()) + out.join(QLatin1Char('/'));
    // With no parts left, the leading slash alone is the result. Adding the trailing one as well
    // would turn "/a/.." into "//".
    if (trailing && !out.isEmpty())
        result += QLatin1Char('/');
    return result;
}

// Replaces the five characters that XML predefines entities for, which makes the result usable
// both as element text and inside a quoted attribute. It works byte by byte, and UTF-8 passes
// through intact because the bytes of its multi-byte characters are all above the ASCII range.
QByteArray xmlEscaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// ----- LsColProperties -----

void LsColProperties::insert(const QString &name, QString value)
{
    // Finds the first entry whose name is not less than the new one. Inserting there keeps the
    // list sorted by name, and a name that is already present can only be at this position, so its
    // value is replaced and names stay unique.
    auto at = std::lower_bound(
        _properties.begin(), _properties.end(), name, [](const Property &p, const QString &n) { return p.name < n; });
    if (at != _properties.end() && at->name == name)
        at->value = std::move(value);
    else
        _properties.insert(at, Property { name, std::move(value) });
}

LsColProperties::const_iterator LsColProperties::constFind(QLatin1String name) const
{
    // The iterator returned points at the stored element itself, so a later insert() or clear()
    // can leave it dangling.
    for (const Property &p : _properties) {
        if (p.name == name)
            return const_iterator(&p);
    }
    return constEnd();
}

LsColProperties::const_iterator LsColProperties::constFind(QStringView name) const
{
    for (const Property &p : _properties) {
        if (p.name == name)
            return const_iterator(&p);
    }
    return constEnd();
}

// A missing property gives a null string instead of an error. Use constFind() where absence has to
// be told apart from an empty value.
QString LsColProperties::value(QLatin1String name) const
{
    const auto it = constFind(name);
    return it == constEnd() ? QString() : it.value();
}

QMap<QString, QString> LsColProperties::toMap() const
{
    QMap<QString, QString> map;
    // The end is the right hint for each insertion because insert() keeps the entries in ascending
    // order of name. With another order the map would still be correct, but each hint would be
    // wrong and cost a search.
    for (const Property &p : _properties)
        map.insert(map.cend(), p.name, p.value);
    return map;
}

// ----- LsColXMLParser -----

struct LsColXMLParser::State : XmlPushParser::Handler
{
    // What the text of the current element goes into.
    enum class Capture { None, Href, Status, Property };

    State()
        : reader(this, true)
    {
    }

    bool startElement(QByteArrayView ns, QByteArrayView name, const XmlPushParser::Attributes &) override;
    bool endElement(QByteArrayView ns, QByteArrayView name) override;
    bool characters(QByteArrayView text) override;
    bool completeCapture();
    bool tooLong();

    LsColXMLParser *parser = nullptr;
    XmlPushParser reader;
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    // Path of the response being read, with the trailing slash the server sent. It is empty
    // between responses and until the href element has ended.
    QString currentHref;
    // The properties of the current propstat; they become the entry's only when its status is 200.
    LsColProperties currentTmpProperties;
    // What the current response is reported with. It is filled when a propstat of status 200 ends
    // and emptied at the end of the response.
    LsColProperties currentHttp200Properties;
    bool mapWanted = false;
    // Property names seen so far, so that each entry shares them instead of copying.
    std::vector<std::pair<QByteArray, QString>> knownNames;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    QStringList folders;

    Capture capture = Capture::None;
    QByteArray captureText; // UTF-8, made text once the element ends
    QString propertyName;
    // Number of elements open inside the property being captured; at 0 the next end tag closes the
    // property itself.
    int propertyLevel = 0;
};

LsColXMLParser::LsColXMLParser() = default;
LsColXMLParser::~LsColXMLParser() = default;

// Reads a document that is already complete by running begin(), feed() and end() in the order they
// need. Failure is told by the return value, and entries read before the faulty place have been
// emitted by then.
bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    begin(folderInfos, expectedPath);
    if (!feed(xml))
        return false;
    if (!end()) {
        qCWarning(lcLsColJob) << xml;
        return false;
    }
    return true;
}

// Starts a new document and drops all state of an earlier one. The folderInfos pointer is kept,
// not owned, and may be null; otherwise it has to outlive the parsing.
void LsColXMLParser::begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _state = std::make_unique<State>();
    _state->parser = this;
    _state->folderInfos = folderInfos;
    _state->expectedPath = expectedPath;
    // Sampled once here, so a receiver of directoryListingIterated has to be connected before
    // begin(); one connected later gets nothing from this document.
    _state->mapWanted = isSignalConnected(QMetaMethod::fromSignal(&LsColXMLParser::directoryListingIterated));
}

bool LsColXMLParser::feed(const QByteArray &data)
{
    TWC_ASSERT_RETURN(_state, false);
    // A failure lasts until the next begin(). Data that still arrives after it is refused without
    // logging the same error again.
    if (_state->reader.failed())
        return false;
    if (!_state->reader.feed(data)) {
        qCWarning(lcLsColJob) << "ERROR" << _state->reader.errorString();
        return false;
    }
    return true;
}

bool LsColXMLParser::State::tooLong()
{
    // The limit is in UTF-8 bytes, not characters, and a text of exactly MaxPropertyLength still
    // passes. It is checked at each addition, for hrefs and status lines as well, so the buffer
    // cannot grow without end while an element stays open.
    if (captureText.size() <= MaxPropertyLength)
        return false;
    qCWarning(lcLsColJob) << "Property" << propertyName << "of" << currentHref << "is too long";
    reader.fail(QStringLiteral("Property too long"));
    return true;
}

bool LsColXMLParser::State::characters(QByteArrayView text)
{
    if (capture == Capture::None)
        return true;
    // The text of one element can come in several pieces, so it is collected here and interpreted
    // only once the element ends.
    captureText += text;
    return !tooLong();
}

bool LsColXMLParser::State::startElement(QByteArrayView ns, QByteArrayView name, const XmlPushParser::Attributes &)
{
    // While a capture is running, element names have no structural meaning. An href or status must
    // be plain text, so markup inside one fails the document; a property may hold elements.
    if (capture != Capture::None) {
        if (capture != Capture::Property) {
            reader.fail(QStringLiteral("Expected character data."));
            return false;
        }
        // Nested markup of a property is kept as bare tags.
        ++propertyLevel;
        // Only the local name is written, without prefix or attributes. A collection element
        // inside resourcetype raises the level to 1 and leaves its bare start tag in the text,
        // where completeCapture() looks for the word "collection".
        captureText += '<';
        captureText += name;
        captureText += '>';
        return !tooLong();
    }

    if (ns == "DAV:") {
        if (name == "href") {
            capture = Capture::Href;
            return true;
        } else if (name == "response") {
            return true;
        } else if (name == "propstat") {
            insidePropstat = true;
            return true;
        } else if (name == "status" && insidePropstat) {
            // A status directly under a response, outside any propstat, is not captured and so
            // does not decide about properties.
            capture = Capture::Status;
            return true;
        } else if (name == "prop") {
            insideProp = true;
            return true;
        } else if (name == "multistatus") {
            insideMultiStatus = true;
            return true;
        }
    }
    // Properties of the "DAV:" namespace, such as getetag, match none of the names above and
    // arrive here together with those of other namespaces. They are stored under the local name
    // alone.
    if (insidePropstat && insideProp) {
        capture = Capture::Property;
        const auto known
            = std::find_if(knownNames.cbegin(), knownNames.cend(), [name](const auto &k) { return k.first == name; });
        if (known != knownNames.cend()) {
            propertyName = known->second;
        } else {
            propertyName = QString::fromUtf8(name);
            // Past 64 names a property is still read as usual; its name just gets a string of its
            // own. The cap bounds both the memory and the linear search above.
            if (knownNames.size() < 64) // a listing names a few dozen properties at most
                knownNames.emplace_back(name.toByteArray(), propertyName);
        }
        propertyLevel = 0;
    }
    return true;
}

bool LsColXMLParser::State::endElement(QByteArrayView ns, QByteArrayView name)
{
    if (capture != Capture::None) {
        // An end tag at a level above 0 belongs to nested markup and is copied into the text. At
        // level 0 it closes the captured element, and the capture is evaluated.
        if (capture == Capture::Property && propertyLevel > 0) {
            --propertyLevel;
            captureText += "</";
            captureText += name;
            captureText += '>';
            return !tooLong();
        }
        return completeCapture();
    }
    if (ns != "DAV:")
        return true;
    if (name == "response") {
        // Entries are reported without the trailing slash, so "/dav/a/" goes out as "/dav/a". The
        // folder list and the keys of folderInfos were written earlier in the response and keep
        // the slash.
        if (currentHref.endsWith(QLatin1Char('/')))
            currentHref.chop(1);
        // A response that named no entry of the folder is skipped.
        if (!currentHref.isEmpty()) {
            // Building the map copies the properties, which is worth doing only when somebody
            // receives it.
            if (mapWanted)
                Q_EMIT parser->directoryListingIterated(currentHref, currentHttp200Properties.toMap());
            Q_EMIT parser->directoryListingEntry(currentHref, currentHttp200Properties);
        }
        // Both have to be emptied here, or a following response would start with the path and
        // properties of this one.
        currentHref.clear();
        currentHttp200Properties.clear();
    } else if (name == "propstat") {
        insidePropstat = false;
        // The properties come before their status in a propstat, so the decision is made here, at
        // its end. Those of a 404 propstat are dropped, which makes them missing for the receiver
        // and not empty.
        if (currentPropsHaveHttp200)
            currentHttp200Properties = std::exchange(currentTmpProperties, {});
        currentTmpProperties.clear();
        currentPropsHaveHttp200 = false;
    } else if (name == "prop") {
        insideProp = false;
    }
    return true;
}

bool LsColXMLParser::State::completeCapture()
{
    // The capture is ended before anything else, so the next element is read as structure again
    // whichever branch returns.
    const Capture done = capture;
    capture = Capture::None;
    // The capture buffer keeps its memory for the next element's text.
    const auto emptyCapture = qScopeGuard([this] { captureText.resize(0); });
    const QByteArray &bytes = captureText;

    if (done == Capture::Href) {
        const QString hrefPath = normalisedHrefPath(QString::fromUtf8(bytes));
        // One href outside the requested folder fails the whole listing; the entry is not just
        // skipped. Receivers can therefore rely on each reported path lying in the folder they
        // asked for.
        if (!isInsideListedFolder(hrefPath, expectedPath)) {
            qCWarning(lcLsColJob) << "Invalid href" << hrefPath << "expected starting with" << expectedPath;
            reader.fail(QStringLiteral("Invalid href"));
            return false;
        }
        currentHref = hrefPath;
        return true;
    }
    if (done == Capture::Status) {
        // Only the beginning is compared, so the reason phrase after the code may be anything or
        // absent.
        currentPropsHaveHttp200 = bytes.startsWith("HTTP/1.1 200");
        return true;
    }

    QString text = QString::fromUtf8(bytes);
    // Folder data is filed under the path, so it is recorded only if the href came before the
    // propstat. The property itself is stored below in either case.
    if (!currentHref.isEmpty()) {
        if (propertyName == QLatin1String("resourcetype") && text.contains(QLatin1String("collection"))) {
            folders.append(currentHref);
        } else if (propertyName == QLatin1String("size")) {
            bool ok = false;
            // A size that is not a number leaves folderInfos as it was, while its text still goes
            // into the properties.
            const qint64 s = text.toLongLong(&ok);
            if (ok && folderInfos)
                (*folderInfos)[currentHref].size = s;
        } else if (propertyName == QLatin1String("fileid")) {
            if (folderInfos)
                (*folderInfos)[currentHref].fileId = bytes;
        }
    }
    currentTmpProperties.insert(propertyName, std::move(text));
    return true;
}

// Closes the document. The folder list and finishedWithoutError are emitted only here, once the
// XML has proved complete, although the single entries went out during feed(). A receiver that
// must not act on half a listing has to wait for this.
bool LsColXMLParser::end()
{
    TWC_ASSERT_RETURN(_state, false);
    State &st = *_state;
    if (st.reader.failed())
        return false;
    if (!st.reader.finish()) {
        qCWarning(lcLsColJob) << "ERROR" << st.reader.errorString();
        return false;
    }
    // Well-formed XML is not enough: a page without a multistatus element would otherwise pass for
    // an empty folder.
    if (!st.insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?";
        return false;
    }
    Q_EMIT directoryListingSubfolders(st.folders);
    Q_EMIT finishedWithoutError();
    return true;
}

// ----- LsColJob -----

LsColJob::LsColJob(AccountPtr account, const QString &path)
    : AbstractNetworkJob(account, path)
{
}

// A valid URL given here takes the place of the one that start() would build from the path, which
// stays empty.
LsColJob::LsColJob(AccountPtr account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
}

void LsColJob::setProperties(QList<QByteArray> properties)
{
    _properties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

void LsColJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QByteArray propStr;
    for (const QByteArray &prop : std::as_const(_properties)) {
        QByteArray ns;
        QByteArray name;
        splitPropertyName(prop, &ns, &name);
        // Three spellings are produced: a bare name gets the prefix d, a name of our own namespace
        // gets the prefix declared on the root element, and any other carries its namespace in an
        // xmlns attribute, where it has to be escaped.
        if (ns.isNull()) {
            propStr += "    <d:" + name + " />\n";
        } else if (ns == TW_DAV_NAMESPACE) {
            propStr += "    <" TW_DAV_PREFIX ":" + name + " />\n";
        } else {
            propStr += "    <" + name + " xmlns=\"" + xmlEscaped(ns) + "\" />\n";
        }
    }

    QNetworkRequest req;
    // Depth 1 asks for the folder itself and its direct children, so the listing also contains an
    // entry for the folder.
    req.setRawHeader("Depth", "1");
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\" xmlns:" TW_DAV_PREFIX "=\"" TW_DAV_NAMESPACE "\">\n"
                           "  <d:prop>\n"
        + propStr + "  </d:prop>\n"
                    "</d:propfind>\n";
    QBuffer *buf = bodyBuffer(xml, this);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A resent, redirected or retried request starts a new document.
    _parser.reset();
    _acceptanceChecked = false;
    // Each new reply needs its own connection. Through it the body is parsed piece by piece as it
    // arrives, and finished() handles only the rest.
    connect(reply, &QNetworkReply::readyRead, this, &LsColJob::readArrivedData);
}

// Decides once per reply, from its headers, whether the body is a listing. Afterwards the
// existence of the parser is the remembered answer, so both readArrivedData() and finished() can
// ask at no cost.
bool LsColJob::startParsingIfAccepted()
{
    if (_acceptanceChecked)
        return bool(_parser);
    _acceptanceChecked = true;

    // The charset is matched in its quoted and unquoted form. Using contains() lets further
    // parameters follow, but a content type without the charset is refused.
    const QString contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool xmlContent = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    if (httpStatus(reply()) != 207 || !xmlContent)
        return false;

    _parser = std::make_unique<LsColXMLParser>();
    connect(_parser.get(), &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
    // Connected only if somebody listens to this job's own signal. An unconditional connection
    // would make the parser believe the map is wanted and build it for each entry. It also has to
    // precede begin(), which takes that decision.
    if (isSignalConnected(QMetaMethod::fromSignal(&LsColJob::directoryListingIterated)))
        connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
    connect(_parser.get(), &LsColXMLParser::directoryListingEntry, this, &LsColJob::directoryListingEntry);
    connect(_parser.get(), &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
    connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
    // The request path is fully decoded because the hrefs are compared with it after decoding. It
    // is taken from the reply's own request, so it belongs to the URL that was in fact answered.
    _parser->begin(&_folderInfos, reply()->request().url().path(QUrl::FullyDecoded));
    return true;
}

void LsColJob::readArrivedData()
{
    // Bodies of other replies (errors, redirects) are left for the error handling.
    if (!reply() || !startParsingIfAccepted())
        return;
    const QByteArray data = reply()->readAll();
    _bytesReceived += data.size();
    // The result can be ignored here: the parser remembers a failure, and the feed() in finished()
    // then returns false and leads to finishedWithError.
    _parser->feed(data);
}

bool LsColJob::bodyCutShort() const
{
    if (!reply())
        return false;
    bool ok = false;
    const qint64 announced = reply()->rawHeader("Content-Length").toLongLong(&ok);
    return ok && _bytesReceived < announced;
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                       << replyStatusString();

    // The acceptance check is repeated because a reply may finish without readArrivedData() having
    // run. A network error counts as failure even if the data received so far was a listing.
    if (startParsingIfAccepted() && reply()->error() == QNetworkReply::NoError) {
        const QByteArray data = reply()->readAll();
        _bytesReceived += data.size();
        const bool complete = _parser->feed(data) && _parser->end();
        if (!complete)
            Q_EMIT finishedWithError(reply());
    } else {
        Q_EMIT finishedWithError(reply());
    }

    // The job arranges its own deletion and returns false, unlike the other jobs here, which
    // return true. Deletion is deferred, so receivers of the signals above can still use the job
    // and its reply.
    deleteLater();
    return false;
}

// ----- PropfindJob -----

PropfindJob::PropfindJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(QList<QByteArray> properties)
{
    _properties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest req;
    req.setPriority(QNetworkRequest::HighPriority);
    // Depth 0 limits the answer to the item itself, without the children of a folder.
    req.setRawHeader("Depth", "0");

    QByteArray propStr;
    for (const QByteArray &prop : std::as_const(_properties)) {
        QByteArray ns;
        QByteArray name;
        splitPropertyName(prop, &ns, &name);
        if (ns.isNull())
            propStr += "    <d:" + name + " />\n";
        else
            propStr += "    <" + name + " xmlns=\"" + xmlEscaped(ns) + "\" />\n";
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\">\n"
                           "  <d:prop>\n"
        + propStr + "  </d:prop>\n"
                    "</d:propfind>\n";

    QBuffer *buf = bodyBuffer(xml, this);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                          << "FINISHED WITH STATUS" << replyStatusString();

    const int http_result_code = httpStatus(reply());
    if (http_result_code == 207) {
        // A 207 whose body is not valid XML is reported as an error, whereas a valid one without
        // usable properties gives a result with an empty map.
        if (const std::optional<QVariantMap> values = parseReply(reply()->readAll()))
            Q_EMIT result(*values);
        else
            Q_EMIT finishedWithError(reply());
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << http_result_code
                                 << locationForLog(reply(), http_result_code);
        Q_EMIT finishedWithError(reply());
    }
    return true;
}

std::optional<QVariantMap> PropfindJob::parseReply(const QByteArray &xml)
{
    // One pass over the token stream: the server decides how deep the reply is
    // nested, so nothing here recurses and the nesting has a limit.
    struct Reader : XmlPushParser::Handler
    {
        enum class Role { Status, Property, Tag, SystemTag };
        struct Open // an element whose text is being gathered
        {
            Role role;
            int depth;
            QString name;
            QByteArray text;
            QVariantMap attributes;
        };

        XmlPushParser parser{ this };
        QVariantMap items;
        QStringList tags;
        QList<QVariant> systemTags;
        bool wantTags = false;
        bool wantSystemTags = false;

        // Sorted by depth with the innermost element last, since elements are added when they
        // start. endElement() relies on this and looks only at the end of the list.
        QList<Open> open;
        int depth = 0; // of the open elements
        // Depth of the propstat being read, or -1 outside of one; propDepth works the same way.
        int propstatDepth = -1;
        int propDepth = -1;
        bool statusSeen = false;
        bool status200 = false;
        QList<std::pair<QString, QString>> pending; // the properties of the current propstat

        bool startElement(
            QByteArrayView, QByteArrayView localName, const XmlPushParser::Attributes &attributes) override
        {
            if (depth >= MaxElementDepth) {
                parser.fail(QStringLiteral("elements nested deeper than %1").arg(MaxElementDepth));
                return false;
            }
            // Depths count from 0. In a usual reply multistatus is at 0, response at 1, propstat
            // at 2, prop and status at 3 and each property at 4, which is propDepth + 1.
            const int at = depth++;
            const bool inPropstat = propstatDepth >= 0 && at == propstatDepth + 1;
            if (propDepth >= 0) {
                // Inside a property value only the property itself and tags count.
                if (at == propDepth + 1) {
                    open.append({ Role::Property, at, QString::fromUtf8(localName), {}, {} });
                } else if (at == propDepth + 2 && !open.isEmpty() && open.last().role == Role::Property
                    && open.last().name == QLatin1String("resourcetype")) {
                    // The type is an element, not text; written as the listing parser writes it.
                    open.last().text += '<' + localName.toByteArray() + "></" + localName.toByteArray() + '>';
                }
            } else if (localName == "propstat") {
                propstatDepth = at;
                statusSeen = status200 = false;
                pending.clear();
            } else if (localName == "prop" && inPropstat) {
                propDepth = at;
            } else if (localName == "status" && inPropstat && !statusSeen) {
                open.append({ Role::Status, at, QString(), {}, {} });
            }
            // Tested apart from the chain above, since tags lie deeper, inside a property's value.
            // They are gathered wherever they occur, and the two want flags decide at the end
            // whether they are returned.
            if (localName == "tag") {
                open.append({ Role::Tag, at, QString(), {}, {} });
            } else if (localName == "system-tag") {
                Open systemTag{ Role::SystemTag, at, QString(), {}, {} };
                attributes.forEach([&systemTag](QByteArrayView name, QByteArrayView value) {
                    systemTag.attributes.insert(QString::fromUtf8(name), QString::fromUtf8(value));
                });
                open.append(systemTag);
            }
            return true;
        }

        bool characters(QByteArrayView text) override
        {
            // Text goes to all open elements, so a property also gets the text of the elements
            // nested in it.
            for (Open &o : open)
                o.text += text;
            return true;
        }

        bool endElement(QByteArrayView, QByteArrayView) override
        {
            const int at = --depth;
            // A loop, because one element can have two entries: a property itself named "tag" is
            // opened both as Property and as Tag at the same depth.
            while (!open.isEmpty() && open.last().depth == at) {
                Open o = open.takeLast();
                switch (o.role) {
                case Role::Status:
                    statusSeen = true;
                    status200 = o.text.startsWith("HTTP/1.1 200");
                    break;
                case Role::Property:
                    // Held back until the propstat ends, since the status that decides about it
                    // usually follows the properties.
                    pending.append({ o.name, QString::fromUtf8(o.text) });
                    break;
                case Role::Tag:
                    tags.append(QString::fromUtf8(o.text));
                    break;
                case Role::SystemTag:
                    // The text joins the attributes under the key "tag" and replaces an attribute
                    // of that name.
                    o.attributes.insert(QStringLiteral("tag"), QString::fromUtf8(o.text));
                    systemTags.append(o.attributes);
                    break;
                }
            }
            if (at == propDepth) {
                propDepth = -1;
            } else if (at == propstatDepth) {
                // A property the server does not know comes in a non-200 propstat: it is missing, not empty.
                if (status200) {
                    for (const auto &[name, text] : std::as_const(pending)) {
                        // The plain text of these two would be their tag names run together, so
                        // only their presence is noted and the gathered lists are returned in its
                        // place.
                        if (name == QLatin1String("tags"))
                            wantTags = true;
                        else if (name == QLatin1String("system-tags"))
                            wantSystemTags = true;
                        else
                            items.insert(name, text);
                    }
                }
                pending.clear();
                propstatDepth = -1;
            }
            return true;
        }
    } reader;

    if (!reader.parser.feed(xml, true)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << reader.parser.errorString();
        return std::nullopt;
    }
    // A known property without any tags yields an empty list, while one the server did not report
    // with status 200 leaves the key out.
    if (reader.wantTags)
        reader.items.insert(QStringLiteral("tags"), reader.tags);
    if (reader.wantSystemTags)
        reader.items.insert(QStringLiteral("system-tags"), reader.systemTags);
    return reader.items;
}

// ----- ProppatchJob -----

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(QMap<QByteArray, QByteArray> properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

void ProppatchJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";

    QByteArray propStr;
    for (auto it = _properties.cbegin(); it != _properties.cend(); ++it) {
        QByteArray ns;
        QByteArray name;
        splitPropertyName(it.key(), &ns, &name);
        propStr += "    <" + name;
        // A bare name is written without an xmlns attribute here, so it belongs to no namespace:
        // the root declares "DAV:" only for the prefix d. To set a "DAV:" property the key has to
        // spell the namespace out, as in "DAV::name".
        if (!ns.isEmpty())
            propStr += " xmlns=\"" + xmlEscaped(ns) + "\" ";
        propStr += ">" + xmlEscaped(it.value()) + "</" + name + ">\n";
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
        + propStr + "  </d:prop></d:set>\n"
                    "</d:propertyupdate>\n";

    QBuffer *buf = bodyBuffer(xml, this);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                           << "FINISHED WITH STATUS" << replyStatusString();

    const int http_result_code = httpStatus(reply());
    if (http_result_code == 207) {
        Q_EMIT success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << http_result_code
                                  << locationForLog(reply(), http_result_code);
        Q_EMIT finishedWithError();
    }
    return true;
}

// ----- MkColJob -----

MkColJob::MkColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &additionalHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(additionalHeaders)
{
}

MkColJob::MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &additionalHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(additionalHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Content-Length", "0");
    // Set after Content-Length, so an extra header of the same name replaces the value above.
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it)
        req.setRawHeader(it.key(), it.value());

    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), req);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                       << replyStatusString();

    // Judged by the network error and not by a particular status code; Qt reports HTTP error
    // statuses such as 405 as network errors too.
    if (reply()->error() != QNetworkReply::NoError)
        Q_EMIT finishedWithError(reply());
    else
        Q_EMIT finishedWithoutError();
    return true;
}

// ----- RequestEtagJob -----

RequestEtagJob::RequestEtagJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Depth", "0");

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");
    QBuffer *buf = bodyBuffer(xml, this);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                      << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = httpStatus(reply());
    if (httpCode == 207) {
        const QByteArray etag = etagFromReply(reply());
        if (!etag.isEmpty()) {
            // The time comes from the server's reply, not from the local clock. If the text is not
            // in RFC 2822 form, the receiver gets an invalid QDateTime along with the etag.
            const QDateTime time = QDateTime::fromString(QString::fromUtf8(_responseTimestamp), Qt::RFC2822Date);
            Q_EMIT etagRetrieved(etag, time);
            Q_EMIT finishedWithResult(etag);
        } else {
            // A 207 without an etag is an error as well, so the code in this HttpError can be 207;
            // receivers must not take the code alone as a sign of success.
            Q_EMIT finishedWithResult(HttpError{httpCode, errorString()});
        }
    } else {
        Q_EMIT finishedWithResult(HttpError{httpCode, errorString()});
    }
    return true;
}

QByteArray RequestEtagJob::etagFromReply(QIODevice *body)
{
    // Only the first etag counts: the one of the item asked for.
    QXmlStreamReader reader(body);
    // Makes the prefix d resolve to "DAV:" even if the reply uses it without declaring it, which
    // would otherwise stop the reader with an error.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == davNamespace
            && reader.name() == QLatin1String("getetag")) {
            const QByteArray etagText = reader.readElementText().toUtf8();
            const QByteArray parsedTag = parseEtag(etagText.constData());
            // If parseEtag() returns nothing, the text is used as the server sent it. An etag that
            // is empty even so is passed over and the search goes on.
            const QByteArray etag = parsedTag.isEmpty() ? etagText : parsedTag;
            if (!etag.isEmpty())
                return etag;
        }
    }
    qCWarning(lcEtagJob) << "No etag in the reply" << reader.errorString();
    return QByteArray();
}

// ----- EntityExistsJob -----

EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    // Emitted whatever the status is: the receiver has to read from the reply whether the entity
    // exists.
    Q_EMIT exists(reply());
    return true;
}

// ----- SimpleFileJob -----

SimpleFileJob::SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    _verb = verb;
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << reply->errorString();
    // The base class version is named explicitly because DeleteJob::start() itself calls
    // startRequest(); a virtual call would lead back there and send the request again without end.
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                            << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

// ----- SimpleNetworkJob -----

SimpleNetworkJob::SimpleNetworkJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

// ----- DeleteJob -----

DeleteJob::DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

// The order of the headers decides between equal names, as setRawHeader() replaces an earlier
// value: an entry of _headers wins over the folder token, while the trashbin header is set last
// and wins over _headers.
void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty())
        req.setRawHeader("e2e-token", _folderToken);

    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());

    if (_skipTrashbin)
        req.setRawHeader("X-QM-Skip-Trashbin", "true");

    if (_url.isValid())
        startRequest("DELETE", _url, req);
    else
        startRequest("DELETE", req);
}

QByteArray DeleteJob::folderToken() const
{
    return _folderToken;
}

void DeleteJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

bool DeleteJob::skipTrashbin() const
{
    return _skipTrashbin;
}

void DeleteJob::setSkipTrashbin(bool skipTrashbin)
{
    _skipTrashbin = skipTrashbin;
}

} // namespace TWC
