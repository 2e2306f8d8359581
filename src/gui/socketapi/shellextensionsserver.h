#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QLocalSocket;

namespace TWC {

class Folder;
class SyncJournalFileRecord;

// The local server that the file manager's handlers ask for a file's
// thumbnail (the server's preview) and its custom states (locked, shared)
// from the journal, refreshed by one listing of the parent folder at a time.
// One request and one reply per connection; nothing here blocks.
class ShellExtensionsServer : public QObject {
    Q_OBJECT
public:
    struct CustomStateRequestInfo {
        QString path;
        QString folderAlias;
    };
    struct ThumbnailRequestInfo {
        QString path;
        QSize size;
        QString folderAlias;
    };

    explicit ShellExtensionsServer(QObject *parent = nullptr);
    ~ShellExtensionsServer() override;

    static QString serverPath();
    bool isListening() const { return _localServer.isListening(); }

Q_SIGNALS:
    // A share-state listing of the folder's parent path ended (or could not store an entry).
    void directoryListingIterationFinished(const QString &folderAlias, const QString &parentPath);

private Q_SLOTS:
    void slotNewConnection();

private:
    // A client's connection: the request read so far, where it stands, and when it must end.
    struct Connection {
        QByteArray partial;
        bool handled = false; // the request was read
        bool replied = false;
        QDeadlineTimer deadline;
    };
    struct WaitingRequest {
        QString folderAlias;
        QString parentPath;
        QString relativePath;
    };

    void readRequest(QLocalSocket *socket);
    void checkDeadlines();
    void handleRequest(QLocalSocket *socket, const QVariantMap &message);
    void handleThumbnailRequest(QLocalSocket *socket, const QVariantMap &message);
    void handleCustomStateRequest(QLocalSocket *socket, const QVariantMap &message);
    void processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info);
    void processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info);
    void startShareStateListing(Folder *folder, const QString &parentPath);
    void storeListedShareState(const QString &folderAlias, const QString &parentPath, const QString &name,
        const QMap<QString, QString> &properties);
    void answerWaitingRequests(const QString &folderAlias, const QString &parentPath);
    void sendReply(QLocalSocket *socket, const QVariantMap &reply);
    void sendEmptyReplyAndClose(QLocalSocket *socket);
    void closeConnection(QLocalSocket *socket);
    static QVariantMap customStateDataFromRecord(const SyncJournalFileRecord &record);
    static QString listingParentPath(const Folder *folder, const QString &relativePath);
    static Folder *folderForPath(const QString &path);

    QLocalServer _localServer;
    // "<alias>\n<parent path>" of each running listing: one listing per folder and parent at a time.
    QStringList _runningListingPaths;
    QHash<QLocalSocket *, WaitingRequest> _waitingRequests;
    QHash<QLocalSocket *, Connection> _connections;
    // One timer for all connections: a client that keeps one open gets its answer or loses it.
    QTimer _deadlineTimer;
    qint64 _shareStateValidityMs = 120000;
};

} // namespace TWC
