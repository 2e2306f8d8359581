/*
 * Keeps the process ids of an application's running instances in a small file and uses it to find,
 * probe and message them. At start the constructor locks the list, remembers the first live id,
 * adds its own and claims its own message channel; the destructor takes the same lock and drops
 * its id. A listed id proves nothing by itself: an instance counts as running only while another
 * holder has the QtLocalPeer name made from that id.
 */
#include "qtsingleapplication.h"

#include "qtlocalpeer.h"
#include "qtlockedfile.h"

#include "platform/localipc.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcSingleApplication, "quillmere.gui.singleapplication", QtInfoMsg)

using namespace TWC::Platform;

namespace {
// 1024 / 8 - 1 = 127: the last slot stays 0, so even a full list has its end mark.
constexpr int maxInstances = QtSingleApplication::instancesSize / int(sizeof(qint64)) - 1;

QString peerId(const QString &appId, qint64 pid)
{
    return appId + QLatin1Char('-') + QString::number(pid);
}
} // namespace

QtSingleApplication::QtSingleApplication(const QString &appId, int &argc, char **argv)
    : QApplication(argc, argv)
    , _appId(appId)
{
    if (LocalIpc::runtimeFolder().isEmpty()) {
        qCWarning(lcSingleApplication) << "Failed to initialize instances shared memory: no private runtime folder";
        return;
    }
    _instancesPath = instancesPath(appId);

    // Held until the own name is claimed below. Released earlier, another start could find this
    // pid listed but its name still free, and take it for dead.
    QtLockedFile lockfile(instanceListLockPath());
    lockfile.open(QtLockedFile::ReadWrite);
    lockfile.lock(QtLockedFile::WriteLock, true);

    QList<qint64> pids = readInstances();
    for (const qint64 pid : std::as_const(pids)) {
        if (isInstanceRunning(pid)) {
            _firstPeer = pid;
            break;
        }
    }
    // Crashed instances leave their entries behind; make room by dropping them.
    if (pids.size() >= maxInstances)
        pids.erase(std::remove_if(pids.begin(), pids.end(), [this](qint64 pid) { return !isInstanceRunning(pid); }),
            pids.end());
    // With 127 entries, 3 of them dead, 124 remain and this one becomes the 125th. With 127 live
    // ones it stays unlisted but still gets its channel.
    if (pids.size() < maxInstances)
        pids.append(QCoreApplication::applicationPid());
    else
        qCWarning(lcSingleApplication) << "The list of running instances is full; this one is not listed";
    writeInstances(pids);

    _pidPeer = new QtLocalPeer(this, peerId(appId, QCoreApplication::applicationPid()));
    connect(_pidPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
    // Called for its effect, not its answer: it takes this pid's name and starts listening.
    _pidPeer->isClient();

    lockfile.unlock();
}

QtSingleApplication::~QtSingleApplication()
{
    if (_instancesPath.isEmpty())
        return;
    const qint64 ownPid = QCoreApplication::applicationPid();
    QtLockedFile lockfile(instanceListLockPath());
    lockfile.open(QtLockedFile::ReadWrite);
    lockfile.lock(QtLockedFile::WriteLock, true);
    QList<qint64> kept;
    for (const qint64 pid : readInstances()) {
        // The own id goes without a probe: _pidPeer, a child object, outlives this body.
        if (pid != ownPid && isInstanceRunning(pid))
            kept.append(pid);
    }
    writeInstances(kept);
    lockfile.unlock();
}

QString QtSingleApplication::instanceListLockPath() const
{
    // Must not be the list file itself, because releasing a write lock removes the locked file.
    return LocalIpc::runtimeFolder() + QLatin1Char('/') + QtLocalPeer::socketNameForId(_appId)
        + QStringLiteral("-instances");
}

QString QtSingleApplication::instancesPath(const QString &appId)
{
    return LocalIpc::runtimeFolder() + QLatin1Char('/') + QtLocalPeer::socketNameForId(appId);
}

QList<qint64> QtSingleApplication::readInstances() const
{
    QList<qint64> pids;
    QFile file(_instancesPath);
    if (!file.open(QIODevice::ReadOnly))
        return pids; // none yet
    const QByteArray data = file.read(instancesSize);
    for (qsizetype at = 0; at + qsizetype(sizeof(qint64)) <= data.size() && pids.size() < maxInstances;
         at += sizeof(qint64)) {
        qint64 pid = 0;
        std::memcpy(&pid, data.constData() + at, sizeof(qint64));
        if (pid == 0)
            break;
        pids.append(pid);
    }
    return pids;
}

void QtSingleApplication::writeInstances(const QList<qint64> &pids)
{
    QByteArray data(instancesSize, '\0');
    const qsizetype count = std::min<qsizetype>(pids.size(), maxInstances);
    if (count > 0)
        std::memcpy(data.data(), pids.constData(), count * sizeof(qint64));
    QFile file(_instancesPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qCWarning(lcSingleApplication) << "Cannot write the list of running instances" << _instancesPath
                                       << file.errorString();
}

bool QtSingleApplication::isInstanceRunning(qint64 pid)
{
    if (pid == -1)
        pid = _firstPeer;
    if (pid == -1)
        return false;
    // Probing a free name takes it for a moment; the local peer gives it up on return.
    QtLocalPeer peer(this, peerId(_appId, pid));
    return peer.isClient();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout, qint64 pid)
{
    if (pid == -1)
        pid = _firstPeer;
    if (pid == -1)
        return false;
    QtLocalPeer peer(this, peerId(_appId, pid));
    return peer.deliverMessage(message, timeout);
}

} // namespace SharedTools
