#include "convergencerunner.h"

#include "clientsideencryption.h"
#include "configfile.h"
#include "e2etesthelpers.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "invariants.h"
#include "platform/cloudfiles/cfapi.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/cloudfiles/simulatedside.h"
#include "platform/registry.h"
#include "syncfileitem.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "testfiles.h"
#include "testserver.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QMetaEnum>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace TWC::Convergence {

namespace {
    const QString userRoot = QStringLiteral("alice");
    constexpr char childMarker[] = "VELDORA_CONVERGENCE_CHILD";
    constexpr char childUrl[] = "VELDORA_CONVERGENCE_URL";
    constexpr char childLocal[] = "VELDORA_CONVERGENCE_LOCAL";
    constexpr char childJournal[] = "VELDORA_CONVERGENCE_JOURNAL";
    constexpr char childRemote[] = "VELDORA_CONVERGENCE_REMOTE";
    constexpr char childIgnoreHidden[] = "VELDORA_CONVERGENCE_IGNORE_HIDDEN";
    constexpr char childVirtualFiles[] = "VELDORA_CONVERGENCE_VIRTUAL_FILES";
    constexpr char childRegistry[] = "VELDORA_CONVERGENCE_REGISTRY";
    constexpr char childFreeingKilled[] = "VELDORA_CONVERGENCE_FREEING_KILLED";

    // The plug-in as a folder in that mode starts it: new server files come as placeholders.
    // A Cloud Files root keeps its registrations in the case's own registry, and is
    // served to the simulated side only: nothing but the client reads it.
    QSharedPointer<Vfs> startVfs(Vfs::Mode mode, const QString &localRoot, SyncJournalDb *journal, const AccountPtr &account,
        const QString &remoteFolder)
    {
        QSharedPointer<Vfs> vfs(createVfsFromPlugin(mode).release());
        if (!vfs)
            return vfs;
        VfsSetupParams params;
        params.filesystemPath = localRoot;
        params.journal = journal;
        params.account = account;
        params.remotePath = remoteFolder;
        params.providerName = QStringLiteral("Veldora");
        params.alias = QStringLiteral("convergence");
        if (mode == Vfs::WindowsCfApi)
            Platform::CloudFiles::TestControl::setFuseEnabled(false);
        vfs->start(params);
        const auto rootPin = vfs->pinState(QString());
        if (!rootPin || *rootPin == PinState::AlwaysLocal)
            vfs->setPinState(QString(), PinState::Unspecified);
        return vfs;
    }

    PinState pinStateOf(VirtualFiles::Pin pin)
    {
        switch (pin) {
        case VirtualFiles::AlwaysLocal:
            return PinState::AlwaysLocal;
        case VirtualFiles::OnlineOnly:
            return PinState::OnlineOnly;
        case VirtualFiles::Unspecified:
            break;
        }
        return PinState::Unspecified;
    }

    QString joined(const QString &root, const QString &path) { return root + path; }

    // A Cloud Files placeholder whose data is not on the disk.
    bool isDehydrated(const QString &path)
    {
        const auto attributes = Platform::CloudFiles::GetFileAttributesW(path);
        return attributes != Platform::CloudFiles::INVALID_FILE_ATTRIBUTES
            && (attributes & Platform::CloudFiles::FILE_ATTRIBUTE_SPARSE_FILE);
    }

    // What a dehydrated placeholder reads as in a tree: it has no content on the disk.
    const QByteArray dehydratedContent = QByteArrayLiteral("<dehydrated placeholder>");

    QString &caseRegistry()
    {
        static QString folder;
        return folder;
    }

    void useRegistry(const QString &folder)
    {
        caseRegistry() = folder;
        Platform::Registry::setRoot(Platform::Registry::Hive::CurrentUser, folder + QStringLiteral("/user"));
        Platform::Registry::setRoot(Platform::Registry::Hive::LocalMachine, folder + QStringLiteral("/machine"));
    }

    // The exclude list shipped beside the program, loaded as the command line client loads it.
    bool loadShippedExcludes(ExcludedFiles &excludes)
    {
        excludes.addExcludeFilePath(ConfigFile::excludeFileFromSystem());
        return QFileInfo::exists(ConfigFile::excludeFileFromSystem()) && excludes.reloadExcludeFiles();
    }

    // The entries of a tree read at root that the shipped list leaves out, and all below them.
    // The built-in rules (conflict copies, refused names) stay with the checks.
    QSet<QString> listedExcludes(const Tree &tree, const QString &root)
    {
        ExcludedFiles listed(root);
        listed.setExcludeConflictFiles(false);
        loadShippedExcludes(listed);
        QSet<QString> out;
        QStringList folders;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QString &path = it.key();
            const bool below = std::any_of(
                folders.cbegin(), folders.cend(), [&path](const QString &folder) { return isBelow(path, folder); });
            if (below
                || (trelm_excluded_common(path, false) == TRELM_EXCLUDE_NONE
                    && listed.isExcluded(root + path, root, false))) {
                out.insert(path);
                folders << path;
            }
        }
        return out;
    }

    Tree readTree(const QString &root)
    {
        Tree tree;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        const QString prefix = QDir(root).absolutePath() + QLatin1Char('/');
        while (it.hasNext()) {
            it.next();
            const QString relative = it.fileInfo().absoluteFilePath().mid(prefix.size());
            if (it.fileInfo().isDir()) {
                tree.insert(relative, Entry { true, {}, 0 });
            } else {
                QFile file(it.filePath());
                Entry entry;
                if (isDehydrated(it.filePath()))
                    entry.content = dehydratedContent;
                else
                    entry.content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
                entry.mtime = it.fileInfo().lastModified().toSecsSinceEpoch();
                tree.insert(relative, entry);
            }
        }
        return tree;
    }

    // A placeholder of the local tree counts as the server's file it stands for: one of
    // the same name and modification time that the folder holds no other file for.
    // Anything else stays under its own name, and so differs from the server.
    Tree withPlaceholdersResolved(const Tree &local, const Tree &server)
    {
        Tree out;
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            const QString &path = it.key();
            if (!it->dir && it->content == dehydratedContent) {
                // A Cloud Files placeholder keeps the name of its file.
                const auto onServer = server.constFind(path);
                if (onServer != server.cend() && !onServer->dir && onServer->mtime == it->mtime) {
                    out.insert(path, *onServer);
                    continue;
                }
            }
            if (!it->dir && path.endsWith(virtualSuffix) && it->content == " ") {
                const QString real = path.chopped(virtualSuffix.size());
                const auto onServer = server.constFind(real);
                if (!local.contains(real) && onServer != server.cend() && !onServer->dir
                    && onServer->mtime == it->mtime) {
                    out.insert(real, *onServer);
                    continue;
                }
            }
            out.insert(path, *it);
        }
        return out;
    }

    // What lies in the account's root outside a sync root below it: nothing when the root is synced.
    Tree besideSyncRoot(const Tree &account, const QString &syncRoot)
    {
        Tree out;
        for (auto it = account.cbegin(); !syncRoot.isEmpty() && it != account.cend(); ++it) {
            if (!isBelow(it.key(), syncRoot))
                out.insert(it.key(), *it);
        }
        return out;
    }

    QStringList namesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // What an op takes away from a tree: the contents it overwrites or removes.
    QSet<QByteArray> replacedBy(const Tree &tree, const Op &op)
    {
        QSet<QByteArray> out;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it->dir)
                continue;
            const bool hit = it.key() == op.path || isBelow(it.key(), op.path);
            if (hit && (op.kind == Op::Edit || op.kind == Op::Remove || op.kind == Op::FileToDir || op.kind == Op::DirToFile))
                out.insert(it->content);
        }
        return out;
    }

    bool setMtime(const QString &file, qint64 mtime)
    {
        return TestFiles::setModificationTime(file, QDateTime::fromSecsSinceEpoch(mtime));
    }

    // A file written where the last sync left a placeholder meets the server's file there.
    bool writesBesidePlaceholder(const QString &root, const Op &op, const VirtualFiles &virtualFiles)
    {
        const QString path = joined(root, op.path);
        const bool written = op.kind == Op::Edit || op.kind == Op::CreateFile || op.kind == Op::DirToFile;
        // A placeholder moved or removed first may still leave its file here on the server.
        if (virtualFiles.cloudFiles)
            return written
                && (isDehydrated(path) || (!QFileInfo::exists(path) && virtualFiles.dehydrated.contains(op.path)));
        return written && !QFileInfo::exists(path)
            && (QFileInfo::exists(path + virtualSuffix) || virtualFiles.dehydrated.contains(op.path));
    }

    // A dehydrated Cloud Files placeholder, or a suffix placeholder standing without its file.
    bool isPlaceholder(const QString &path, const VirtualFiles &virtualFiles)
    {
        if (virtualFiles.cloudFiles)
            return isDehydrated(path);
        return virtualFiles.on && !QFileInfo::exists(path) && QFileInfo::exists(path + virtualSuffix);
    }

    // A change to a file that is a placeholder here: the user removes, moves or
    // replaces the placeholder; an edit writes the file beside it. False when the disk refused
    // it: a move onto a name still taken there (a placeholder left beside a file written and
    // moved away) is not made, so the case's history must not have it either.
    bool applyLocally(const QString &root, const Op &op)
    {
        const QString path = joined(root, op.path);
        const bool placeholder = !QFileInfo::exists(path) && QFileInfo::exists(path + virtualSuffix);
        const QString existing = placeholder ? path + virtualSuffix : path;
        auto write = [](const QString &file, const Op &op) {
            // A program saves over a Cloud Files placeholder by replacing it.
            if (isDehydrated(file))
                QFile::remove(file);
            if (!TestFiles::writeFile(file, op.content) || !setMtime(file, op.mtime))
                qWarning("cannot write the local file %s", qPrintable(file));
        };
        auto remove = [](const QString &file) {
            if (QFileInfo(file).isDir())
                QDir(file).removeRecursively();
            else
                QFile::remove(file);
        };
        switch (op.kind) {
        case Op::CreateFile:
        case Op::Edit:
            write(path, op);
            break;
        case Op::CreateDir:
            QDir().mkpath(path);
            break;
        case Op::Remove:
            remove(existing);
            break;
        case Op::Move:
            if (!QDir().rename(existing, joined(root, placeholder ? op.to + virtualSuffix : op.to))) {
                qWarning("cannot move the local item %s", qPrintable(op.path));
                return false;
            }
            break;
        case Op::FileToDir:
            remove(existing);
            QDir().mkpath(path);
            write(path + QLatin1Char('/') + op.to, op);
            break;
        case Op::DirToFile:
            remove(existing);
            write(path, op);
            break;
        }
        return true;
    }

    void applyOnServer(SyncScenario &s, const Op &op)
    {
        switch (op.kind) {
        case Op::CreateFile:
        case Op::Edit:
            s.serverFile(op.path, op.content, op.mtime);
            break;
        case Op::CreateDir:
            s.serverDir(op.path + QLatin1Char('/'));
            break;
        case Op::Remove:
            s.removeServer(op.path);
            break;
        case Op::Move:
            s.moveServer(op.path, op.to);
            break;
        case Op::FileToDir:
            s.removeServer(op.path);
            s.serverDir(op.path + QLatin1Char('/'));
            s.serverFile(op.path + QLatin1Char('/') + op.to, op.content, op.mtime);
            break;
        case Op::DirToFile:
            s.removeServer(op.path);
            s.serverFile(op.path, op.content, op.mtime);
            break;
        }
    }

    ScriptedReply faultReply(const ServerFault &fault)
    {
        ScriptedReply reply;
        reply.method = fault.method;
        reply.path = SyncScenario::davPath(QString()) + QStringLiteral("/*");
        reply.count = fault.count;
        switch (fault.kind) {
        case ServerFault::Status500:
            reply.status = 500;
            break;
        case ServerFault::CutConnection:
            reply.cutAfterBodyBytes = 0;
            break;
        case ServerFault::Delay:
            reply.delayMs = 300;
            break;
        case ServerFault::EtagChange:
            reply.changeEtag = true;
            break;
        }
        return reply;
    }

    // Items that still ask for work; a name the server refuses is reported in every run.
    bool isWork(const SyncFileItem &item)
    {
        if (item._instruction == TRELM_INSTRUCTION_NONE)
            return false;
        // An entry skipped for a server error is looked at again in the next run.
        if (item._instruction == TRELM_INSTRUCTION_IGNORE)
            return item._type != ItemTypeSkip && !item._errorString.isEmpty() && !mayStayOneSided(item.destination());
        return !(item._instruction == TRELM_INSTRUCTION_ERROR && mayStayOneSided(item.destination()));
    }

    struct RunReport
    {
        bool finished = false;
        bool success = false;
        QStringList work; // described
        QStringList sentUp; // where the run wrote or removed on the server
        QStringList failures; // "path: error"
        bool failedUnexpectedly = false;
    };

    RunReport runOnce(SyncScenario &s, SyncEngine &engine, const std::function<void()> &onFirstItem)
    {
        RunReport report;
        QEventLoop loop;
        bool firstItemSeen = false;
        QObject::connect(&engine, &SyncEngine::aboutToPropagate, &loop, [&report](SyncFileItemVector &items) {
            for (const SyncFileItemPtr &item : std::as_const(items)) {
                if (isWork(*item))
                    report.work << SyncScenario::describe(*item);
                if (isWork(*item) && item->_direction == SyncFileItem::Up) {
                    report.sentUp << item->destination() << item->_file;
                    // The server knows a placeholder by the name of its file.
                    for (const QString &path : { item->destination(), item->_file }) {
                        if (path.endsWith(virtualSuffix))
                            report.sentUp << path.chopped(virtualSuffix.size());
                    }
                }
            }
        });
        QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&](const SyncFileItemPtr &item, ErrorCategory) {
            if (!firstItemSeen && onFirstItem) {
                firstItemSeen = true;
                onFirstItem();
            }
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus && isWork(*item)) {
                report.failures << item->destination() + QStringLiteral(": ") + item->_errorString;
                // A folder kept for a file the server refuses is reported again in every run, rightly.
                if (item->_errorString.contains(forbiddenName))
                    report.work.removeAll(SyncScenario::describe(*item));
                else
                    report.failedUnexpectedly = true;
            }
        });
        QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool success) {
            report.finished = true;
            report.success = success;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
        loop.exec();
        Q_UNUSED(s);
        return report;
    }

    // A run in a child process, killed delayMs after its afterItems-th completed item (its start
    // for 0), as a crash would end it; whether it was killed.
    bool crashedRun(
        SyncScenario &s, const RunnerOptions &options, int afterItems, int delayMs, int freeingKilled, QString *log)
    {
        s.journal().close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
        env.insert(QString::fromLatin1(childUrl), s.server().url().toString());
        env.insert(QString::fromLatin1(childLocal), s.localRoot());
        env.insert(QString::fromLatin1(childJournal), s.journal().databaseFilePath());
        env.insert(QString::fromLatin1(childRemote), s.remoteFolder());
        if (options.ignoreHiddenFiles)
            env.insert(QString::fromLatin1(childIgnoreHidden), QStringLiteral("1"));
        if (s.options()._vfs && s.options()._vfs->mode() != Vfs::Off) {
            env.insert(QString::fromLatin1(childVirtualFiles), QString::number(int(s.options()._vfs->mode())));
            env.insert(QString::fromLatin1(childRegistry), caseRegistry());
        }
        if (freeingKilled > 0)
            env.insert(QString::fromLatin1(childFreeingKilled), QString::number(freeingKilled));
        QProcess child;
        child.setProcessEnvironment(env);
        // Its log, when asked for, to look into a crash a seed found.
        child.setStandardErrorFile(qEnvironmentVariableIsSet("VELDORA_CONVERGENCE_CHILD_LOG")
                ? qEnvironmentVariable("VELDORA_CONVERGENCE_CHILD_LOG")
                : QProcess::nullDevice(),
            QIODevice::Append);
        child.start(options.childProgram, QStringList());
        if (!child.waitForStarted(10000)) {
            *log = QStringLiteral("the crash child did not start: ") + child.errorString();
            return false;
        }
        // The child says "started" and then "item" for each completed item, one per line.
        int items = -1;
        QDeadlineTimer deadline(30000);
        while (items < afterItems && child.state() == QProcess::Running && !deadline.hasExpired()) {
            child.waitForReadyRead(50);
            while (child.canReadLine()) {
                child.readLine();
                ++items;
            }
        }
        bool killed = false;
        if (child.state() == QProcess::Running && !child.waitForFinished(delayMs)) {
            child.kill();
            killed = true;
        }
        child.waitForFinished(10000);
        *log = killed ? QStringLiteral("the child was killed %1 ms after item %2").arg(delayMs).arg(afterItems)
                      : QStringLiteral("the child ended before the crash, exit code %1").arg(child.exitCode());
        return killed;
    }
}

namespace {
    // The case's folder in its virtual-files mode, and the synced files that the last sync left
    // as placeholders: in suffix mode a one-byte file beside the name, as Cloud Files a
    // dehydrated placeholder of the name (the other files and folders are placeholders in
    // sync), each with the journal row of a placeholder.
    bool setUpPlaceholders(SyncScenario &s, const VirtualFiles &virtualFiles)
    {
        const Vfs::Mode mode = virtualFiles.cloudFiles ? Vfs::WindowsCfApi : Vfs::WithSuffix;
        s.options()._vfs = startVfs(mode, s.localRoot(), &s.journal(), s.account(), s.remoteFolder());
        if (!s.options()._vfs)
            return false;
        if (mode == Vfs::WindowsCfApi) {
            bool converted = true;
            s.journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
                const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
                converted = converted
                    && s.options()._vfs->convertToPlaceholder(s.localRoot() + record.path(), *item, QString(), Vfs::AllMetadata);
            });
            if (!converted)
                return false;
        }
        for (const QString &path : virtualFiles.dehydrated) {
            SyncJournalFileRecord record;
            if (!s.journal().getFileRecord(path, &record) || !record.isValid())
                return false;
            if (mode == Vfs::WindowsCfApi) {
                if (!QFile::remove(s.localRoot() + path)
                    || !s.options()._vfs->createPlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record)))
                    return false;
                record._type = ItemTypeVirtualFile;
                FileSystem::getInode(s.localRoot() + path, &record._inode);
                if (!s.journal().setFileRecord(record))
                    return false;
                continue;
            }
            const QString placeholder = s.localRoot() + path + virtualSuffix;
            if (!QFile::remove(s.localRoot() + path) || !TestFiles::writeFile(placeholder, " ")
                || !setMtime(placeholder, record._modtime))
                return false;
            record._path = (path + virtualSuffix).toUtf8();
            record._type = ItemTypeVirtualFile;
            FileSystem::getInode(placeholder, &record._inode);
            if (!s.journal().deleteFileRecord(path) || !s.journal().setFileRecord(record))
                return false;
        }
        return true;
    }

    // A Cloud Files root is disconnected and unregistered when its case ends.
    struct VfsStop
    {
        SyncScenario &s;
        ~VfsStop()
        {
            if (!s.options()._vfs || s.options()._vfs->mode() != Vfs::WindowsCfApi)
                return;
            s.options()._vfs->stop();
            s.options()._vfs->unregisterFolder();
        }
    };
}

namespace {
const QString encryptedFolder = QStringLiteral("vault");

// One key pair for every encrypted case of the process: the key set-up is tested elsewhere.
const KeyAndCertificate &encryptionKeys()
{
    static const KeyAndCertificate keys = E2eTest::makeUsers({ userRoot }).first();
    return keys;
}

void makeEncryptionReady(const AccountPtr &account)
{
    QVariantMap caps = capabilities();
    caps.insert(
        QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")).toVariantMap());
    account->setCapabilities(caps);
    E2eTest::makeReady(*account->e2e(), encryptionKeys());
}

// Runs until a run has nothing left to do; whether it got there within maxRuns.
bool syncUntilQuiet(
    SyncScenario &s, SyncEngine &engine, SyncJournalDb &journal, int maxRuns, const QString &who, QStringList *log)
{
    for (int run = 0; run < maxRuns; ++run) {
        const RunReport report = runOnce(s, engine, nullptr);
        *log << QStringLiteral("%1 run %2: %3, %4 items%5%6")
                    .arg(who)
                    .arg(run + 1)
                    .arg(!report.finished    ? QStringLiteral("did not finish")
                            : report.success ? QStringLiteral("success")
                                             : QStringLiteral("failed"))
                    .arg(report.work.size())
                    .arg(report.work.isEmpty() ? QString()
                                               : QStringLiteral(": ") + report.work.join(QStringLiteral("; ")))
                    .arg(report.failures.isEmpty()
                            ? QString()
                            : QStringLiteral(" | errors: ") + report.failures.join(QStringLiteral("; ")));
        if (!report.finished)
            return false;
        // A run that failed before it found work (a refused listing) is no quiet run.
        const bool clean = report.success || (!report.failedUnexpectedly && !report.failures.isEmpty());
        if (report.work.isEmpty() && clean && engine.isAnotherSyncNeeded() != SyncEngine::FollowUpNow)
            return true;
        journal.wipeErrorBlacklist();
    }
    return false;
}

// Reads every dehydrated placeholder below root as another program would, so that the tree
// holds what hydrating them gives; the paths whose read failed.
QStringList hydrateAll(const QString &root, Vfs &vfs)
{
    QStringList failed;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isDehydrated(path))
            continue;
        const auto read
            = Platform::CloudFiles::Simulated::requestRead(path, 0, std::max<qint64>(1, it.fileInfo().size()), 4242);
        const bool done = waitUntil([&] { return read.result.isFinished() && !vfs.isHydrating(); }, 30000);
        if (!done || !read.result.result() || isDehydrated(path))
            failed << path.mid(root.size());
    }
    return failed;
}

// A case inside an encrypted folder: the local side is the scenario's folder, the server's side a
// second device of the same user, whose changes reach the server through its own runs. The checks
// compare the two devices' copies of the folder.
Outcome runEncryptedCase(const Case &c, const RunnerOptions &options)
{
    Outcome outcome;
    SyncScenario s;
    s.setRemoteFolder(c.remoteFolder);
    if (!s.start()) {
        outcome.violations << QStringLiteral("the test server or the journal did not start");
        return outcome;
    }
    makeEncryptionReady(s.account());
    // Below the account's root, a plain folder of the encrypted folder's name stands beside the sync root:
    // a request that misses the root lands there.
    const QString besideFolder = userRoot + QLatin1Char('/') + encryptedFolder;
    const QString besideFile = s.server().localPath(besideFolder) + QStringLiteral("/beside.txt");
    const bool belowRoot = c.remoteFolder != QLatin1String("/");
    if (belowRoot
        && (!QDir().mkpath(s.server().localPath(s.serverItem(QString())))
            || !TestFiles::writeFile(besideFile, "beside the sync root"))) {
        outcome.violations << QStringLiteral("set-up: the folders below the account's root cannot be made");
        return outcome;
    }
    QTemporaryDir serverSide;
    const QString otherRoot = serverSide.filePath(QStringLiteral("local")) + QLatin1Char('/');
    QDir().mkpath(otherRoot + encryptedFolder);
    SyncJournalDb otherJournal(serverSide.filePath(QStringLiteral("journal.db")));
    AccountPtr other
        = makeAccount(s.account()->url(), new FixedLoginCredentials(ServerFixture<>::user, ServerFixture<>::password));
    other->setDavUser(ServerFixture<>::user);
    makeEncryptionReady(other);
    SyncEngine otherEngine(other, otherRoot, SyncOptions(), s.remoteFolder(), &otherJournal);
    SyncEngine engine(s.account(), s.localRoot(), s.options(), s.remoteFolder(), &s.journal());
    if (!loadShippedExcludes(engine.excludedFiles()) || !loadShippedExcludes(otherEngine.excludedFiles())) {
        outcome.violations
            << QStringLiteral("the shipped exclude list %1 cannot be read").arg(ConfigFile::excludeFileFromSystem());
        return outcome;
    }

    // The last sync: the folder made and encrypted by the second device, the base written into it, both synced.
    const auto setUpFailed = [&outcome](const QString &what) {
        outcome.violations << QStringLiteral("set-up: ") + what;
        return outcome;
    };
    if (!syncUntilQuiet(s, otherEngine, otherJournal, options.maxRuns, QStringLiteral("second device"), &outcome.log))
        return setUpFailed(QStringLiteral("the folder did not reach the server"));
    SyncJournalFileRecord record;
    if (!otherJournal.getFileRecord(encryptedFolder, &record) || !record.isValid())
        return setUpFailed(QStringLiteral("the folder has no record"));
    EncryptFolderJob encrypt(other, &otherJournal, encryptedFolder, encryptedFolder, s.remoteFolder(), record._fileId);
    QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
    encrypt.start();
    if (!encrypted.wait(30000) || encrypted.first().first().toInt() != EncryptFolderJob::Success)
        return setUpFailed(QStringLiteral("the folder was not made encrypted"));
    const QString otherFolder = otherRoot + encryptedFolder + QLatin1Char('/');
    for (auto it = c.base.cbegin(); it != c.base.cend(); ++it) {
        if (it->dir)
            QDir().mkpath(otherFolder + it.key());
        else if (!TestFiles::writeFile(otherFolder + it.key(), it->content)
            || !setMtime(otherFolder + it.key(), SyncScenario::defaultMtime))
            return setUpFailed(QStringLiteral("cannot write %1").arg(it.key()));
    }
    if (!syncUntilQuiet(s, otherEngine, otherJournal, options.maxRuns, QStringLiteral("second device"), &outcome.log)
        || !syncUntilQuiet(s, engine, s.journal(), options.maxRuns, QStringLiteral("first device"), &outcome.log))
        return setUpFailed(QStringLiteral("the base did not sync"));
    const QString localFolder = s.localRoot() + encryptedFolder + QLatin1Char('/');
    if (readTree(localFolder) != readTree(otherFolder))
        return setUpFailed(QStringLiteral("the devices hold different bases"));
    // Cloud Files on the first device from here on: the synced base as placeholders, some dehydrated.
    QTemporaryDir registry;
    std::unique_ptr<SyncEngine> withPlaceholders;
    SyncEngine *first = &engine;
    VfsStop vfsStop { s };
    if (c.virtualFiles.on) {
        useRegistry(registry.path());
        VirtualFiles inFolder = c.virtualFiles;
        for (QString &path : inFolder.dehydrated)
            path.prepend(encryptedFolder + QLatin1Char('/'));
        if (!setUpPlaceholders(s, inFolder))
            return setUpFailed(QStringLiteral("the placeholders could not be set up"));
        withPlaceholders
            = std::make_unique<SyncEngine>(s.account(), s.localRoot(), s.options(), s.remoteFolder(), &s.journal());
        if (!loadShippedExcludes(withPlaceholders->excludedFiles()))
            return setUpFailed(QStringLiteral("the shipped exclude list cannot be read"));
        first = withPlaceholders.get();
        // The sync that left the placeholders ended here, as the engine records it.
        s.journal().keyValueStoreSet(SyncEngine::lastSyncEndKey(), QDateTime::currentMSecsSinceEpoch());
    }

    History history;
    history.base = c.base;
    history.agitated = c.agitation.any();
    QThread::msleep(20);
    Tree local = c.base;
    // A placeholder's move is undone in an encrypted folder: a file written or moved to its old
    // place meets it there.
    QSet<QString> leftByPlaceholders;
    // With Cloud Files, a folder moved into another folder is uploaded anew at its target and its
    // source stays on the server for good: a file or folder made at or above that name meets it.
    QSet<QString> keptFolderSources;
    for (const Op &op : c.local) {
        const bool folderMovedAcross = c.virtualFiles.cloudFiles && op.kind == Op::Move && local.contains(op.path)
            && local.value(op.path).dir && parentOf(op.path) != parentOf(op.to);
        const Tree before = local;
        if (!apply(local, op))
            continue;
        const bool besidePlaceholder = writesBesidePlaceholder(localFolder, op, c.virtualFiles);
        const bool dehydratedMoved
            = op.kind == Op::Move && c.virtualFiles.cloudFiles && isDehydrated(joined(localFolder, op.path));
        if (!applyLocally(localFolder, op)) {
            local = before;
            continue;
        }
        const bool written = op.kind == Op::Edit || op.kind == Op::CreateFile || op.kind == Op::DirToFile;
        const bool made = written || op.kind == Op::Move || op.kind == Op::CreateDir || op.kind == Op::FileToDir;
        const QString placed = op.kind == Op::Move ? op.to : op.path;
        if (besidePlaceholder)
            history.writtenBesidePlaceholders.insert(op.path);
        if ((written || op.kind == Op::Move) && leftByPlaceholders.contains(placed))
            history.writtenBesidePlaceholders.insert(placed);
        if (made
            && std::any_of(keptFolderSources.cbegin(), keptFolderSources.cend(),
                [&placed](const QString &kept) { return kept == placed || isBelow(kept, placed); }))
            history.writtenBesidePlaceholders.insert(placed);
        if (folderMovedAcross)
            keptFolderSources.insert(op.path);
        if (dehydratedMoved)
            leftByPlaceholders.insert(op.path);
        if (op.kind == Op::Move)
            history.localMoves.append({ op.path, op.to });
    }
    // A folder moved away whose old name a file took is no move but a new folder: the placeholders
    // that went along with it are moved each on its own, and undone as well.
    for (const auto &[from, to] : std::as_const(history.localMoves)) {
        if (!c.virtualFiles.cloudFiles || !c.base.value(from).dir || !local.contains(from) || local.value(from).dir
            || isDehydrated(joined(localFolder, from)))
            continue;
        for (const QString &placeholder : c.virtualFiles.dehydrated) {
            if (isBelow(placeholder, from))
                leftByPlaceholders.insert(placeholder);
        }
    }
    // The undone move brings the placeholder back into its folders, so a local file made in the
    // place of one of them meets the server's folder there.
    history.writtenBesidePlaceholders.unite(foldersMadeFilesAbove(leftByPlaceholders, c.base, local));
    for (const auto &[path, pin] : c.virtualFiles.pins)
        s.options()._vfs->setPinState(
            path.isEmpty() ? encryptedFolder : encryptedFolder + QLatin1Char('/') + path, pinStateOf(pin));
    Tree server = c.base;
    for (const Op &op : c.server) {
        if (!apply(server, op))
            continue;
        applyLocally(otherFolder, op);
        if (op.kind == Op::Move)
            history.serverMoves.append({ op.path, op.to });
    }
    history.localAfter = local;
    history.serverAfter = server;
    if (!syncUntilQuiet(s, otherEngine, otherJournal, options.maxRuns, QStringLiteral("second device"), &outcome.log))
        outcome.violations << QStringLiteral("termination: the second device's changes did not reach the server");

    for (const ServerFault &fault : c.agitation.faults)
        s.server().addScriptedReply(faultReply(fault));
    const bool converged
        = syncUntilQuiet(s, *first, s.journal(), options.maxRuns, QStringLiteral("first device"), &outcome.log);
    outcome.runs = int(outcome.log.size());
    if (!converged)
        outcome.violations << QStringLiteral("termination: still items to sync after %1 runs").arg(options.maxRuns);
    // The trouble was the first device's; the second one only reads what the server holds now.
    s.server().clearScriptedReplies();
    if (!syncUntilQuiet(s, otherEngine, otherJournal, options.maxRuns, QStringLiteral("second device"), &outcome.log))
        outcome.violations << QStringLiteral("termination: the second device did not take the server's state");

    // The second device's copy stands for the server: it is what the server's files decrypt to.
    // Placeholders count by what reading them brings.
    if (c.virtualFiles.on) {
        for (const QString &path : hydrateAll(localFolder, *s.options()._vfs))
            outcome.violations << QStringLiteral("hydration: reading %1 failed").arg(path);
    }
    Snapshot end;
    end.local = readTree(localFolder);
    end.server = readTree(otherFolder);
    end.excluded = listedExcludes(end.local, localFolder) + listedExcludes(end.server, otherFolder);
    const QString prefix = encryptedFolder + QLatin1Char('/');
    // The server's etag of each file, found by the encrypted name the second device knows it by.
    otherJournal.getFilesBelowPath(prefix.toUtf8().chopped(1), [&end, &prefix, &s](const SyncJournalFileRecord &row) {
        if (row._type != ItemTypeDirectory)
            end.serverEtags.insert(
                row.path().mid(prefix.size()), s.server().etag(s.serverItem(row.e2eMangledName())));
    });
    s.journal().getFilesBelowPath(prefix.toUtf8().chopped(1), [&end, &prefix](const SyncJournalFileRecord &row) {
        end.journal.insert(
            row.path().mid(prefix.size()), JournalRow { row._type == ItemTypeDirectory, row._etag, row._fileSize });
    });
    outcome.violations << checkConvergence(end) + checkNoDataLoss(history, end) + checkNoSurprises(history, end);
    if (belowRoot
        && (s.server().isEncrypted(besideFolder)
            || QDir(s.server().localPath(besideFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                != QStringList { QStringLiteral("beside.txt") }))
        outcome.violations << QStringLiteral("outside the sync folder: the folder %1 beside it changed").arg(besideFolder);
    return outcome;
}
} // namespace

QVariantMap capabilities()
{
    QJsonObject all = TestServer::defaultCapabilities();
    QJsonObject files = all.value(QStringLiteral("files")).toObject();
    files.insert(QStringLiteral("forbidden_filenames"), QJsonArray { forbiddenName });
    all.insert(QStringLiteral("files"), files);
    return all.toVariantMap();
}

bool isCrashChild()
{
    return qEnvironmentVariableIsSet(childMarker);
}

int childMain()
{
    auto *credentials = new FixedLoginCredentials(ServerFixture<>::user, ServerFixture<>::password);
    AccountPtr account = makeAccount(QUrl(qEnvironmentVariable(childUrl)), credentials);
    account->setDavUser(ServerFixture<>::user);
    account->setCapabilities(capabilities());
    SyncJournalDb journal(qEnvironmentVariable(childJournal));
    if (!journal.open())
        return 2;
    SyncOptions options;
    if (qEnvironmentVariableIsSet(childVirtualFiles)) {
        useRegistry(qEnvironmentVariable(childRegistry));
        options._vfs = startVfs(Vfs::Mode(qEnvironmentVariableIntValue(childVirtualFiles)),
            qEnvironmentVariable(childLocal), &journal, account, qEnvironmentVariable(childRemote));
        if (!options._vfs)
            return 4;
    }
    if (qEnvironmentVariableIsSet(childFreeingKilled))
        Platform::CloudFiles::TestControl::killNextFreeingAfter(qEnvironmentVariableIntValue(childFreeingKilled));
    SyncEngine engine(account, qEnvironmentVariable(childLocal), options, qEnvironmentVariable(childRemote), &journal);
    engine.setIgnoreHiddenFiles(qEnvironmentVariableIsSet(childIgnoreHidden));
    if (!loadShippedExcludes(engine.excludedFiles()))
        return 3;
    QObject::connect(&engine, &SyncEngine::started, qApp, [] {
        std::fputs("started\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&engine, &SyncEngine::itemCompleted, qApp, [] {
        std::fputs("item\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&engine, &SyncEngine::finished, qApp, [](bool success) { QCoreApplication::exit(success ? 0 : 1); });
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

namespace {
Outcome runPlainCase(const Case &c, const RunnerOptions &options)
{
    Outcome outcome;
    SyncScenario s;
    // Beside the fixture's folder, which the checks watch for writes outside the sync folder.
    QTemporaryDir registry;
    useRegistry(registry.path());
    const VfsStop stopVfs { s };
    s.setRemoteFolder(c.remoteFolder);
    if (!s.start()) {
        outcome.violations << QStringLiteral("the test server or the journal did not start");
        return outcome;
    }
    s.account()->setCapabilities(capabilities());
    for (auto it = c.base.cbegin(); it != c.base.cend(); ++it)
        s.synced(it->dir ? it.key() + QLatin1Char('/') : it.key(), it->content);
    // Beside a sync root below the account's root, the account holds the same names with other
    // contents: a request sent to the wrong folder lands on a name that is there.
    const QString accountRoot = s.server().localPath(userRoot) + QLatin1Char('/');
    const QString syncRootInAccount = s.serverItem(QString()).mid(userRoot.size() + 1);
    for (auto it = c.base.cbegin(); !syncRootInAccount.isEmpty() && it != c.base.cend(); ++it) {
        const QString path = accountRoot + it.key();
        if (it->dir ? !QDir().mkpath(path) : !TestFiles::writeFile(path, "beside the sync root: " + it->content))
            qWarning("cannot write %s beside the sync root", qPrintable(it.key()));
    }
    const QString syncRootOnServer = s.server().localPath(s.serverItem(QString()));
    if (c.virtualFiles.on && !setUpPlaceholders(s, c.virtualFiles)) {
        outcome.violations << QStringLiteral("the plug-in did not load or the placeholders could not be set up");
        return outcome;
    }

    History history;
    history.base = c.base;
    history.agitated = c.agitation.any();
    // The sync that left the base ended here, as the engine records it; the local changes come at
    // least a clock tick of the file system later, as a user's would.
    s.journal().keyValueStoreSet(SyncEngine::lastSyncEndKey(), QDateTime::currentMSecsSinceEpoch());
    QThread::msleep(20);
    Tree local = c.base;
    // Placeholders moved (source, target), and files moved onto such a source.
    QList<QPair<QString, QString>> placeholderMoves;
    // A placeholder's target by the server's names: where it lay before the local moves of the
    // folders above it, which the server does not know of yet.
    QHash<QString, QString> targetsOnServer;
    QSet<QString> movedOntoPlaceholderSources;
    for (const Op &op : c.local) {
        const Tree before = local;
        if (!apply(local, op))
            continue;
        const bool besidePlaceholder = writesBesidePlaceholder(s.localRoot(), op, c.virtualFiles);
        const bool placeholderMoved
            = op.kind == Op::Move && isPlaceholder(joined(s.localRoot(), op.path), c.virtualFiles);
        if (!applyLocally(s.localRoot(), op)) {
            local = before;
            continue;
        }
        if (besidePlaceholder)
            history.writtenBesidePlaceholders.insert(op.path);
        if (op.kind == Op::Move
            && std::any_of(
                placeholderMoves.cbegin(), placeholderMoves.cend(), [&op](const auto &m) { return m.first == op.to; }))
            movedOntoPlaceholderSources.insert(op.to);
        if (placeholderMoved) {
            placeholderMoves.append({ op.path, op.to });
            QString onServer = op.to;
            for (auto move = history.localMoves.crbegin(); move != history.localMoves.crend(); ++move) {
                if (isBelow(onServer, move->second))
                    onServer = move->first + onServer.mid(move->second.size());
            }
            targetsOnServer.insert(op.to, onServer);
        }
        if (op.kind == Op::Move)
            history.localMoves.append({ op.path, op.to });
    }
    Tree server = c.base;
    for (const Op &op : c.server) {
        if (!apply(server, op))
            continue;
        applyOnServer(s, op);
        if (op.kind == Op::Move)
            history.serverMoves.append({ op.path, op.to });
    }
    history.localAfter = local;
    history.serverAfter = server;
    // A placeholder moved onto a name the server took (a folder it changed comes back where the
    // local side removed it), or into a folder the server made a file or removed, or onto a name
    // never synced, keeps its file at its old place on the server: a file moved there meets it, as
    // a file written there does. A name the server left as it was is only free once its local
    // removal is up, and the move follows then.
    const auto inFolderMadeFile = [&](const QString &path) {
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            if (!it->dir && isBelow(path, it.key()) && c.base.contains(it.key()) && c.base.value(it.key()).dir)
                return true;
        }
        return false;
    };
    // A folder the server moved is still there, at its new name.
    const auto inFolderRemoved = [&](const QString &path) {
        for (QString above = parentOf(path); !above.isEmpty(); above = parentOf(above)) {
            const bool movedAway
                = std::any_of(history.serverMoves.cbegin(), history.serverMoves.cend(), [&](const auto &move) {
                      return (above == move.first || isBelow(above, move.first))
                          && server.value(move.second + above.mid(move.first.size())).dir;
                  });
            if (c.base.value(above).dir && !server.contains(above) && !movedAway)
                return true;
        }
        return false;
    };
    // So does a placeholder moved onto such a kept source, and so on along a chain of moves, and
    // one beside which a file was written at its new name: that file takes the name. One moved into
    // a local folder made where a file was written beside a placeholder goes aside with that folder,
    // as a conflict copy the sync leaves alone.
    const auto inFolderWrittenBeside = [&](const QString &path) {
        for (QString above = parentOf(path); !above.isEmpty(); above = parentOf(above)) {
            if (history.writtenBesidePlaceholders.contains(above) && local.value(above).dir)
                return true;
        }
        return false;
    };
    QSet<QString> keptSources;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[from, to] : std::as_const(placeholderMoves)) {
            const auto changedOnServer = [&](const QString &place) {
                return server.contains(place) && !(c.base.contains(place) && c.base.value(place) == server.value(place));
            };
            const bool serverTook = changedOnServer(to) || changedOnServer(targetsOnServer.value(to, to))
                || inFolderMadeFile(to) || inFolderRemoved(to) || keptSources.contains(to)
                || to.split(QLatin1Char('/')).contains(forbiddenName)
                || history.writtenBesidePlaceholders.contains(to) || inFolderWrittenBeside(to)
                || folderComesBack(to, c.base, server, local, history.localMoves);
            if (serverTook && !keptSources.contains(from)) {
                keptSources.insert(from);
                grew = true;
            }
        }
    }
    for (const QString &from : std::as_const(keptSources)) {
        if (movedOntoPlaceholderSources.contains(from))
            history.writtenBesidePlaceholders.insert(from);
    }
    // A local file that replaced a folder above a kept source meets the server's folder, which
    // still holds that file.
    history.writtenBesidePlaceholders.unite(foldersMadeFilesAbove(keptSources, c.base, local));
    for (const auto &[path, pin] : c.virtualFiles.pins)
        s.options()._vfs->setPinState(path, pinStateOf(pin));

    const QString fixtureDir = QFileInfo(s.journal().databaseFilePath()).absolutePath();
    const QString serverDataDir = QFileInfo(s.server().localPath(userRoot)).absolutePath();
    const QStringList fixtureBefore = namesIn(fixtureDir);
    const QStringList serverDataBefore = namesIn(serverDataDir);
    const Tree besideBefore = besideSyncRoot(readTree(accountRoot), syncRootInAccount);

    for (const ServerFault &fault : c.agitation.faults)
        s.server().addScriptedReply(faultReply(fault));

    QList<QPair<QString, QSet<QByteArray>>> serverRaces; // where a change landed during a run, what it carried
    // The swap: the folder moves aside, and a link to a copy of it outside the sync folder takes its place.
    QTemporaryDir swapDir;
    const QString swapped = c.agitation.swappedFolder.isEmpty() ? QString() : s.localRoot() + c.agitation.swappedFolder;
    const QString swapAside = swapDir.filePath(QStringLiteral("aside"));
    const QString swapCopy = swapDir.filePath(QStringLiteral("copy"));
    bool swappedNow = false;
    Tree copyBefore;
    auto swapFolder = [&] {
        if (swapped.isEmpty() || !QFileInfo(swapped).isDir() || QFileInfo(swapped).isSymLink())
            return;
        if (QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-pR"), swapped, swapCopy }) != 0
            || !QDir().rename(swapped, swapAside) || !QFile::link(swapCopy, swapped)) {
            outcome.log << QStringLiteral("the swap of %1 could not be made").arg(c.agitation.swappedFolder);
            return;
        }
        swappedNow = true;
        copyBefore = readTree(swapCopy);
        history.localChangesDuringRuns = true;
        outcome.log << QStringLiteral("%1/ swapped for a link to a copy outside").arg(c.agitation.swappedFolder);
    };
    // The user puts the folder back where the link stands now: the run may have moved the link
    // (as the folder's move) or put something else in its place.
    auto swapBack = [&] {
        if (!swappedNow)
            return;
        swappedNow = false;
        QString link;
        QDirIterator it(s.localRoot(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (link.isEmpty() && it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isSymLink() && info.symLinkTarget() == swapCopy)
                link = info.filePath();
        }
        if (link.isEmpty() && !QFileInfo::exists(swapped) && !QFileInfo(swapped).isSymLink())
            link = swapped; // the run removed the link: the folder comes back at its place
        else if (link.isEmpty() || !QFile::remove(link))
            link.clear();
        if (link.isEmpty() || !QDir().rename(swapAside, link))
            outcome.violations << QStringLiteral("set-up: the swapped folder %1 could not be put back").arg(swapped);
        else if (link != swapped)
            outcome.log << QStringLiteral("the swapped folder put back at %1, where the run moved its link").arg(link);
    };
    // The agitation's changes, made while the first run propagates.
    auto agitate = [&] {
        Tree nowLocal = readTree(s.localRoot());
        // A placeholder moved locally whose move has not reached the server yet stands for what
        // it stood for after the local changes, not for the server's file it moved onto (of
        // the same time, as the base files are).
        if (c.virtualFiles.on)
            nowLocal = withPlaceholdersResolved(
                withPlaceholdersResolved(nowLocal, history.localAfter), readTree(syncRootOnServer));
        for (const Op &op : c.agitation.localDuringRun) {
            const QSet<QByteArray> replaced = replacedBy(nowLocal, op);
            const Tree before = nowLocal;
            if (!apply(nowLocal, op))
                continue;
            const bool besidePlaceholder = writesBesidePlaceholder(s.localRoot(), op, c.virtualFiles);
            if (!applyLocally(s.localRoot(), op)) {
                nowLocal = before;
                continue;
            }
            if (besidePlaceholder)
                history.writtenBesidePlaceholders.insert(op.path);
            history.localChangesDuringRuns = true;
            history.replacedDuringRuns.unite(replaced);
            if (!op.content.isNull())
                history.writtenDuringRuns.insert(op.content);
        }
        // Read and changed while no request lands: a request the run has on its way meanwhile would
        // else put something in a place read as free, which the change then replaces unseen.
        s.server().whileRequestsWait([&] {
            Tree nowServer = readTree(syncRootOnServer);
            for (const Op &op : c.agitation.serverDuringRun) {
                const QSet<QByteArray> replaced = replacedBy(nowServer, op);
                QSet<QByteArray> carried;
                for (auto it = nowServer.cbegin(); it != nowServer.cend(); ++it) {
                    if (op.kind == Op::Move && !it->dir && (it.key() == op.path || isBelow(it.key(), op.path)))
                        carried.insert(it->content);
                }
                if (!op.content.isNull())
                    carried.insert(op.content);
                if (!apply(nowServer, op))
                    continue;
                applyOnServer(s, op);
                history.replacedDuringRuns.unite(replaced);
                if (!op.content.isNull())
                    history.writtenDuringRuns.insert(op.content);
                serverRaces.append({ op.kind == Op::Move ? op.to : op.path, carried });
            }
        });
        // Last, so that the user's other changes land in the sync folder, not through the link.
        swapFolder();
    };
    // A server change that lands where the running sync writes or removes meets a request
    // without a condition (a new file, a removal): the sync's request wins, as it is meant to.
    auto settleRaces = [&](const QStringList &sentUp) {
        for (const auto &race : std::as_const(serverRaces)) {
            for (const QString &path : sentUp) {
                if (race.first == path || isBelow(race.first, path) || isBelow(path, race.first)) {
                    history.replacedDuringRuns.unite(race.second);
                    outcome.log << QStringLiteral("a server change at %1 met the run's request at %2").arg(race.first, path);
                    break;
                }
            }
        }
    };
    const bool agitateDuringRun = !c.agitation.localDuringRun.isEmpty() || !c.agitation.serverDuringRun.isEmpty()
        || !c.agitation.swappedFolder.isEmpty();

    bool converged = false;
    int first = 0;
    if (c.agitation.crashAfterItems >= 0 && !options.childProgram.isEmpty()) {
        QString log;
        outcome.crashed = crashedRun(s, options, c.agitation.crashAfterItems, c.agitation.crashDelayMs,
            c.agitation.freeingKilledAfter, &log);
        outcome.log << QStringLiteral("run 1 (crash): ") + log;
        first = 1;
    } else if (c.agitation.freeingKilledAfter > 0) {
        Platform::CloudFiles::TestControl::killNextFreeingAfter(c.agitation.freeingKilledAfter);
    }
    auto engine
        = std::make_unique<SyncEngine>(s.account(), s.localRoot(), s.options(), s.remoteFolder(), &s.journal());
    engine->setIgnoreHiddenFiles(options.ignoreHiddenFiles);
    if (!loadShippedExcludes(engine->excludedFiles())) {
        outcome.violations
            << QStringLiteral("the shipped exclude list %1 cannot be read").arg(ConfigFile::excludeFileFromSystem());
        return outcome;
    }
    for (int run = first; run < options.maxRuns; ++run) {
        const RunReport report = runOnce(s, *engine, run == 0 && agitateDuringRun ? std::function<void()>(agitate) : nullptr);
        if (run == 0 && agitateDuringRun && report.work.isEmpty())
            agitate(); // nothing to propagate: the changes come after the run, and a later run takes them
        else if (run == 0 && agitateDuringRun)
            settleRaces(report.sentUp);
        if (run == 0)
            swapBack();
        if (run == 0 && c.agitation.freeingKilledAfter > 0)
            Platform::CloudFiles::TestControl::killNextFreeingAfter(0);
        outcome.runs = run + 1;
        outcome.log << QStringLiteral("run %1: %2, %3 items%4%5")
                           .arg(run + 1)
                           .arg(!report.finished ? QStringLiteral("did not finish") : report.success ? QStringLiteral("success") : QStringLiteral("failed"))
                           .arg(report.work.size())
                           .arg(report.work.isEmpty() ? QString() : QStringLiteral(": ") + report.work.join(QStringLiteral("; ")))
                           .arg(report.failures.isEmpty() ? QString() : QStringLiteral(" | errors: ") + report.failures.join(QStringLiteral("; ")));
        if (!report.finished) {
            outcome.violations << QStringLiteral("termination: run %1 did not finish").arg(run + 1);
            break;
        }
        const bool clean = report.success || (!report.failedUnexpectedly && !report.failures.isEmpty());
        // A run that leaves something for the next one is followed at once, as the client does.
        const bool followUp = engine->isAnotherSyncNeeded() == SyncEngine::FollowUpNow;
        if (report.work.isEmpty() && clean && !followUp && !(run == 0 && agitateDuringRun)) {
            converged = true;
            break;
        }
        // The user waits until failed items are retried: the next run takes them at once.
        s.journal().wipeErrorBlacklist();
    }
    if (!converged && outcome.violations.isEmpty())
        outcome.violations << QStringLiteral("termination: still items to sync after %1 runs").arg(options.maxRuns);
    engine.reset();

    Snapshot end;
    end.hiddenStayLocal = options.ignoreHiddenFiles;
    end.server = readTree(syncRootOnServer);
    end.local = c.virtualFiles.on ? withPlaceholdersResolved(readTree(s.localRoot()), end.server)
                                  : readTree(s.localRoot());
    end.excluded
        = listedExcludes(end.local, s.localRoot()) + listedExcludes(end.server, syncRootOnServer + QLatin1Char('/'));
    for (auto it = end.server.cbegin(); it != end.server.cend(); ++it) {
        if (!it->dir)
            end.serverEtags.insert(it.key(), s.server().etag(s.serverItem(it.key())));
    }
    s.journal().getFilesBelowPath(QByteArray(), [&end](const SyncJournalFileRecord &record) {
        // A placeholder's row stands for the file it names, with the server's size.
        const bool placeholder = record.isVirtualFile() && record.path().endsWith(virtualSuffix);
        const QString path = placeholder ? record.path().chopped(virtualSuffix.size()) : record.path();
        if (end.journal.contains(path))
            end.journalTwice << path;
        end.journal.insert(path, JournalRow { record._type == ItemTypeDirectory, record._etag, record._fileSize });
    });
    for (const QString &name : namesIn(fixtureDir)) {
        if (!fixtureBefore.contains(name) && !name.startsWith(QFileInfo(s.journal().databaseFilePath()).fileName()))
            end.outside << name;
    }
    for (const QString &name : namesIn(serverDataDir)) {
        if (!serverDataBefore.contains(name))
            end.outside << QStringLiteral("server data/") + name;
    }
    // The copy the swapped folder's link led to is outside the sync folder: nothing there may change.
    if (!copyBefore.isEmpty() || QFileInfo::exists(swapCopy)) {
        const Tree copyAfter = readTree(swapCopy);
        Tree both = copyBefore;
        both.insert(copyAfter);
        for (auto it = both.cbegin(); it != both.cend(); ++it) {
            const Entry gone { false, "<gone>", 0 };
            if (!(copyBefore.value(it.key(), gone) == copyAfter.value(it.key(), gone)))
                end.outside << QStringLiteral("the swapped folder's copy/") + it.key();
        }
    }
    const Tree besideAfter = besideSyncRoot(readTree(accountRoot), syncRootInAccount);
    Tree beside = besideBefore;
    beside.insert(besideAfter);
    for (auto it = beside.cbegin(); it != beside.cend(); ++it) {
        const Entry gone { false, "<gone>", 0 };
        if (!(besideBefore.value(it.key(), gone) == besideAfter.value(it.key(), gone)))
            end.outside << QStringLiteral("the account's root/") + it.key();
    }

    // Divergence and loss tell more than the termination alone: check them all.
    const QStringList found = checkConvergence(end) + checkNoDataLoss(history, end) + checkNoSurprises(history, end);
    outcome.violations << found;
    return outcome;
}
} // namespace

Outcome runCase(const Case &c, const RunnerOptions &options)
{
    const Outcome outcome = c.encrypted ? runEncryptedCase(c, options) : runPlainCase(c, options);
    // The case's accounts give up their connections through deleteLater(), each step (the account,
    // its access manager, their threads) posting the next. Without this the next case's runs finish
    // them off, and a case that fails in its set-up runs none: a list of those would pile up every
    // account's sockets until none can be opened.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return outcome;
}

} // namespace TWC::Convergence
