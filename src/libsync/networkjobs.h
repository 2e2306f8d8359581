#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "result.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)
Q_DECLARE_LOGGING_CATEGORY(lcPropfindJob)
Q_DECLARE_LOGGING_CATEGORY(lcProppatchJob)
Q_DECLARE_LOGGING_CATEGORY(lcMkColJob)
Q_DECLARE_LOGGING_CATEGORY(lcEtagJob)
Q_DECLARE_LOGGING_CATEGORY(lcSimpleFileJob)

/** A failure of a request: code is the HTTP status, 0 when the failure was not one. */
struct HttpError
{
    int code = 0;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

/**
 * The properties of one listed entry, local name to text, kept in name order:
 * what the property map holds, without a map node per property. A listing
 * entry carries a few dozen properties at most.
 */
class VELDORASYNC_EXPORT LsColProperties {
public:
    struct Property {
        QString name;
        QString value;
    };
    class const_iterator {
    public:
        explicit const_iterator(const Property *at)
            : _at(at)
        {
        }
        const QString &key() const { return _at->name; }
        const QString &value() const { return _at->value; }
        const QString &operator*() const { return _at->value; }
        const_iterator &operator++()
        {
            ++_at;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return _at == other._at; }
        bool operator!=(const const_iterator &other) const { return _at != other._at; }

    private:
        const Property *_at;
    };

    /** Sets the value of `name`, replacing an earlier one of that name. */
    void insert(const QString &name, QString value);
    void clear() { _properties.clear(); }
    bool isEmpty() const { return _properties.isEmpty(); }
    qsizetype size() const { return _properties.size(); }

    const_iterator constBegin() const { return const_iterator(_properties.cbegin()); }
    const_iterator constEnd() const { return const_iterator(_properties.cend()); }
    const_iterator constFind(QLatin1String name) const;
    const_iterator constFind(QStringView name) const;
    bool contains(QLatin1String name) const { return constFind(name) != constEnd(); }
    /** The value of `name`; a null string when there is none. */
    QString value(QLatin1String name) const;

    QMap<QString, QString> toMap() const;

private:
    QVarLengthArray<Property, 24> _properties;
};

/**
 * Streaming reader of a depth-1 multistatus listing. Reports each entry below
 * the listed folder with the properties of its 200 propstats; an href outside
 * that folder, malformed XML or a document without multistatus fails the parse.
 * The document may be handed over whole (parse) or as its bytes arrive
 * (begin, feed, end); each entry is reported as soon as its response is read.
 */
class VELDORASYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    /** Longest property text accepted; a longer one fails the parse. */
    static constexpr qsizetype MaxPropertyLength = 1024 * 1024;

    LsColXMLParser();
    ~LsColXMLParser() override;

    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    void begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    /** False once the document has failed; nothing is reported after that. */
    bool feed(const QByteArray &data);
    /** True, after the closing signals, when the whole document was a valid listing. */
    bool end();

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    // The map is built only when this signal is connected as the document begins.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
    /** Each entry as directoryListingIterated reports it, its properties in a flat list. */
    void directoryListingEntry(const QString &name, const TWC::LsColProperties &properties);

private:
    struct State;
    std::unique_ptr<State> _state;
};

/** Lists a collection: PROPFIND with depth 1. */
class VELDORASYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit LsColJob(AccountPtr account, const QString &path);
    explicit LsColJob(AccountPtr account, const QUrl &url);
    void start() override;
    QHash<QString, ExtraFolderInfo> _folderInfos;

    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    /** The connection ended before the body its Content-Length announced, which the reply may not report. */
    bool bodyCutShort() const;

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    // Connect before the reply arrives: the map is built only for a connected signal.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
    void directoryListingEntry(const QString &name, const TWC::LsColProperties &properties);

protected:
    void newReplyHook(QNetworkReply *reply) override;

private Q_SLOTS:
    bool finished() override;

private:
    // The listing is parsed while it arrives, so that parsing overlaps the transfer.
    bool startParsingIfAccepted();
    void readArrivedData();

    QList<QByteArray> _properties;
    QUrl _url;
    std::unique_ptr<LsColXMLParser> _parser;
    qint64 _bytesReceived = 0;
    bool _acceptanceChecked = false;
};

/** The properties of one item: PROPFIND with depth 0. */
class VELDORASYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PropfindJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    /** Deepest element nesting accepted in a reply; a deeper one fails the parse. */
    static constexpr int MaxElementDepth = 256;

    /**
     * The properties of the 200 propstats of a multistatus reply, keyed by local
     * name: "tags" holds the text of every "tag" element of the reply, "system-tags"
     * a map per "system-tag" element (its text under "tag", then its attributes),
     * any other property its text. Nothing for malformed or too deeply nested XML.
     */
    static std::optional<QVariantMap> parseReply(const QByteArray &xml);

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private Q_SLOTS:
    bool finished() override;

private:
    QList<QByteArray> _properties;
};

/** Sets properties of one item. Values are text; they are escaped into the body. */
class VELDORASYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    void setProperties(QMap<QByteArray, QByteArray> properties);
    QMap<QByteArray, QByteArray> properties() const;

Q_SIGNALS:
    void success();
    void finishedWithError();

private Q_SLOTS:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

class VELDORASYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    MkColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &additionalHeaders,
        QObject *parent = nullptr);
    MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &additionalHeaders,
        QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

class VELDORASYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    RequestEtagJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    /** The first etag of a multistatus body, unquoted; empty when the body holds none. */
    static QByteArray etagFromReply(QIODevice *body);

Q_SIGNALS:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const TWC::HttpResult<QByteArray> &result);

private Q_SLOTS:
    bool finished() override;
};

/** HEAD below the server address: the receiver reads the status from the reply. */
class VELDORASYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

/** Any verb on an item below the WebDAV root. */
class VELDORASYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected Q_SLOTS:
    bool finished() override;

private:
    QByteArray _verb;
};

/** Any verb to any URL; the account's own headers and origin rules still apply. */
class VELDORASYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

class VELDORASYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);
    explicit DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

    QByteArray folderToken() const;
    void setFolderToken(const QByteArray &folderToken);
    bool skipTrashbin() const;
    void setSkipTrashbin(bool skipTrashbin);

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

/** Decoded href path with "." and ".." resolved and repeated separators collapsed. */
VELDORASYNC_EXPORT QString normalisedHrefPath(const QString &href);

/** Text escaped for XML element content and attribute values. */
VELDORASYNC_EXPORT QByteArray xmlEscaped(const QByteArray &text);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::HttpResult<QByteArray>)
