// WebDAV below remote.php/dav/files/<user>/.

#include "lockconditions.h"
#include "lockhandler.h"
#include "serverstate.h"

#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <memory>
#include <mutex>

#include "davnamespaces.h"

namespace TWC {

namespace {

// The four namespaces with a fixed prefix. elementName() writes d, tw, qm and ocs for them without
// a declaration, so multistatusOpen must declare the same prefixes.
const QString davNs = QStringLiteral("DAV:");
const QString twNs = QStringLiteral(TW_DAV_NAMESPACE);
const QString qmNs = QStringLiteral(QM_DAV_NAMESPACE);
const QString ocsNs = QStringLiteral(OCS_DAV_NAMESPACE);

struct PropName
{
    QString ns;
    QString name;
    bool operator==(const PropName &o) const { return ns == o.ns && name == o.name; }
};

// The live properties; each kind has its value in liveValue().
enum class Live {
    ResourceType, LastModified, ContentLength, Etag, ContentType, QuotaAvailable, QuotaUsed,
    Id, FileId, Size, Permissions, Checksums, DataFingerprint, ShareTypes, PrivateLink, OwnerId, OwnerDisplayName,
    SharePermissions,
    DownloadUrl, DownloadCookies,
    IsEncrypted, IsMountRoot, ShareAttributes, HasPreview, Tags, SystemTags,
    Lock, LockOwnerType, LockOwner, LockOwnerDisplayName, LockOwnerEditor, LockTime, LockTimeout, LockToken
};

struct LiveProperty
{
    PropName name;
    Live kind;
};

// The ones allprop lists.
const QList<LiveProperty> &davLiveProperties()
{
    static const QList<LiveProperty> names = {{{davNs, QStringLiteral("resourcetype")}, Live::ResourceType},
        {{davNs, QStringLiteral("getlastmodified")}, Live::LastModified},
        {{davNs, QStringLiteral("getcontentlength")}, Live::ContentLength}, {{davNs, QStringLiteral("getetag")}, Live::Etag},
        {{davNs, QStringLiteral("getcontenttype")}, Live::ContentType},
        {{davNs, QStringLiteral("quota-available-bytes")}, Live::QuotaAvailable},
        {{davNs, QStringLiteral("quota-used-bytes")}, Live::QuotaUsed}};
    return names;
}

// The lock properties, in the order of lockPropertyNames() and of their kinds from Live::Lock on.
QList<LiveProperty> lockProperties()
{
    QList<LiveProperty> names;
    // The kind is found by offset: index 2 becomes Live::LockOwner. The lock kinds must therefore
    // stay together at the end of the enum, and lockPropertyNames() may hold no more names than
    // there are kinds from Live::Lock on. liveValue() does the reverse calculation.
    for (int i = 0; i < lockPropertyNames().size(); ++i)
        names.append({{qmNs, lockPropertyNames().at(i)}, Live(int(Live::Lock) + i)});
    return names;
}

// These are answered when a client asks for them by name and are listed by propname, but allprop
// leaves them out.
const QList<LiveProperty> &vendorLiveProperties()
{
    static const QList<LiveProperty> names = QList<LiveProperty>{{{twNs, QStringLiteral("id")}, Live::Id},
        {{twNs, QStringLiteral("fileid")}, Live::FileId}, {{twNs, QStringLiteral("size")}, Live::Size},
        {{twNs, QStringLiteral("permissions")}, Live::Permissions}, {{twNs, QStringLiteral("checksums")}, Live::Checksums},
        {{twNs, QStringLiteral("data-fingerprint")}, Live::DataFingerprint},
        {{twNs, QStringLiteral("share-types")}, Live::ShareTypes}, {{twNs, QStringLiteral("privatelink")}, Live::PrivateLink},
        {{twNs, QStringLiteral("owner-id")}, Live::OwnerId}, {{twNs, QStringLiteral("owner-display-name")}, Live::OwnerDisplayName},
        {{ocsNs, QStringLiteral("share-permissions")}, Live::SharePermissions},
        {{twNs, QStringLiteral("downloadURL")}, Live::DownloadUrl}, {{twNs, QStringLiteral("dDC")}, Live::DownloadCookies},
        {{qmNs, QStringLiteral("is-encrypted")}, Live::IsEncrypted}, {{qmNs, QStringLiteral("is-mount-root")}, Live::IsMountRoot},
        {{qmNs, QStringLiteral("share-attributes")}, Live::ShareAttributes},
        {{qmNs, QStringLiteral("has-preview")}, Live::HasPreview}, {{qmNs, QStringLiteral("tags")}, Live::Tags},
        {{qmNs, QStringLiteral("system-tags")}, Live::SystemTags}} + lockProperties();
    return names;
}

// Without a value the property is a dead one, which clients set and the storage merely keeps.
// propfind() resolves each requested name once for the whole listing, so this linear search does
// not run per item.
std::optional<Live> liveKind(const PropName &p)
{
    for (const auto *list : {&davLiveProperties(), &vendorLiveProperties()}) {
        for (const LiveProperty &live : *list) {
            if (live.name == p)
                return live.kind;
        }
    }
    return std::nullopt;
}

bool isLive(const PropName &p)
{
    return liveKind(p).has_value();
}

// What the method handlers share for one request. A copy still refers to the same state and
// request, so both must outlive it. The user is also the first segment of the item paths.
struct Context
{
    ServerState &state;
    const HttpRequest &request;
    QString user;
    QString displayName;
};

// Item paths have no empty segments: encoding the whole path keeping "/" encodes each segment.
QByteArray encodedPath(const QString &path)
{
    // For example user/a b.txt becomes /user/a%20b.txt.
    return '/' + QUrl::toPercentEncoding(path, "/");
}

QByteArray href(const Item &item)
{
    return "/remote.php/dav/files" + encodedPath(item.path) + (item.isDir ? "/" : "");
}

QByteArray quotedEtag(const Item &item)
{
    return '"' + item.etag + '"';
}

// Reduces a tag from a header to the form stored in Item: W/"abc" and "abc" both become abc. Weak
// and strong tags thus compare as equal. The length test keeps a lone quote from being taken for a
// pair.
QByteArray bareEtag(QByteArray value)
{
    value = value.trimmed();
    if (value.startsWith("W/"))
        value = value.mid(2);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// Inner XML of a live property, or nullopt when the item has none.
std::optional<QByteArray> liveValue(Context &ctx, Live kind, const Item &item)
{
    // No value and an empty value differ: without a value PROPFIND reports the property as 404 or
    // leaves it out, while an empty one gives an empty element under 200, as for the resourcetype
    // of a file. The result goes into the reply as XML unchanged, so free text has to be escaped
    // here.
    switch (kind) {
    case Live::ResourceType:
        return item.isDir ? QByteArray("<d:collection/>") : QByteArray();
    case Live::LastModified:
        return httpDate(item.mtime);
    case Live::Etag:
        return xmlEscape(QString::fromUtf8(quotedEtag(item)));
    case Live::QuotaAvailable: {
        if (!item.isDir)
            return std::nullopt;
        // The quota table has its own mutex, separate from the storage lock. A folder without an
        // entry reports -3.
        std::lock_guard<std::mutex> guard(ctx.state.mutex);
        return QByteArray::number(ctx.state.quotaAvailable.value(item.path, -3));
    }
    case Live::QuotaUsed:
        return item.isDir ? std::optional<QByteArray>(QByteArray::number(item.size)) : std::nullopt;
    case Live::ContentLength:
        return item.isDir ? std::nullopt : std::optional<QByteArray>(QByteArray::number(item.size));
    case Live::ContentType:
        if (item.isDir)
            return std::nullopt;
        // Matching by extension alone spares opening the file for each entry of a listing.
        return QMimeDatabase().mimeTypeForFile(Storage::fileName(item.path), QMimeDatabase::MatchExtension).name().toUtf8();
    case Live::Id:
        return ctx.state.storage.fileIdString(item.id);
    case Live::FileId:
        return QByteArray::number(item.id);
    case Live::Size:
        return QByteArray::number(item.size);
    case Live::Permissions:
        return xmlEscape(QString::fromUtf8(item.permissions));
    case Live::Checksums:
        if (item.isDir || item.checksums.isEmpty())
            return std::nullopt;
        return "<tw:checksum>" + item.checksums + "</tw:checksum>";
    case Live::DataFingerprint:
        if (!item.isDir)
            return std::nullopt;
        return xmlEscape(QString::fromUtf8(ctx.state.storage.dataFingerprint()));
    case Live::ShareTypes: {
        QByteArray out;
        // Splitting an empty list still yields one empty part, which the test below skips. The
        // item then has the property with an empty value rather than lacking it.
        for (const QByteArray &type : item.shareTypes.split(',')) {
            if (!type.isEmpty())
                out += "<tw:share-type>" + type + "</tw:share-type>";
        }
        return out;
    }
    case Live::PrivateLink:
        if (!privateLinksEnabled(ctx.state))
            return std::nullopt;
        return xmlEscape(ctx.state.baseUrl() + QStringLiteral("f/") + QString::number(item.id));
    case Live::SharePermissions:
        return sharePermissionsPropertyValue(ctx.state, item);
    case Live::OwnerId:
        return xmlEscape(ctx.user);
    case Live::OwnerDisplayName:
        return xmlEscape(ctx.displayName);
    case Live::DownloadUrl:
    case Live::DownloadCookies: {
        const auto link = directDownloadOf(ctx.state, item.path);
        if (!link)
            return std::nullopt;
        // Both properties come from one link: the first half of the pair is the URL, the second
        // the cookies.
        return xmlEscape(QString::fromUtf8(kind == Live::DownloadUrl ? link->first : link->second));
    }
    case Live::IsEncrypted:
        return QByteArray(item.isDir && isE2eEncrypted(ctx.state, item.id) ? "1" : "0");
    case Live::IsMountRoot:
        return QByteArray(item.mountRoot ? "true" : "false");
    case Live::ShareAttributes:
        return QByteArray("[]");
    case Live::HasPreview:
        return QByteArray("false");
    case Live::Tags:
    case Live::SystemTags:
        return tagPropertyValue(ctx.state, kind == Live::SystemTags, item);
    case Live::Lock:
    case Live::LockOwnerType:
    case Live::LockOwner:
    case Live::LockOwnerDisplayName:
    case Live::LockOwnerEditor:
    case Live::LockTime:
    case Live::LockTimeout:
    case Live::LockToken:
        return lockPropertyValue(ctx.state, lockPropertyNames().at(int(kind) - int(Live::Lock)), item);
    }
    // The switch names every kind and has no default, so a compiler that warns about unhandled
    // enum values points here when a kind is added.
    return std::nullopt;
}

// An element name with its namespace written inline where it is not one of the root's.
struct ElementName
{
    // Neither part has angle brackets. The opening part may carry a namespace declaration, which
    // an end tag cannot, so the closing part is the bare name.
    QByteArray open;
    QByteArray close;
};

ElementName elementName(const PropName &p)
{
    QByteArray qname;
    QByteArray declaration;
    if (p.ns == davNs) {
        qname = "d:" + p.name.toUtf8();
    } else if (p.ns == twNs) {
        qname = "tw:" + p.name.toUtf8();
    } else if (p.ns == qmNs) {
        qname = "qm:" + p.name.toUtf8();
    } else if (p.ns == ocsNs) {
        qname = "ocs:" + p.name.toUtf8();
    } else if (p.ns.isEmpty()) {
        qname = p.name.toUtf8();
        declaration = " xmlns=\"\"";
    } else {
        qname = "x:" + p.name.toUtf8();
        // A foreign namespace is declared on the element itself. Name color in urn:a gives x:color
        // xmlns:x="urn:a" for the opening and x:color for the closing part. Reusing x for each
        // foreign namespace works because the declaration ends with its element.
        declaration = " xmlns:x=\"" + xmlEscape(p.ns) + '"';
    }
    return {qname + declaration, qname};
}

// The value must already be XML: the caller escapes it or passes a stored fragment.
QByteArray propElement(const PropName &p, const QByteArray &value, bool nameOnly)
{
    const ElementName e = elementName(p);
    if (nameOnly || value.isEmpty())
        return "<" + e.open + "/>";
    return "<" + e.open + ">" + value + "</" + e.close + ">";
}

QByteArray propstat(const QByteArray &props, const char *status)
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>HTTP/1.1 " + status + "</d:status></d:propstat>";
}

const QByteArray multistatusOpen = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" TW_DAV_NAMESPACE
                                   "\" xmlns:qm=\"" QM_DAV_NAMESPACE "\" xmlns:ocs=\"" OCS_DAV_NAMESPACE "\">";

enum class PropfindKind { AllProp, PropName, Prop };

// A property a PROPFIND lists, its element spelled out once for all items.
struct Listing
{
    PropName name;
    // Without a value for a dead property, which is then looked up among the item's stored ones.
    std::optional<Live> live;
    QByteArray open; // "<d:getetag"
    QByteArray close; // "</d:getetag>"
};

Listing listing(const PropName &p, std::optional<Live> live)
{
    const ElementName e = elementName(p);
    return {p, live, '<' + e.open, "</" + e.close + '>'};
}

void appendElement(QByteArray &out, const Listing &p, const QByteArray &value, bool nameOnly)
{
    // The opening text has no closing bracket yet, so that either an empty or a filled element can
    // follow from it.
    out += p.open;
    if (nameOnly || value.isEmpty())
        out += "/>";
    else
        out += '>' + value + p.close;
}

// Writes the response element of one item. For a prop request, names the item lacks are gathered
// under 404; for allprop and propname they are silently left out. The dead list must be the one of
// this very item.
void appendPropfindResponse(QByteArray &out, Context &ctx, const Item &item, const QList<DeadProperty> &dead,
    PropfindKind kind, const QList<Listing> &listed)
{
    const bool nameOnly = kind == PropfindKind::PropName;
    QByteArray found, missing;
    for (const Listing &p : listed) {
        if (p.live) {
            // The value is worked out for propname too, because only that shows whether the item
            // has the property.
            if (auto value = liveValue(ctx, *p.live, item))
                appendElement(found, p, *value, nameOnly);
            else if (kind == PropfindKind::Prop)
                appendElement(missing, p, {}, true);
            continue;
        }
        // Only a prop request gets here, since the lists for allprop and propname hold live
        // properties alone.
        auto it = std::find_if(dead.begin(), dead.end(), [&](const DeadProperty &d) { return d.ns == p.name.ns && d.name == p.name.name; });
        if (it != dead.end())
            appendElement(found, p, it->value, false);
        else
            appendElement(missing, p, {}, true);
    }
    // Dead properties are not in the shared list, as they differ from item to item, so they are
    // added here.
    if (kind != PropfindKind::Prop) {
        for (const DeadProperty &d : dead)
            found += propElement({d.ns, d.name}, d.value, nameOnly);
    }
    out += "<d:response><d:href>" + href(item) + "</d:href>";
    // A response needs at least one propstat. When nothing was found and nothing is missing, as
    // for an empty prop element, an empty 200 block is written.
    if (!found.isEmpty() || missing.isEmpty())
        out += propstat(found, "200 OK");
    if (!missing.isEmpty())
        out += propstat(missing, "404 Not Found");
    out += "</d:response>";
}

HttpResponse badRequest(Context &ctx, const QString &message)
{
    return errorResponse(ctx.state, 400, QStringLiteral("BadRequest"), message);
}

HttpResponse notFound(Context &ctx, const QString &path)
{
    // Leaves out the user segment: user/docs/a.txt is reported as docs/a.txt.
    return errorResponse(ctx.state, 404, QStringLiteral("NotFound"),
        QStringLiteral("File with name %1 could not be located").arg(path.section(QLatin1Char('/'), 1)));
}

// The items of a listing with their dead properties, read folder by folder.
struct Listed
{
    // The requested item comes first, and a folder always stands before what it contains. The
    // properties are keyed by item path; an item without an entry has no dead properties.
    QList<Item> items;
    QHash<QString, QList<DeadProperty>> properties;
};

// Appends what lies below a folder, depth first. A depth of 1 becomes 0 for the children and ends
// there; a negative depth is passed on unchanged and so takes in the whole tree.
void collectBelow(Context &ctx, const Item &folder, int depth, Listed &out)
{
    if (!folder.isDir || depth == 0)
        return;
    const QList<Item> children = ctx.state.storage.children(folder.path);
    // One read fetches the dead properties of all children, instead of one read per child.
    out.properties.insert(ctx.state.storage.childProperties(folder.path));
    for (const Item &child : children) {
        out.items.append(child);
        collectBelow(ctx, child, depth < 0 ? depth : depth - 1, out);
    }
}

// Entries per piece of a streamed listing.
constexpr qsizetype propfindPieceItems = 256;

// A long listing goes out while it is made, as a real server streams it, so
// that a client can read the first entries while the server makes the rest.
// The request and the state outlive the writing of the reply. The pieces are
// made from the rows read for the request, without the storage lock: the few
// values read from the state on the way (locks, quota, download links) take
// their own, so listings in flight do not wait for each other.
HttpResponse streamedListing(Context &ctx, Listed &&listed, PropfindKind kind, QList<Listing> &&properties)
{
    HttpResponse response = xmlResponse(207, QByteArray());
    // Rows and position are held by shared pointers, so copies of the callable continue the same
    // listing instead of starting again.
    auto items = std::make_shared<Listed>(std::move(listed));
    auto next = std::make_shared<qsizetype>(0);
    response.bodyStream = [ctx, items, next, kind, properties = std::move(properties)]() mutable {
        const qsizetype count = items->items.size();
        // An empty array marks the end of the body. With 600 entries the position goes 0, 256, 512
        // and then 601: three pieces of 256, 256 and 88 entries, and the fourth call ends here.
        if (*next > count)
            return QByteArray();
        QByteArray out = *next == 0 ? multistatusOpen : QByteArray();
        const qsizetype end = std::min(*next + propfindPieceItems, count);
        for (qsizetype i = *next; i < end; ++i) {
            const Item &item = items->items.at(i);
            appendPropfindResponse(out, ctx, item, items->properties.value(item.path), kind, properties);
        }
        *next = end;
        // The closing tag goes out with the last entries. Moving the position one past the count
        // tells a finished listing from one that still has to write this tag.
        if (end == count) {
            out += "</d:multistatus>\n";
            *next = end + 1;
        }
        return out;
    };
    return response;
}

HttpResponse propfind(Context &ctx, const QString &path)
{
    const QByteArray depthHeader = ctx.request.header("Depth").trimmed().toLower();
    // -1 stands for infinity, which WebDAV also prescribes when the header is missing.
    int depth = -1;
    if (depthHeader == "0")
        depth = 0;
    else if (depthHeader == "1")
        depth = 1;
    else if (!depthHeader.isEmpty() && depthHeader != "infinity")
        return badRequest(ctx, QStringLiteral("Invalid Depth header"));

    PropfindKind kind = PropfindKind::AllProp;
    QList<PropName> requested;
    // A PROPFIND without a body counts as allprop, the initial kind.
    if (!ctx.request.body.trimmed().isEmpty()) {
        QXmlStreamReader xml(ctx.request.body);
        bool sawRoot = false;
        // Counts the open elements: 1 is propfind itself, 2 the kind of request, and 3 a property
        // name inside prop. Anything deeper, and other elements on level 2 such as include, is
        // passed over.
        int level = 0;
        bool inProp = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                ++level;
                const PropName name{xml.namespaceUri().toString(), xml.name().toString()};
                if (level == 1) {
                    if (name.ns != davNs || name.name != QLatin1String("propfind"))
                        return badRequest(ctx, QStringLiteral("The root element of a PROPFIND body must be DAV:propfind"));
                    sawRoot = true;
                } else if (level == 2 && name.ns == davNs) {
                    if (name.name == QLatin1String("propname"))
                        kind = PropfindKind::PropName;
                    else if (name.name == QLatin1String("allprop"))
                        kind = PropfindKind::AllProp;
                    else if (name.name == QLatin1String("prop")) {
                        kind = PropfindKind::Prop;
                        inProp = true;
                    }
                } else if (level == 3 && inProp) {
                    requested.append(name);
                }
            } else if (xml.isEndElement()) {
                // The level is not lowered yet, so 2 here means that the prop element or one of
                // its siblings ends.
                if (level == 2)
                    inProp = false;
                --level;
            }
        }
        // This comes before the item is looked up, so an invalid body gives 400 even for a path
        // that does not exist.
        if (xml.hasError() || !sawRoot)
            return badRequest(ctx, QStringLiteral("The PROPFIND body is not valid XML: %1").arg(xml.errorString()));
    }

    const auto root = ctx.state.storage.item(path);
    if (!root)
        return notFound(ctx, path);
    Listed listed;
    listed.items.append(*root);
    // The item's own properties are read separately, because collectBelow() only fetches those of
    // children.
    listed.properties.insert(root->path, ctx.state.storage.properties(root->path));
    collectBelow(ctx, *root, depth, listed);

    QList<Listing> properties;
    if (kind == PropfindKind::Prop) {
        for (const PropName &p : std::as_const(requested))
            properties.append(listing(p, liveKind(p)));
    } else {
        for (const LiveProperty &live : davLiveProperties())
            properties.append(listing(live.name, live.kind));
        if (kind == PropfindKind::PropName) {
            for (const LiveProperty &live : vendorLiveProperties())
                properties.append(listing(live.name, live.kind));
        }
    }
    // The requested item counts too. Up to 256 entries go out as one body with a known length,
    // longer listings in pieces.
    if (listed.items.size() > propfindPieceItems)
        return streamedListing(ctx, std::move(listed), kind, std::move(properties));
    QByteArray body = multistatusOpen;
    // A rough size per entry that only saves reallocations; longer entries still fit.
    body.reserve(body.size() + listed.items.size() * 1024);
    for (const Item &item : std::as_const(listed.items))
        appendPropfindResponse(body, ctx, item, listed.properties.value(item.path), kind, properties);
    body += "</d:multistatus>\n";
    return xmlResponse(207, body);
}

// Serialises the content of the current element (the reader stands on its start) as a self-contained fragment.
QByteArray readFragment(QXmlStreamReader &xml)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int level = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++level;
            // Written by namespace, not by the prefix the client used. The writer declares what it
            // needs inside the fragment, so the stored value stays valid without the request
            // around it.
            writer.writeStartElement(xml.namespaceUri().toString(), xml.name().toString());
            for (const QXmlStreamAttribute &a : xml.attributes()) {
                if (a.namespaceUri().isEmpty())
                    writer.writeAttribute(a.name().toString(), a.value().toString());
                else
                    writer.writeAttribute(a.namespaceUri().toString(), a.name().toString(), a.value().toString());
            }
        } else if (xml.isEndElement()) {
            // An end tag on level 0 belongs to the element the reader started on. It is consumed
            // but not written, as only the content is wanted.
            if (level-- == 0)
                break;
            writer.writeEndElement();
        } else if (xml.isCharacters()) {
            // The writer escapes the text again, and CDATA comes out as ordinary text. Comments
            // and processing instructions are not kept.
            writer.writeCharacters(xml.text().toString());
        }
    }
    return out;
}

HttpResponse proppatch(Context &ctx, const QString &path)
{
    // Held from the lookup to the last change, so the item cannot disappear in between. The mutex
    // is recursive, which lets code called with it held lock it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(ctx.state.storage.mutex);
    const auto item = ctx.state.storage.item(path);
    if (!item)
        return notFound(ctx, path);
    struct Change
    {
        PropName name;
        bool set;
        QByteArray value;
    };
    QList<Change> changes;
    QXmlStreamReader xml(ctx.request.body);
    // Level 1 is propertyupdate, 2 set or remove, 3 prop, and 4 the property itself.
    int level = 0;
    bool set = false;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++level;
            const PropName name{xml.namespaceUri().toString(), xml.name().toString()};
            if (level == 1) {
                if (name.ns != davNs || name.name != QLatin1String("propertyupdate"))
                    return badRequest(ctx, QStringLiteral("The root element of a PROPPATCH body must be DAV:propertyupdate"));
                sawRoot = true;
            } else if (level == 2) {
                // Holds for the properties below until the next element on this level, so one body
                // can mix both kinds and keep their order.
                set = name.name == QLatin1String("set");
            } else if (level == 4) {
                changes.append({name, set, set ? readFragment(xml) : QByteArray()});
                if (!set)
                    xml.skipCurrentElement();
                // readFragment() and skipCurrentElement() both consume the end tag of the
                // property, so the loop never sees it. Without this step the next property would
                // count as level 5 and be ignored.
                --level;
            }
        } else if (xml.isEndElement()) {
            --level;
        }
    }
    // The whole body is read before anything is written, so a body that breaks off halfway changes
    // nothing.
    if (xml.hasError() || !sawRoot)
        return badRequest(ctx, QStringLiteral("The PROPPATCH body is not valid XML: %1").arg(xml.errorString()));

    // A PROPPATCH applies as a whole or not at all. Setting getetag together with a dead property
    // color gives 403 for getetag and 424 for color, and neither is stored.
    const bool anyProtected = std::any_of(changes.begin(), changes.end(), [](const Change &c) { return isLive(c.name); });
    QByteArray ok, forbidden, failed;
    for (const Change &c : std::as_const(changes)) {
        const QByteArray element = propElement(c.name, {}, true);
        if (isLive(c.name)) {
            forbidden += element;
        } else if (anyProtected) {
            failed += element;
        } else {
            // Changes are applied in document order, so the last one wins when a name occurs
            // twice.
            if (c.set)
                ctx.state.storage.setProperty(path, {c.name.ns, c.name.name, c.value});
            else
                ctx.state.storage.removeProperty(path, c.name.ns, c.name.name);
            ok += element;
        }
    }
    QByteArray body = multistatusOpen + "<d:response><d:href>" + href(*item) + "</d:href>";
    if (!ok.isEmpty())
        body += propstat(ok, "200 OK");
    if (!forbidden.isEmpty())
        body += propstat(forbidden, "403 Forbidden");
    if (!failed.isEmpty())
        body += propstat(failed, "424 Failed Dependency");
    body += "</d:response></d:multistatus>\n";
    return xmlResponse(207, body);
}

void addItemHeaders(Context &ctx, HttpResponse &response, const Item &item)
{
    response.setHeader("ETag", quotedEtag(item));
    response.setHeader("TW-ETag", quotedEtag(item));
    response.setHeader("TW-FileID", ctx.state.storage.fileIdString(item.id));
}

// HEAD builds the same response as GET, with the file and its length, and differs only in the
// headOnly flag.
HttpResponse get(Context &ctx, const QString &path, bool head)
{
    const auto item = ctx.state.storage.item(path);
    if (!item)
        return notFound(ctx, path);
    HttpResponse response;
    response.headOnly = head;
    addItemHeaders(ctx, response, *item);
    response.setHeader("Last-Modified", httpDate(item->mtime));
    // A folder answers with a plain list of names, one per line and folders with a slash. It
    // returns before the range handling, which applies to files only.
    if (item->isDir) {
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        for (const Item &child : ctx.state.storage.children(path))
            response.body += Storage::fileName(child.path).toUtf8() + (child.isDir ? "/" : "") + '\n';
        return response;
    }
    response.setHeader("Content-Type", liveValue(ctx, Live::ContentType, *item).value_or("application/octet-stream"));
    response.setHeader("Accept-Ranges", "bytes");
    if (!item->checksums.isEmpty())
        response.setHeader("TW-Checksum", servedChecksum(ctx.state, *item));
    // Only the path, offset and length go into the response; the content is not read here.
    response.file = ctx.state.storage.diskPath(path);
    response.fileLength = item->size;

    const QByteArray range = ctx.request.header("Range").trimmed();
    // A header with several ranges is ignored and the whole file sent with 200, which HTTP allows.
    if (range.startsWith("bytes=") && !range.contains(',')) {
        const QByteArray rangeSet = range.mid(6).trimmed();
        const int dash = rangeSet.indexOf('-');
        bool okStart = true, okEnd = true;
        // Both ends are inclusive. For a file of 1000 bytes, bytes=0-99 gives 0 to 99, while
        // bytes=900- and bytes=-100 both give 900 to 999. A start of -1 means that none was read.
        qint64 start = -1, end = item->size - 1;
        if (dash == 0) { // the last N bytes
            const qint64 suffix = rangeSet.mid(1).toLongLong(&okEnd);
            // A suffix longer than the file starts at 0 and yields all of it. A suffix of 0 puts
            // the start at the file's size and ends in 416.
            start = qMax<qint64>(0, item->size - suffix);
        } else if (dash > 0) {
            start = rangeSet.left(dash).toLongLong(&okStart);
            if (dash + 1 < rangeSet.size())
                end = qMin(end, rangeSet.mid(dash + 1).toLongLong(&okEnd));
        }
        // The order of the two ends matters only when an end was given. For bytes=1500- on a file
        // of 1000 bytes the end is 999, and the request has to reach the 416 branch below.
        if (dash < 0 || !okStart || !okEnd || start < 0 || (dash > 0 && dash + 1 < rangeSet.size() && end < start)) {
            // Not a range we read: the whole entity, as a server may do.
        } else if (start >= item->size) {
            HttpResponse unsatisfiable = errorResponse(ctx.state, 416, QStringLiteral("RequestedRangeNotSatisfiable"),
                QStringLiteral("The requested range is not satisfiable"));
            // The form with the star names no range but tells the client the current size.
            unsatisfiable.setHeader("Content-Range", "bytes */" + QByteArray::number(item->size));
            return unsatisfiable;
        } else {
            response.status = 206;
            response.fileOffset = start;
            // One more than the difference, because the last byte belongs to the range: 0 to 99
            // are 100 bytes.
            response.fileLength = end - start + 1;
            response.setHeader("Content-Range",
                "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' + QByteArray::number(item->size));
        }
    }
    return response;
}

// No value means that the request may go on. If-Match fails when the item is missing, even with a
// star. If-None-Match fails only when the item exists, so a star there lets a PUT create a file
// but never replace one.
std::optional<HttpResponse> checkPreconditions(Context &ctx, const std::optional<Item> &item)
{
    const QByteArray ifMatch = ctx.request.header("If-Match");
    if (!ifMatch.isEmpty() && (!item || !etagMatches(ifMatch, *item)))
        return errorResponse(ctx.state, 412, QStringLiteral("PreconditionFailed"),
            QStringLiteral("An If-Match header was specified, but none of the specified ETags matched."));
    const QByteArray ifNoneMatch = ctx.request.header("If-None-Match");
    if (!ifNoneMatch.isEmpty() && item && etagMatches(ifNoneMatch, *item))
        return errorResponse(ctx.state, 412, QStringLiteral("PreconditionFailed"),
            QStringLiteral("An If-None-Match header was specified, but the resource exists."));
    return std::nullopt;
}

// Only the direct parent is looked at, and it must be a folder. Missing folders are not created on
// the way; WebDAV prescribes 409 for that. An empty parent path counts as missing.
std::optional<HttpResponse> checkParent(Context &ctx, const QString &path)
{
    const QString parent = Storage::parentPath(path);
    const auto parentItem = parent.isEmpty() ? std::nullopt : ctx.state.storage.item(parent);
    if (!parentItem || !parentItem->isDir)
        return errorResponse(ctx.state, 409, QStringLiteral("Conflict"), QStringLiteral("The parent folder of %1 does not exist").arg(path.section(QLatin1Char('/'), 1)));
    return std::nullopt;
}

HttpResponse put(Context &ctx, const QString &path)
{
    // Item paths begin with the user, so a path without a slash is the user's root folder.
    if (!path.contains(QLatin1Char('/')))
        return errorResponse(ctx.state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Cannot replace the root folder"));
    // A response from here is the complete answer to a chunk of a larger upload. Without one, this
    // is an ordinary PUT.
    if (auto chunk = handleOldStyleChunk(ctx.state, ctx.request, ctx.user, path))
        return *chunk;
    // The checks and the store are one step; the content and its checksums are ready before it.
    std::lock_guard<std::recursive_mutex> lock(ctx.state.storage.mutex);
    if (auto failure = checkParent(ctx, path))
        return *failure;
    const auto existing = ctx.state.storage.item(path);
    if (existing && existing->isDir)
        return errorResponse(ctx.state, 409, QStringLiteral("Conflict"), QStringLiteral("%1 is a folder").arg(path.section(QLatin1Char('/'), 1)));
    if (auto failure = checkPreconditions(ctx, existing))
        return *failure;
    if (auto refused = refuseLockedByOther(ctx.state, ctx.user, existing))
        return *refused;
    if (auto refused = refuseWithoutLockToken(ctx.state, ctx.request, ctx.user, existing, "/remote.php/dav/files" + encodedPath(path)))
        return *refused;
    // The body is either in memory or already in a file, and its length is taken from the matching
    // field.
    if (auto refused = refuseOverQuota(ctx.state, ctx.user, existing, ctx.request.bodyFile.isEmpty() ? ctx.request.body.size() : ctx.request.bodySize))
        return *refused;

    QString temp = ctx.request.bodyFile;
    // The block also limits the life of the QFile, which is closed and flushed at its end, before
    // the checksums are read from that path.
    if (temp.isEmpty()) {
        temp = ctx.state.storage.tempFile();
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly) || file.write(ctx.request.body) != ctx.request.body.size())
            return errorResponse(ctx.state, 507, QStringLiteral("InsufficientStorage"), QStringLiteral("Cannot store the upload"));
    }
    // Sums made while the body streamed in are reused; otherwise the file is read once more.
    const QByteArray computed = ctx.request.bodyChecksums.isEmpty() ? Storage::checksumsOf(temp) : ctx.request.bodyChecksums;
    const auto checksums = checksumsWithClientChecksum(computed, ctx.request.header("TW-Checksum").trimmed());
    // The content does not match what the client sent a checksum for. Nothing is stored yet, so
    // only the temporary file has to go.
    if (!checksums) {
        QFile::remove(temp);
        return badRequest(ctx, QStringLiteral("The computed checksum does not match the one received from the client."));
    }
    bool mtimeOk = false;
    // A missing or unreadable header leaves mtimeOk false. The file is then stored with 0 for the
    // time, and the reply does not confirm the header.
    const qint64 mtime = ctx.request.header("X-TW-Mtime").trimmed().toLongLong(&mtimeOk);
    const auto stored = ctx.state.storage.storeFile(path, temp, mtimeOk ? mtime : 0, *checksums);
    if (!stored) {
        QFile::remove(temp);
        return errorResponse(ctx.state, 507, QStringLiteral("InsufficientStorage"), QStringLiteral("Cannot store the upload"));
    }
    // Asked after the file is stored, so such an answer replaces the usual reply but not the
    // upload itself.
    if (auto async = asyncUploadResponse(ctx.state, ctx.user, *stored))
        return *async;
    HttpResponse response;
    // The lookup was made before the store, so it still tells a replaced file from a new one.
    response.status = existing ? 204 : 201;
    addItemHeaders(ctx, response, *stored);
    if (mtimeOk)
        response.setHeader("X-TW-MTime", "accepted");
    return response;
}

HttpResponse mkcol(Context &ctx, const QString &path)
{
    // The body may be in memory or in a file, so both are tested.
    if (!ctx.request.body.isEmpty() || ctx.request.bodySize > 0)
        return errorResponse(ctx.state, 415, QStringLiteral("UnsupportedMediaType"), QStringLiteral("MKCOL with a body is not supported"));
    // Keeps the test for an existing item and the creation one step, so two requests cannot both
    // create the folder.
    std::lock_guard<std::recursive_mutex> lock(ctx.state.storage.mutex);
    // A file of that name is refused as well as a folder.
    if (ctx.state.storage.item(path))
        return errorResponse(ctx.state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The resource you tried to create already exists"));
    if (auto failure = checkParent(ctx, path))
        return *failure;
    const auto created = ctx.state.storage.makeDir(path);
    if (!created)
        return errorResponse(ctx.state, 507, QStringLiteral("InsufficientStorage"), QStringLiteral("Cannot create the folder"));
    HttpResponse response;
    response.status = 201;
    addItemHeaders(ctx, response, *created);
    return response;
}

HttpResponse remove(Context &ctx, const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(ctx.state.storage.mutex);
    const auto item = ctx.state.storage.item(path);
    if (!item)
        return notFound(ctx, path);
    // Tested after the lookup, so a root that does not exist gives 404 rather than 403.
    if (!path.contains(QLatin1Char('/')))
        return errorResponse(ctx.state, 403, QStringLiteral("Forbidden"), QStringLiteral("The root folder cannot be deleted"));
    if (auto failure = checkPreconditions(ctx, item))
        return *failure;
    if (auto refused = refuseLockedByOther(ctx.state, ctx.user, item))
        return *refused;
    // The list names the paths the request changes, here just the item.
    if (auto refused = refuseByLockConditions(ctx.state, ctx.request, ctx.user, {path}))
        return *refused;
    if (!ctx.state.storage.remove(path))
        return errorResponse(ctx.state, 500, QStringLiteral("InternalServerError"), QStringLiteral("Cannot delete %1").arg(path));
    HttpResponse response;
    response.status = 204;
    return response;
}

// Checks everything first and changes the storage last. The first change is removing an existing
// target, so a refusal before that leaves both sides as they were.
HttpResponse moveOrCopy(Context &ctx, const QString &path, bool isMove)
{
    const QByteArray destinationHeader = ctx.request.header("Destination").trimmed();
    if (destinationHeader.isEmpty())
        return badRequest(ctx, QStringLiteral("The Destination header is missing"));
    const QUrl destinationUrl = QUrl::fromEncoded(destinationHeader);
    // The header may hold a full URL or just a path; only the path counts, and the host is not
    // compared. It is taken still encoded, so that decodePath() does the decoding once.
    const auto destination = decodePath(destinationUrl.isValid() ? destinationUrl.path(QUrl::FullyEncoded).toUtf8() : QByteArray());
    const QString prefix = QStringLiteral("/remote.php/dav/files/") + ctx.user + QLatin1Char('/');
    if (!destination)
        return badRequest(ctx, QStringLiteral("The Destination header holds an invalid path"));
    // The prefix ends in a slash, so the files of user2 do not pass for those of user.
    if (!destination->startsWith(prefix))
        return errorResponse(ctx.state, 502, QStringLiteral("BadGateway"), QStringLiteral("The destination is outside the user's files"));
    // /remote.php/dav/files/user/docs/a.txt becomes user/docs/a.txt, the form the storage uses.
    const QString target = ctx.user + QLatin1Char('/') + destination->mid(prefix.size());

    std::lock_guard<std::recursive_mutex> lock(ctx.state.storage.mutex);
    const auto source = ctx.state.storage.item(path);
    if (!source)
        return notFound(ctx, path);
    if (!path.contains(QLatin1Char('/')))
        return errorResponse(ctx.state, 403, QStringLiteral("Forbidden"), QStringLiteral("The root folder cannot be moved"));
    // Source and target must differ, because an existing target is removed before the move and
    // would take the source with it. The added slash keeps neighbours apart: user/docs may move to
    // user/docs2/docs.
    if (target == path || target.startsWith(path + QLatin1Char('/')))
        return errorResponse(ctx.state, 403, QStringLiteral("Forbidden"), QStringLiteral("The destination lies inside the source"));
    // A copy leaves its source as it is, so neither the preconditions nor a lock on the source
    // stand in its way.
    if (isMove) {
        if (auto failure = checkPreconditions(ctx, source))
            return *failure;
        if (auto refused = refuseLockedByOther(ctx.state, ctx.user, source))
            return *refused;
    }
    if (auto failure = checkParent(ctx, target))
        return *failure;
    const QByteArray depth = ctx.request.header("Depth").trimmed().toLower();
    // A move always takes the whole tree. A copy may also ask for depth 0, which is handed to the
    // storage below.
    if (!depth.isEmpty() && depth != "infinity" && (isMove || depth != "0"))
        return badRequest(ctx, QStringLiteral("Invalid Depth header"));

    // A move changes both places, a copy only the target, and the E2E check below follows the same
    // rule.
    if (auto refused = refuseByLockConditions(ctx.state, ctx.request, ctx.user, isMove ? QStringList{path, target} : QStringList{target}))
        return *refused;
    if (auto refused = refuseWithoutE2eToken(ctx.state, ctx.request, isMove ? QStringList{path, target} : QStringList{target}))
        return *refused;
    const auto existing = ctx.state.storage.item(target);
    if (existing) {
        // Anything but F, a missing header included, permits overwriting.
        if (ctx.request.header("Overwrite").trimmed().toUpper() == "F")
            return errorResponse(ctx.state, 412, QStringLiteral("PreconditionFailed"),
                QStringLiteral("The destination node already exists, and the overwrite header is set to false"));
        if (auto refused = refuseLockedByOther(ctx.state, ctx.user, existing))
            return *refused;
        // The target is replaced, not merged: what it held does not remain beside the new content.
        if (!ctx.state.storage.remove(target))
            return errorResponse(ctx.state, 500, QStringLiteral("InternalServerError"), QStringLiteral("Cannot replace the destination"));
    }
    const bool ok = isMove ? ctx.state.storage.move(path, target) : ctx.state.storage.copy(path, target, depth != "0");
    if (!ok)
        return errorResponse(ctx.state, 500, QStringLiteral("InternalServerError"), QStringLiteral("Cannot write the destination"));
    HttpResponse response;
    response.status = existing ? 204 : 201;
    // Read again, because the headers describe the item at its new place.
    if (const auto moved = ctx.state.storage.item(target))
        addItemHeaders(ctx, response, *moved);
    return response;
}

} // namespace

bool etagMatches(const QByteArray &header, const Item &item)
{
    // The header is a list: "a", W/"b" matches an item whose tag is b. A star matches any item, so
    // callers test for its existence themselves.
    for (const QByteArray &candidate : header.split(',')) {
        const QByteArray tag = candidate.trimmed();
        if (tag == "*" || bareEtag(tag) == item.etag)
            return true;
    }
    return false;
}

// Sends a request to the handler of its method. The item path starts with the user and has no
// leading slash; handlers rely on this to recognise the root folder.
HttpResponse handleDav(ServerState &state, const HttpRequest &request, const QString &user, const QString &itemPath)
{
    const QString displayName = state.displayName(user);
    Context ctx{state, request, user, displayName};
    const QByteArray &m = request.method;
    if (m == "PROPFIND")
        return propfind(ctx, itemPath);
    if (m == "PROPPATCH")
        return proppatch(ctx, itemPath);
    if (m == "GET" || m == "HEAD")
        return get(ctx, itemPath, m == "HEAD");
    // These methods change just the item itself, so one check serves all three. moveOrCopy() makes
    // its own, since it first has to work out the target.
    if (m == "PUT" || m == "MKCOL" || m == "DELETE") {
        if (auto refused = refuseWithoutE2eToken(state, request, {itemPath}))
            return *refused;
    }
    if (m == "PUT")
        return put(ctx, itemPath);
    if (m == "MKCOL")
        return mkcol(ctx, itemPath);
    if (m == "DELETE")
        return remove(ctx, itemPath);
    if (m == "MOVE" || m == "COPY")
        return moveOrCopy(ctx, itemPath, m == "MOVE");
    if (m == "LOCK" || m == "UNLOCK")
        return handleLock(state, request, user, displayName, itemPath);
    if (m == "PATCH")
        return handlePatch(state, request, itemPath);
    if (m == "OPTIONS") {
        HttpResponse response;
        response.setHeader("DAV", "1");
        response.setHeader("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, MOVE, COPY");
        response.setHeader("MS-Author-Via", "DAV");
        return response;
    }
    // Reached by methods that none of the branches above takes; the reply names the method.
    return errorResponse(state, 501, QStringLiteral("NotImplemented"), QStringLiteral("%1 is not implemented").arg(QString::fromLatin1(m)));
}

} // namespace TWC
