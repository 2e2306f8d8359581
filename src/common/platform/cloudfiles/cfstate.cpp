// The placeholder state store: a versioned binary record in the user
// extended attribute "user.veldora.cfstate" of the item, so that it follows
// renames by other programs; where the file system has no user attributes, a
// sidecar store per sync root outside the root, keyed by path and checked
// against the inode.
#include "cfcore_p.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace TWC::Platform::CloudFiles {

namespace {
constexpr const char attributeName[] = "user.veldora.cfstate";
// Record: magic "VCF", format version, flags, pin state, then the
// snapshot, the logical size and the identity, little-endian.
constexpr char magic[] = { 'V', 'C', 'F' };
constexpr quint8 formatVersion = 1;
// Stored in the attribute when the record is too large for the file
// system's attribute space: the record then lives in the sidecar store.
constexpr char inSidecar[] = { 'V', 'C', 'F', 'S' };
enum Flag : quint8 {
    IsPlaceholder = 1,
    IsDehydrated = 2,
    IsInSync = 4,
    IsFreeing = 8,
};

std::atomic<bool> sidecarOnly { false };
std::mutex sidecarMutex;
QString sidecarFolder;
QSet<dev_t> warnedDevices;

qint64 mtimeNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// One store per sync root: path -> (inode, record).
struct Sidecar {
    QString file;
    QHash<QString, QPair<quint64, QByteArray>> entries;
};
QHash<QString, std::shared_ptr<Sidecar>> sidecars;

QString storeFolder()
{
    if (!sidecarFolder.isEmpty())
        return sidecarFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/veldora/cloudfiles");
}

// Called with sidecarMutex held.
Sidecar &sidecarFor(const QString &path)
{
    const QString root = registeredRootOf(path);
    auto &store = sidecars[root];
    if (store)
        return *store;
    store = std::make_shared<Sidecar>();
    const QByteArray name = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha1).toHex();
    store->file = storeFolder() + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".cfstate");
    QFile f(store->file);
    if (f.open(QIODevice::ReadOnly)) {
        QDataStream in(&f);
        quint32 count = 0;
        in >> count;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString p;
            quint64 inode = 0;
            QByteArray record;
            in >> p >> inode >> record;
            if (in.status() == QDataStream::Ok)
                store->entries.insert(p, { inode, record });
        }
    }
    return *store;
}

bool saveSidecar(const Sidecar &store)
{
    QDir().mkpath(QFileInfo(store.file).absolutePath());
    QSaveFile f(store.file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&f);
    out << quint32(store.entries.size());
    for (auto it = store.entries.constBegin(); it != store.entries.constEnd(); ++it)
        out << it.key() << it->first << it->second;
    return f.commit();
}

QString keyOf(const QString &path)
{
    return QDir::cleanPath(path);
}

void warnOnce(const QString &path, const struct stat &st)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    if (warnedDevices.contains(st.st_dev))
        return;
    warnedDevices.insert(st.st_dev);
    qCWarning(lcCloudFiles) << "no user extended attributes on the file system of" << path
                            << "; placeholder states are kept in a sidecar store";
}

State::Status sidecarRead(const QString &path, const struct stat &st, PlaceholderState *s)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    const auto &store = sidecarFor(path);
    const auto it = store.entries.constFind(keyOf(path));
    // Another file now has the name: its state is not this one's.
    if (it == store.entries.constEnd() || it->first != quint64(st.st_ino))
        return State::Status::None;
    return State::decode(it->second, s) ? State::Status::Ok : State::Status::Failed;
}

bool sidecarWrite(const QString &path, const struct stat &st, const QByteArray &record)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    auto &store = sidecarFor(path);
    store.entries.insert(keyOf(path), { quint64(st.st_ino), record });
    return saveSidecar(store);
}

bool unsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

enum class Attribute {
    Record, // the record is in `*record`
    InSidecar, // the record, if any, is in the sidecar store
    Absent,
    Failed,
};

Attribute readAttribute(const QString &path, const struct stat &st, QByteArray *record)
{
    if (sidecarOnly)
        return Attribute::InSidecar;
    const auto place = placeOf(path);
    if (!place.valid())
        return Attribute::Failed;
    char buf[8192];
    const ssize_t n = ::lgetxattr(place.systemName().constData(), attributeName, buf, sizeof buf);
    if (n == sizeof inSidecar && std::memcmp(buf, inSidecar, sizeof inSidecar) == 0)
        return Attribute::InSidecar;
    if (n >= 0) {
        *record = QByteArray(buf, int(n));
        return Attribute::Record;
    }
    if (errno == ENODATA)
        return Attribute::Absent;
    if (!unsupported(errno))
        return Attribute::Failed;
    warnOnce(path, st);
    return Attribute::InSidecar;
}

// Called with sidecarMutex held. The entry that the creation of the item now
// at the temporary name `path` filed: under that name, or under the item's
// own name in the same folder, for its inode and still matching it. A name
// that holds the inode itself (a hard link made instead of the rename) keeps
// its entry.
QString leftoverKey(const Sidecar &store, const QString &path, const struct stat &st)
{
    const QString own = keyOf(path);
    const auto it = store.entries.constFind(own);
    if (it != store.entries.constEnd() && it->first == quint64(st.st_ino))
        return own;
    const QString folder = own.left(own.lastIndexOf(QLatin1Char('/')) + 1);
    for (auto e = store.entries.constBegin(); e != store.entries.constEnd(); ++e) {
        if (e->first != quint64(st.st_ino) || !e.key().startsWith(folder)
            || e.key().indexOf(QLatin1Char('/'), folder.size()) != -1)
            continue;
        PlaceholderState s;
        if (!State::decode(e->second, &s) || !s.matchesSnapshot(st))
            continue;
        struct stat named;
        const auto place = placeOf(e.key());
        if (place.valid() && ::fstatat(place.folder(), place.name().constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_ino == st.st_ino && named.st_dev == st.st_dev)
            continue;
        return e.key();
    }
    return QString();
}
} // namespace

bool PlaceholderState::readsInSync(const struct stat &st) const
{
    return inSync && matchesSnapshot(st);
}

bool PlaceholderState::matchesSnapshot(const struct stat &st) const
{
    if (S_ISDIR(st.st_mode))
        return snapInode == quint64(st.st_ino);
    return snapSize == qint64(st.st_size) && snapMtimeNs == mtimeNs(st) && snapInode == quint64(st.st_ino);
}

void PlaceholderState::takeSnapshot(const struct stat &st)
{
    snapSize = st.st_size;
    snapMtimeNs = mtimeNs(st);
    snapInode = st.st_ino;
}

namespace State {

QByteArray encode(const PlaceholderState &s)
{
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    ds.writeRawData(magic, sizeof magic);
    const quint8 flags
        = (s.placeholder ? IsPlaceholder : 0) | (s.dehydrated ? IsDehydrated : 0) | (s.inSync ? IsInSync : 0)
        | (s.freeing ? IsFreeing : 0);
    ds << formatVersion << flags << qint32(s.pin) << s.snapSize << s.snapMtimeNs << s.snapInode << s.logicalSize
       << quint32(s.identity.size());
    ds.writeRawData(s.identity.constData(), int(s.identity.size()));
    return out;
}

bool decode(const QByteArray &bytes, PlaceholderState *s)
{
    if (bytes.size() < 3 || std::memcmp(bytes.constData(), magic, sizeof magic) != 0)
        return false;
    QDataStream ds(bytes.mid(3));
    ds.setByteOrder(QDataStream::LittleEndian);
    quint8 version = 0, flags = 0;
    qint32 pin = 0;
    quint32 identityLength = 0;
    ds >> version;
    // A newer format is not guessed at.
    if (version != formatVersion)
        return false;
    ds >> flags >> pin >> s->snapSize >> s->snapMtimeNs >> s->snapInode >> s->logicalSize >> identityLength;
    if (ds.status() != QDataStream::Ok || identityLength > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
        return false;
    s->identity.resize(identityLength);
    if (ds.readRawData(s->identity.data(), int(identityLength)) != int(identityLength))
        return false;
    s->placeholder = flags & IsPlaceholder;
    s->dehydrated = flags & IsDehydrated;
    s->inSync = flags & IsInSync;
    s->freeing = flags & IsFreeing;
    s->pin = CF_PIN_STATE(pin);
    return true;
}

// The state the attribute holds; nothing when it says the record is in the sidecar.
static std::optional<Status> readFromAttribute(const QString &path, const struct stat &st, PlaceholderState *s)
{
    *s = PlaceholderState();
    QByteArray record;
    switch (readAttribute(path, st, &record)) {
    case Attribute::Record:
        return decode(record, s) ? Status::Ok : Status::Failed;
    case Attribute::Absent:
        return Status::None;
    case Attribute::Failed:
        return Status::Failed;
    case Attribute::InSidecar:
        break;
    }
    return std::nullopt;
}

Status read(const QString &path, const struct stat &st, PlaceholderState *s)
{
    if (const auto status = readFromAttribute(path, st, s))
        return *status;
    return sidecarRead(path, st, s);
}

bool write(const QString &path, const struct stat &st, const PlaceholderState &s, const QString &storedAs)
{
    const QByteArray record = encode(s);
    const QString key = storedAs.isEmpty() ? path : storedAs;
    if (!sidecarOnly) {
        const auto place = placeOf(path);
        if (!place.valid()) {
            qCWarning(lcCloudFiles).noquote() << "storing the placeholder state of" << path << "failed:" << place.error();
            return false;
        }
        const QByteArray p = place.systemName();
        if (::lsetxattr(p.constData(), attributeName, record.constData(), size_t(record.size()), 0) == 0)
            return true;
        const int error = errno;
        if (error == E2BIG || error == ENOSPC || error == ERANGE) {
            // A long identity: the record goes to the sidecar, the attribute says so.
            return sidecarWrite(key, st, record)
                && ::lsetxattr(p.constData(), attributeName, inSidecar, sizeof inSidecar, 0) == 0;
        }
        if (!unsupported(error)) {
            qCWarning(lcCloudFiles) << "storing the placeholder state of" << path << "failed:" << strerror(error);
            return false;
        }
        warnOnce(path, st);
    }
    return sidecarWrite(key, st, record);
}

Status readLeftover(const QString &path, const struct stat &st, PlaceholderState *s, QString *sidecarKey)
{
    sidecarKey->clear();
    if (const auto status = readFromAttribute(path, st, s))
        return *status;
    std::lock_guard<std::mutex> lock(sidecarMutex);
    const auto &store = sidecarFor(path);
    const QString key = leftoverKey(store, path, st);
    if (key.isEmpty())
        return Status::None;
    if (!decode(store.entries.value(key).second, s))
        return Status::Failed;
    *sidecarKey = key;
    return Status::Ok;
}

bool forget(const QString &key, const struct stat &st)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    auto &store = sidecarFor(key);
    const auto it = store.entries.find(keyOf(key));
    if (it == store.entries.end() || it->first != quint64(st.st_ino))
        return true;
    store.entries.erase(it);
    return saveSidecar(store);
}

} // namespace State

namespace TestControl {
void setStateBackend(StateBackend backend)
{
    sidecarOnly = backend == StateBackend::Sidecar;
}

void setSidecarFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    sidecarFolder = folder;
    sidecars.clear();
}

QStringList sidecarPaths(const QString &root)
{
    std::lock_guard<std::mutex> lock(sidecarMutex);
    return sidecarFor(root).entries.keys();
}
} // namespace TestControl

} // namespace TWC::Platform::CloudFiles
