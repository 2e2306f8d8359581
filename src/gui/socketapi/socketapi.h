#pragma once

#include "pinstate.h"
#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <array>
#include <functional>

class QIODevice;
class QJsonDocument;
class QLocalServer;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

class DirectEditor;
class Folder;
class SocketApiJob;
class SocketApiJobV2;
struct SocketApiRequest;
class SocketListener;

// The server of the file manager integration: one UTF-8 line per request
// ("COMMAND:argument") and per answer, over a local socket in the user's
// private runtime folder. The folder registry tells it which folders to
// announce, and the folders' status trackers feed its status pushes.
class SocketApi : public QObject {
    Q_OBJECT
public:
    // The context of one local path: its sync folder and where it lies there and on the server.
    struct FileData {
        static FileData forPath(const QString &localPath);
        // As forPath, but empty for a path outside every sync folder or with a ".." step.
        static FileData forPathInFolder(const QString &localPath);

        // The record of `relativePath`; invalid without a folder or when the lookup fails.
        SyncJournalFileRecord journalRecord() const;
        FileData parentData() const;

        Folder *folder = nullptr;
        QString localPath;
        QString relativePath;
        QString serverPath;
    };

    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // "<runtime folder>/veldora-<uid in hex>"; empty when no private runtime folder can be had.
    static QString socketPath();
    bool isListening() const;

    // The verb, then ":" and the status word when there is one, then ":" and
    // the path (absolute, native separators) when there is one.
    static QString composeMessage(const QString &verb, const QString &path, const QString &status = QString());

    // The server's direct editor for a file, or none.
    static DirectEditor *directEditorForLocalFile(const QString &localFile);

    // The editor's address in the server's answer to opening a file; empty when there is none.
    static QString directEditingUrl(const QJsonDocument &json);

    // Looks up the private link of a synced item; the callback gets it.
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &link)> &callback);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);

public slots:
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);
    void slotUpdateFolderView(TWC::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, TWC::SyncFileStatus fileStatus);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void flushQueuedLines();

private:
    void sendToAllListeners(const QString &message, bool waitForWrite = false) const;
    QSharedPointer<SocketListener> listenerFor(QIODevice *socket) const;
    // False when the request ends the batch (a malformed ASYNC_ or V2/ request).
    bool dispatch(const SocketApiRequest &request, const QSharedPointer<SocketListener> &listener);
    void sendStatus(const QString &argument, SocketListener *listener);
    // Queued lines leave on the next turn of the event loop at the latest.
    void queueFlush(bool queueWasEmpty);

    // The commands, found by name: "command_" + the request word.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPY_SECUREFILEDROP_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPYASPATH(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_OPEN(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_OPENNEWWINDOW(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job);
    Q_INVOKABLE void command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job);

    void setPinStates(const QString &argument, PinState state);
    void setLockState(const QString &argument, bool lock);

    void sendSingleItemEntries(const FileData &fileData, SocketListener *listener) const;
    void sendLockEntries(const FileData &fileData, const SyncJournalFileRecord &record, bool isDirectory,
        SocketListener *listener) const;
    void sendSharingEntries(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener) const;
    void sendConflictEntries(const FileData &fileData, const SyncJournalFileRecord &record, bool isDirectory,
        SocketListener *listener) const;
    void sendPinStateEntries(Folder *folder, const QStringList &paths, SocketListener *listener) const;

    // Marks a directory in the client's filter and in the per-bit client masks.
    void markDirectory(SocketListener *listener, QStringView directory);
    void forgetListener(const QSharedPointer<SocketListener> &listener);

    QPointer<QLocalServer> _localServer;
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    // For each filter bit, which of the first 64 clients have it set, so that
    // a push visits only the clients whose filter marks both bits of its
    // directory; clients past those are tested one by one. The confirming
    // masks hold the same clients under the directories' second pair of bits:
    // a push needs both pairs, which leaves far fewer lines to clients whose
    // filter bits merely collide.
    std::array<quint64, 1024> _clientsByFilterBit {};
    std::array<quint64, 1024> _clientsByConfirmBit {};
    std::array<SocketListener *, 64> _clientInSlot {};
    int _clientsWithoutSlot = 0;
    QSet<QString> _announcedAliases;
    QSet<const QIODevice *> _readingSockets;
    bool _flushQueued = false;
    // "STATUS:" word ":" of the last push, encoded: a burst of pushes mostly shares its status.
    // Empty (size 0) while none is made, or when the word does not fit.
    void updatePushPrefix(SyncFileStatus status);
    std::array<char, 32> _pushPrefix {};
    qsizetype _pushPrefixSize = 0;
    SyncFileStatus _pushPrefixStatus;
    QList<QPair<QString, QString>> _strings;
};

} // namespace TWC
