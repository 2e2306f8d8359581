#pragma once

// The server's tree: content as plain files below <root>/data, metadata in the
// SQLite file <root>/metadata.sqlite. Item paths are "<user>/<path>", the user's
// root being "<user>". Changes made to the content behind the server's back are
// picked up when the item is next looked at. A folder's size is the sum of the
// known files below it, kept up to date on every change.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

struct sqlite3;
struct stat;

namespace TWC {

struct Item
{
    QString path;
    qint64 id = 0;
    bool isDir = false;
    QByteArray etag;
    QByteArray permissions;
    qint64 size = 0;
    qint64 mtime = 0;
    QByteArray checksums; // "SHA1:... MD5:... ADLER32:..."
    QByteArray shareTypes; // comma-separated share type numbers
    bool mountRoot = false;
};

struct DeadProperty
{
    QString ns;
    QString name;
    QByteArray value; // XML content, escaped and self-contained
};

class Storage
{
public:
    Storage();
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    bool open(const QString &root, QString *error);
    void close();

    // Guards the metadata. Every method takes it for its own reads and writes; a
    // caller holds it only to make several calls one step (check, then change).
    std::recursive_mutex mutex;

    QString diskPath(const QString &path) const;
    QString tempFile(); // a new name in the upload folder (same file system as the tree)
    QByteArray fileIdString(qint64 id) const;

    std::optional<Item> item(const QString &path); // synchronised with the disk
    QList<Item> children(const QString &dirPath); // sorted by name
    std::optional<Item> itemById(qint64 id); // synchronised with the disk; nullopt for an unknown id or one gone from disk
    bool ensureUserRoot(const QString &user);

    // Tree changes; each gives new etags to the item and every folder above it.
    std::optional<Item> makeDir(const QString &path);
    /** Moves tempFile into place as path's content. */
    std::optional<Item> storeFile(const QString &path, const QString &tempFile, qint64 mtime, const QByteArray &checksums);
    bool remove(const QString &path);
    bool move(const QString &from, const QString &to); // to must not exist
    bool copy(const QString &from, const QString &to, bool recursive);

    // Test controls.
    bool setEtag(const QString &path, const QByteArray &etag);
    // New etags for the item and every folder above it, as a change below them gives.
    void touch(const QString &path);
    bool setPermissions(const QString &path, const QByteArray &letters);
    bool setShareTypes(const QString &path, const QByteArray &types);
    bool setMountRoot(const QString &path, bool on);
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &value);

    // Dead properties.
    QList<DeadProperty> properties(const QString &path);
    QHash<QString, QList<DeadProperty>> childProperties(const QString &dirPath); // by child path
    void setProperty(const QString &path, const DeadProperty &property);
    void removeProperty(const QString &path, const QString &ns, const QString &name);

    static QByteArray checksumsOf(const QString &diskFile); // one pass over the content
    static bool isValidPath(const QString &path); // no empty, "." or ".." segments
    static QString parentPath(const QString &path);
    static QString fileName(const QString &path);

private:
    class Statement; // a cached prepared statement, reset when done
    class Transaction; // nests; commits when the outermost ends
    struct DiskState
    {
        bool exists = false; // a file or a folder
        bool isDir = false;
        qint64 size = 0;
        qint64 mtime = 0;
    };
    DiskState diskState(const QString &path) const;
    static DiskState diskStateOf(const struct stat &info);
    bool inSync(const std::optional<Item> &row, const DiskState &disk) const;
    std::optional<Item> sync(const QString &path, std::optional<Item> row, const DiskState &disk);

    bool exec(const char *sql);
    bool migrate();
    std::optional<Item> readRow(const QString &path);
    void writeRow(const Item &item, bool insert);
    bool updateRow(const QString &path, const std::function<void(Item &)> &change); // false where path is unknown
    qint64 deleteRows(const QString &path); // the size of the files removed
    qint64 subtreeFileSize(const QString &path);
    void insertNew(Item &item); // a folder starts with the size of the rows already below it
    Item newItem(const QString &path, bool isDir, qint64 size, qint64 mtime);
    // path and all folders above it get new etags; the folders among them also get sizeDelta.
    void bumpEtags(const QString &path, qint64 sizeDelta = 0);
    QByteArray newEtag();
    QByteArray metaValue(const char *key);
    void setMetaValue(const char *key, const QByteArray &value);

    struct Connection; // a SQLite connection with its cached statements
    std::unique_ptr<Connection> _db; // the one that writes; used under mutex
    // Read-only connections for the large reads of listings, which then run side by side.
    std::mutex _readersMutex;
    std::vector<std::unique_ptr<Connection>> _readers;
    QByteArray _dbFile;
    std::unique_ptr<Connection> takeReader();
    void returnReader(std::unique_ptr<Connection> reader);
    int _transactionDepth = 0;
    QString _dataDir;
    QString _tmpDir;
    QByteArray _instanceId;
    quint64 _tmpCounter = 0;
};

} // namespace TWC
