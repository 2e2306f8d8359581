/*
 * Tests the virtual file modes in three areas: the base class with its journal helpers, the check
 * whether a folder suits a mode, and the loading of plug-ins. Small subclasses of VfsOff record
 * the start or open protected helpers, and those are run against a journal database in a temporary
 * directory. The plug-in cases point Qt's library path at one prepared folder per situation and
 * compare both the result and the captured log lines. That path and the volume override are
 * process-wide, so cleanup() restores them after each case.
 */
#include "logcapture.h"
#include "platform/volume.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "testfiles.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The macro has to expand to a string literal, as it is joined with "/" at compile time. Each
// name, such as "both" or "wrongiid", is a folder with one prepared set of plug-ins.
QString pluginFolder(const QString &name)
{
    return QStringLiteral(VELDORA_TEST_VFS_PLUGINS "/") + name;
}

// A VfsOff that remembers how it was started.
class RecordingVfs : public VfsOff
{
public:
    int startCount = 0;
    QString startedPath;
    // Holds what params() returned while startImpl() was running, to show that the base class
    // stores the parameters before it calls the implementation.
    QString storedPathDuringStart;

protected:
    void startImpl(const VfsSetupParams &params) override
    {
        ++startCount;
        startedPath = params.filesystemPath;
        // The argument hides the method of the same name, so this-> is needed to reach the stored
        // parameters.
        storedPathDuringStart = this->params().filesystemPath;
    }
};

// Opens the helpers the implementations share.
class JournalVfs : public VfsOff
{
public:
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;
};

// "path:type" records and "path:state" pin rows.
void fillJournal(SyncJournalDb &journal, const QStringList &records, const QStringList &pins)
{
    // Each record needs an inode and a file id of its own. The first gets inode 1 and, because the
    // counter has already moved on, the id "id2".
    quint64 inode = 1;
    for (const auto &entry : records) {
        const auto parts = entry.split(QLatin1Char(':'));
        SyncJournalFileRecord record;
        record._path = parts.at(0).toUtf8();
        // The number is cast straight to the enum: "a/v:4" is the path a/v with ItemType 4. The
        // rows therefore depend on the enum's numeric values.
        record._type = ItemType(parts.at(1).toInt());
        record._inode = inode++;
        record._modtime = 1700000000;
        record._etag = "etag";
        record._fileId = "id" + QByteArray::number(inode);
        // A failed check returns from this helper but not from the test that called it; the test
        // is still marked as failed.
        QVERIFY(journal.setFileRecord(record));
    }
    for (const auto &entry : pins) {
        const auto parts = entry.split(QLatin1Char(':'));
        QVERIFY(journal.internalPinStates().setForPath(parts.at(0).toUtf8(), PinState(parts.at(1).toInt())));
    }
}

}

// The cases change what the whole process uses to find plug-ins, so they rely on running one after
// another, with cleanup() in between.
class TestVfs : public QObject
{
    Q_OBJECT

    QStringList _defaultLibraryPaths;
    // A folder without any plug-in, for the cases in which nothing may be found.
    QTemporaryDir _emptyFolder;

    // Replaces the whole list of library paths, so a plug-in installed elsewhere on the machine
    // cannot influence the result.
    void usePlugins(const QString &folder) { QCoreApplication::setLibraryPaths({ folder }); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_emptyFolder.isValid());
        // A missing plug-in is reported as a debug line of this category. It has to be switched
        // on, or missingPluginIsOnlyADebugLine() would find an empty log.
        QLoggingCategory::setFilterRules(QStringLiteral("plugins.debug=true"));
        // Taken before a case changes the paths, so that cleanup() can bring back the real list.
        _defaultLibraryPaths = QCoreApplication::libraryPaths();
    }

    void cleanup()
    {
        QCoreApplication::setLibraryPaths(_defaultLibraryPaths);
        Platform::Volume::setOverrideForTest(std::nullopt);
    }

    // A mode has two names that may differ: the text for settings and the plug-in name. For
    // WindowsCfApi these are "wincfapi" and "cfapi".
    void modeNames_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pluginName");
        QTest::addColumn<int>("readBack"); // -1: the text is not accepted
        QTest::newRow("off") << int(Vfs::Off) << "off" << "" << int(Vfs::Off);
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "suffix" << "suffix" << int(Vfs::WithSuffix);
        QTest::newRow("cfapi") << int(Vfs::WindowsCfApi) << "wincfapi" << "cfapi" << int(Vfs::WindowsCfApi);
        QTest::newRow("xattr is written, never read") << int(Vfs::XAttr) << "xattr" << "xattr" << -1;
        // A number outside the enum is written as "off", and that text reads back as Off. The
        // round trip ends at a valid mode, not at 17.
        QTest::newRow("out of range") << 17 << "off" << "" << int(Vfs::Off);
    }
    void modeNames()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QString, pluginName);
        QFETCH(int, readBack);
        QCOMPARE(Vfs::modeToString(Vfs::Mode(mode)), text);
        QCOMPARE(modeToPluginName(Vfs::Mode(mode)), pluginName);
        const auto parsed = Vfs::modeFromString(text);
        // A readBack of -1 expects no value at all; from 0 up, the text has to parse, and the mode
        // is compared next.
        QCOMPARE(bool(parsed), readBack >= 0);
        if (parsed)
            QCOMPARE(int(*parsed), readBack);
    }

    // Parsing neither trims nor ignores case. "cfapi" is refused too, since it names the plug-in
    // and the accepted text is "wincfapi".
    void modeFromStringIsExact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("capital") << "Off";
        QTest::newRow("empty") << "";
        QTest::newRow("plug-in name") << "cfapi";
        QTest::newRow("padded") << " suffix";
    }
    void modeFromStringIsExact()
    {
        QFETCH(QString, text);
        QVERIFY(!Vfs::modeFromString(text));
    }

    void pluginFileNames()
    {
        // The file name is built from the type and the name: "vfs" and "suffix" give
        // veldorasync_vfs_suffix. The prepared plug-in files follow the same pattern.
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")), QStringLiteral("veldorasync_vfs_suffix"));
        // Plug-ins carry this id in their metadata and are refused if it differs, as the "wrong
        // iid" row shows; changing it shuts out plug-ins built before.
        QCOMPARE(qobject_interface_iid<PluginFactory *>(), "org.tarnwick.PluginFactory");
    }

    void enumsAreRegisteredByQualifiedName()
    {
        // Looks the types up by name, as Qt does for queued connections with string-based
        // signatures. A name without its namespace would be a different string and would not be
        // found.
        for (const char *name : { "TWC::Vfs::Mode", "TWC::Vfs::ConvertToPlaceholderResult",
                 "TWC::Vfs::AvailabilityError", "TWC::Vfs::AvailabilityRecursivity" }) {
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        }
        QCOMPARE(QMetaType::fromType<Vfs::Mode>().name(), "TWC::Vfs::Mode");
        QCOMPARE(QMetaEnum::fromType<Vfs::Mode>().valueToKey(Vfs::WindowsCfApi), "WindowsCfApi");
        // The combined flag has to stay equal to its two parts, or a test for a single part would
        // fail on it.
        QCOMPARE(int(Vfs::AllMetadata), int(Vfs::DatabaseMetadata | Vfs::FileMetadata));
    }

    void startStoresParamsBeforeTheImplementationRuns()
    {
        RecordingVfs vfs;
        const VfsSetupParams &before = vfs.params();
        // Before start() the parameters are empty and the journal pointer is null;
        // journalHelpersNeedAStartedInstance() shows how the helpers deal with that.
        QVERIFY(before.filesystemPath.isEmpty() && before.remotePath.isEmpty() && before.providerVersion.isEmpty());
        QVERIFY(!before.account);
        QVERIFY(!before.journal);
        QVERIFY(!before.multipleAccountsRegistered);

        VfsSetupParams params;
        params.filesystemPath = QStringLiteral("/sync/folder/");
        params.remotePath = QStringLiteral("/remote/");
        params.multipleAccountsRegistered = true;
        vfs.start(params);
        // Changed after the start to prove that the instance keeps a copy: the checks below still
        // have to see the path that was passed to start().
        params.filesystemPath = QStringLiteral("changed afterwards");

        QCOMPARE(vfs.startCount, 1);
        QCOMPARE(vfs.startedPath, QStringLiteral("/sync/folder/"));
        QCOMPARE(vfs.storedPathDuringStart, QStringLiteral("/sync/folder/"));
        QCOMPARE(vfs.params().filesystemPath, QStringLiteral("/sync/folder/"));
        QCOMPARE(vfs.params().remotePath, QStringLiteral("/remote/"));
        QVERIFY(vfs.params().multipleAccountsRegistered);
    }

    // VfsOff is the mode without virtual files, so its answers do not depend on the path: every
    // item is local and in sync, and nothing is a placeholder.
    void vfsOffClaimsNothingAndKeepsEverythingLocal()
    {
        VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.isPlaceHolderInSync(QStringLiteral("a/b")));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("a/b")));
        // Both arguments are null, so VfsOff has to answer without looking at either of them.
        QVERIFY(!vfs.statTypeVirtualFile(nullptr, nullptr));
        // The wish is accepted but has no effect: the loop below asks for the same path "a" and
        // still gets AlwaysLocal, not OnlineOnly.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        for (const auto &path : { QString(), QStringLiteral("a"), QStringLiteral("a/b/c") }) {
            const auto pin = vfs.pinState(path);
            QVERIFY(pin);
            QCOMPARE(*pin, PinState::AlwaysLocal);
            const auto availability = vfs.availability(path, Vfs::AvailabilityRecursivity::RecursiveAvailability);
            QVERIFY(availability);
            QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
        }
        // The result is an error without a text, so a caller has to test the result itself and
        // cannot rely on the message.
        const auto mark = vfs.updatePlaceholderMarkInSync(QStringLiteral("a/b"), QByteArray("id"));
        QVERIFY(!mark);
        QVERIFY(mark.error().isEmpty());
    }

    void setPinStateReplacesTheSubtree()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        // "ab" starts with the same letter as "a" but is a sibling, not a child. It is there to
        // show that the subtree ends at a path separator.
        fillJournal(journal, {}, { QStringLiteral("a/b:2"), QStringLiteral("a/b/c:1"), QStringLiteral("ab:2") });
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        // Inherited means having no row: the rows of a/b and a/b/c are deleted and none is added
        // for "a", which leaves "ab" alone.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
        // This object reads the journal when asked and holds no snapshot, so it can be used again
        // at the end, after two more changes.
        auto pins = journal.internalPinStates();
        QCOMPARE(*pins.rawList(), (QList<std::pair<QByteArray, PinState>> { { "ab", PinState::OnlineOnly } }));
        // With no row on the path or on a parent, the state falls back to AlwaysLocal.
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/c")), PinState::AlwaysLocal);

        // Adds one row for "a". The path a/b/c has none of its own and takes its state from there,
        // while "b" still gets the fallback.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/c")), PinState::OnlineOnly);
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("ab")), PinState::OnlineOnly);
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("b")), PinState::AlwaysLocal);

        // The root's wish replaces every other.
        QVERIFY(vfs.setPinStateInDb(QString(), PinState::Unspecified));
        // The empty path is the root. All paths lie below it, so even the row of "ab" is gone and
        // a single row remains.
        QCOMPARE(*pins.rawList(), (QList<std::pair<QByteArray, PinState>> { { "", PinState::Unspecified } }));
    }

    // The result combines two things: which kinds of files lie at or below the path, and whether
    // one pin state holds for all of them.
    void availabilityFromTheJournal_data()
    {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("availability"); // -1: NoSuchItem

        const QString folder = QStringLiteral("a:2");
        const QString hydrated = QStringLiteral("a/f:0");
        const QString dehydrated = QStringLiteral("a/v:4");
        const int none = -1;
        // The pin decides between two names for the same content. Dehydrated files give OnlineOnly
        // if they are pinned online, and AllDehydrated if the wish is different.
        QTest::newRow("dehydrated, pinned online") << QStringList { folder, dehydrated } << QStringList { "a:2" } << "a"
                                                   << int(VfsItemAvailability::OnlineOnly);
        QTest::newRow("dehydrated, pinned local") << QStringList { folder, dehydrated } << QStringList { "a:1" } << "a"
                                                  << int(VfsItemAvailability::AllDehydrated);
        QTest::newRow("dehydrated, no rows") << QStringList { folder, dehydrated } << QStringList {} << "a"
                                             << int(VfsItemAvailability::AllDehydrated);
        // The mirror image of the rows above: hydrated files give AlwaysLocal if pinned local, and
        // AllHydrated otherwise.
        QTest::newRow("hydrated, pinned local") << QStringList { folder, hydrated } << QStringList { "a:1" } << "a"
                                                << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("hydrated, pinned online") << QStringList { folder, hydrated } << QStringList { "a:2" } << "a"
                                                 << int(VfsItemAvailability::AllHydrated);
        // Without rows the fallback AlwaysLocal applies. It agrees with hydrated files, which is
        // why the result here is AlwaysLocal and not AllHydrated.
        QTest::newRow("hydrated, no rows means local") << QStringList { folder, hydrated } << QStringList {} << "a"
                                                       << int(VfsItemAvailability::AlwaysLocal);
        // The folder is pinned local but the file below it online. No single wish covers the
        // subtree, so just the content is reported.
        QTest::newRow("hydrated, mixed wishes below") << QStringList { folder, hydrated } << QStringList { "a:1", "a/f:2" } << "a"
                                                      << int(VfsItemAvailability::AllHydrated);
        // Once both kinds are present the pin no longer matters: the folder is pinned online and
        // the result is still Mixed.
        QTest::newRow("both kinds") << QStringList { folder, hydrated, dehydrated } << QStringList { "a:2" } << "a"
                                    << int(VfsItemAvailability::Mixed);
        // Queued items count by their present content, not by their goal: type 5 has no content
        // yet, and type 6 still has it.
        QTest::newRow("queued download counts as dehydrated") << QStringList { folder, "a/d:5" } << QStringList { "a:2" } << "a"
                                                              << int(VfsItemAvailability::OnlineOnly);
        QTest::newRow("queued dehydration counts as hydrated") << QStringList { folder, "a/d:6" } << QStringList { "a:1" } << "a"
                                                               << int(VfsItemAvailability::AlwaysLocal);
        // The empty path covers the whole journal. It finds a/v dehydrated and b hydrated, hence
        // Mixed.
        QTest::newRow("the root sees everything") << QStringList { folder, dehydrated, "b:0" } << QStringList {} << ""
                                                  << int(VfsItemAvailability::Mixed);
        // Asking for the file leaves its hydrated neighbour a/f out, which would make the folder
        // Mixed. The wish still comes from the row of the parent "a".
        QTest::newRow("a file by itself") << QStringList { folder, hydrated, dehydrated } << QStringList { "a:2" } << "a/v"
                                          << int(VfsItemAvailability::OnlineOnly);
        // Records of types 2 and 1 have no hydration state to report. If nothing else lies below
        // the path, the result is the same as for an unknown path.
        QTest::newRow("folders only") << QStringList { folder, "a/sub:2", "a/link:1" } << QStringList { "a:2" } << "a" << none;
        QTest::newRow("unknown path") << QStringList { folder, hydrated } << QStringList {} << "b" << none;
        QTest::newRow("a sibling with a longer name is not below") << QStringList { "ab:2", "ab/f:0" } << QStringList {} << "a" << none;
    }
    void availabilityFromTheJournal()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, pins);
        QFETCH(QString, path);
        QFETCH(int, availability);

        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        fillJournal(journal, records, pins);
        // Declared after the journal, so it is destroyed first; it holds a bare pointer to it. The
        // journal in turn goes before the directory with its database file.
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        const auto result = vfs.availabilityInDb(path);
        if (availability < 0) {
            QVERIFY(!result);
            QCOMPARE(result.error(), Vfs::AvailabilityError::NoSuchItem);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), availability);
        }
    }

    // Every helper has to report a broken database as a failure, and not as an empty journal,
    // which would look like "no wish" or "no such item".
    void journalFailures()
    {
        QTemporaryDir dir;
        QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral("not-a-folder")), {}));
        // The parent of the database path is an ordinary file, so the database can be neither
        // created nor opened. This also works as root, unlike a folder without write permission.
        SyncJournalDb journal(dir.filePath(QStringLiteral("not-a-folder/.sync_test.db")));
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        const auto result = vfs.availabilityInDb(QStringLiteral("a"));
        QVERIFY(!result);
        // DbError and NoSuchItem must stay distinct: one says that the state is unknown, the other
        // that there is nothing at this path.
        QCOMPARE(result.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        // Inherited is checked separately because it deletes rows without adding one; it too must
        // not report success when nothing could be changed.
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
    }

    // start() is never called here, so there is no journal. Each helper logs a failed assertion
    // and returns an error instead of following a null pointer.
    void journalHelpersNeedAStartedInstance()
    {
        JournalVfs vfs;
        const QRegularExpression assertLine(QStringLiteral("^ASSERT: "));
        QTest::ignoreMessage(QtCriticalMsg, assertLine);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        // An announcement covers one message, so it is repeated before each call.
        QTest::ignoreMessage(QtCriticalMsg, assertLine);
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QTest::ignoreMessage(QtCriticalMsg, assertLine);
        const auto result = vfs.availabilityInDb(QStringLiteral("a"));
        QVERIFY(!result);
        QCOMPARE(result.error(), Vfs::AvailabilityError::DbError);
    }

    // An empty error text means that the folder is accepted. The other texts are shown to the
    // user, so they are compared in full.
    void checkAvailability_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("error");

        const QString folder = QStringLiteral("/home/user/Veldora");
        QTest::newRow("local ntfs") << int(Vfs::WindowsCfApi) << folder << "NTFS" << false << "";
        QTest::newRow("drive root") << int(Vfs::WindowsCfApi) << "/" << "NTFS" << false
                                    << "Please choose a different location. / is a drive. It doesn't support virtual files.";
        QTest::newRow("fat32") << int(Vfs::WindowsCfApi) << folder << "FAT32" << false
                               << "Please choose a different location. /home/user/Veldora isn't a NTFS file system. It doesn't support virtual files.";
        QTest::newRow("exfat") << int(Vfs::WindowsCfApi) << folder << "exFAT" << false
                               << "Please choose a different location. /home/user/Veldora isn't a NTFS file system. It doesn't support virtual files.";
        // The file system name is compared exactly, so lower-case "ntfs" is refused like any other
        // file system.
        QTest::newRow("name is case-sensitive") << int(Vfs::WindowsCfApi) << folder << "ntfs" << false
                                                << "Please choose a different location. /home/user/Veldora isn't a NTFS file system. It doesn't support virtual files.";
        // The file system is right here, so the refusal comes from the network flag alone.
        QTest::newRow("network ntfs") << int(Vfs::WindowsCfApi) << folder << "NTFS" << true
                                      << "Please choose a different location. /home/user/Veldora is a network drive. It doesn't support virtual files.";
        // The restrictions belong to WindowsCfApi. The other two modes accept a root, a network
        // drive or FAT32.
        QTest::newRow("suffix on a root") << int(Vfs::WithSuffix) << "/" << "NTFS" << false << "";
        QTest::newRow("suffix on fat32") << int(Vfs::WithSuffix) << folder << "FAT32" << false << "";
        QTest::newRow("suffix on network") << int(Vfs::WithSuffix) << folder << "NTFS" << true << "";
        QTest::newRow("off on network fat32") << int(Vfs::Off) << folder << "FAT32" << true << "";
    }
    void checkAvailability()
    {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, fileSystem);
        QFETCH(bool, remote);
        QFETCH(QString, error);
        // Replaces the query of the real volume, so neither the folder nor an NTFS disk has to
        // exist on the machine.
        Platform::Volume::setOverrideForTest(Platform::Volume::Info { fileSystem, remote });

        LogCapture log;
        const auto result = Vfs::checkAvailability(path, Vfs::Mode(mode));
        QCOMPARE(bool(result), error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(result.error(), error);
        // The reason goes back to the caller in the result; writing it to the log is left to the
        // caller.
        QVERIFY(log.lines().isEmpty());
    }

    // Off is built in, so it has to work with an empty plug-in folder, and it is what remains as
    // the best mode when nothing else is found.
    void offNeedsNoPlugin()
    {
        usePlugins(_emptyFolder.path());
        LogCapture log;
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        // The returned smart pointer owns the object. A QObject parent would be a second owner and
        // could delete it as well.
        QVERIFY(!vfs->parent());
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        // The probing by bestAvailableVfsMode() may leave debug lines about missing plug-ins, so
        // these are allowed, but a creation message is not.
        QVERIFY(log.startingWith(QStringLiteral("Created VFS instance")).isEmpty());
        for (const auto &line : log.lines())
            QVERIFY2(line.type == QtDebugMsg, qPrintable(line.message));
    }

    void missingPluginIsOnlyADebugLine()
    {
        usePlugins(_emptyFolder.path());
        {
            // The inner block ends this capture before the next one starts, so the lines of the
            // probe and of the creation are not mixed up.
            LogCapture log;
            QVERIFY(!isVfsPluginAvailable(Vfs::XAttr));
            const auto lines = log.lines();
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().type, QtDebugMsg);
            QCOMPARE(lines.first().category, QStringLiteral("plugins"));
            QVERIFY(lines.first().message.startsWith(QStringLiteral("Plugin doesn't exist")));
        }
        LogCapture log;
        // Asking whether a plug-in exists is harmless and logs at debug level; trying to use a
        // missing one is critical, and the message has to name the file.
        QVERIFY(!createVfsFromPlugin(Vfs::XAttr));
        const auto critical = log.startingWith(QStringLiteral("Could not load plugin: not existent or bad metadata"));
        QCOMPARE(critical.size(), 1);
        QCOMPARE(critical.first().type, QtCriticalMsg);
        QVERIFY(critical.first().message.contains(QStringLiteral("veldorasync_vfs_xattr")));
    }

    void modeOutsideTheTableIsSilent()
    {
        // Working plug-ins are within reach here, so the refusal is due to the mode and not to an
        // empty folder. Such a mode has an empty plug-in name, as modeNames_data() shows.
        usePlugins(pluginFolder(QStringLiteral("both")));
        LogCapture log;
        QVERIFY(!isVfsPluginAvailable(Vfs::Mode(17)));
        QVERIFY(!createVfsFromPlugin(Vfs::Mode(17)));
        QVERIFY(log.lines().isEmpty());
    }

    void rightMetadataLoads_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("baseName");
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "veldorasync_vfs_suffix";
        QTest::newRow("cfapi") << int(Vfs::WindowsCfApi) << "veldorasync_vfs_cfapi";
    }
    void rightMetadataLoads()
    {
        QFETCH(int, mode);
        QFETCH(QString, baseName);
        usePlugins(pluginFolder(QStringLiteral("both")));

        // One capture spans probe and creation, so the check below covers both: a good plug-in may
        // log info and debug lines but no warning.
        LogCapture log;
        QVERIFY(isVfsPluginAvailable(Vfs::Mode(mode)));
        auto vfs = createVfsFromPlugin(Vfs::Mode(mode));
        QVERIFY(vfs);
        // Guards against a mix-up between the two plug-ins in the same folder: the instance itself
        // has to report the mode that was asked for.
        QCOMPARE(int(vfs->mode()), mode);
        QVERIFY(!vfs->parent());

        for (const auto &line : log.lines())
            QVERIFY2(line.type == QtInfoMsg || line.type == QtDebugMsg, qPrintable(line.message));
        const auto created = log.startingWith(QStringLiteral("Created VFS instance from plugin"));
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().type, QtInfoMsg);
        QVERIFY(created.first().message.contains(baseName));
    }

    // Refusal happens at two stages. With bad metadata or a failed load, the probe already says no
    // and warns; the last two rows pass the probe and fail at creation.
    void refusedPlugins_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("warningValue");
        QTest::addColumn<QString>("critical");

        const QString badMetadata = QStringLiteral("Could not load plugin: not existent or bad metadata");
        QTest::newRow("wrong iid") << "wrongiid" << false << "Plugin has wrong IID" << "org.tarnwick.OtherFactory" << badMetadata;
        // The type is compared exactly, so "VFS" is not "vfs".
        QTest::newRow("type in capitals") << "wrongtype" << false << "Plugin has wrong type" << "VFS" << badMetadata;
        // The version includes the build date, so a plug-in from another build is refused even if
        // its version number is the same.
        QTest::newRow("other build date") << "wrongversion" << false << "Plugin has wrong version"
                                          << "3.17.5 (build 20260123)" << badMetadata;
        // The metadata is right, but a symbol can't be resolved. The probe notices, so it also
        // loads the library and does not stop at the metadata.
        QTest::newRow("does not load") << "unresolved" << false << "Plugin failed to load:" << "veldoraTestVfsMissingSymbol"
                                       << badMetadata;
        // The probe does not look at the object inside the plug-in, so it says yes. The prefix
        // "Plugin" is short because the end of the message is checked separately below.
        QTest::newRow("no factory") << "notfactory" << true << "" << "" << "Plugin";
        QTest::newRow("no vfs") << "notvfs" << true << "" << "" << "Plugin";
    }
    void refusedPlugins()
    {
        QFETCH(QString, folder);
        QFETCH(bool, available);
        QFETCH(QString, warning);
        QFETCH(QString, warningValue);
        QFETCH(QString, critical);
        usePlugins(pluginFolder(folder));
        // canonicalFilePath() is empty for a missing file, so the next check fails if the plug-in
        // was not built. It also resolves symbolic links, which the paths in the messages are
        // compared against.
        const QString pluginFile = QFileInfo(pluginFolder(folder) + QStringLiteral("/libveldorasync_vfs_suffix.so")).canonicalFilePath();
        QVERIFY(!pluginFile.isEmpty());

        {
            LogCapture log;
            QCOMPARE(isVfsPluginAvailable(Vfs::WithSuffix), available);
            // Rows without a warning skip the search and expect a count of 0, as an empty text is
            // no usable prefix.
            const auto warnings = warning.isEmpty() ? QList<LogLine>() : log.startingWith(warning);
            QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
            if (!warning.isEmpty()) {
                QCOMPARE(warnings.first().type, QtWarningMsg);
                QCOMPARE(warnings.first().category, QStringLiteral("plugins"));
                QVERIFY2(warnings.first().message.contains(warningValue), qPrintable(warnings.first().message));
                // The text of a load failure comes from the loader, so for that row just the
                // missing symbol is required and not the path.
                if (warning != QLatin1String("Plugin failed to load:"))
                    QVERIFY2(warnings.first().message.contains(pluginFile), qPrintable(warnings.first().message));
            }
        }

        LogCapture log;
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        // Creation may repeat the warnings of the probe. Collecting the critical lines alone makes
        // the count of exactly 1 meaningful.
        QList<LogLine> criticals;
        for (const auto &line : log.lines()) {
            if (line.type == QtCriticalMsg)
                criticals.append(line);
        }
        QCOMPARE(criticals.size(), 1);
        QVERIFY(criticals.first().message.startsWith(critical));
        // Here the library was found and loaded, so the message has to give its full path; in the
        // other rows the base name is enough.
        if (folder == QLatin1String("notfactory")) {
            QVERIFY(criticals.first().message.contains(pluginFile));
            QVERIFY(criticals.first().message.endsWith(QStringLiteral("does not implement PluginFactory")));
        } else if (folder == QLatin1String("notvfs")) {
            QVERIFY(criticals.first().message.contains(pluginFile));
            QVERIFY(criticals.first().message.endsWith(QStringLiteral("does not create a Vfs instance")));
        } else {
            QVERIFY(criticals.first().message.contains(QStringLiteral("veldorasync_vfs_suffix")));
        }
    }

    // The order of preference is WindowsCfApi, then WithSuffix, then Off. A plug-in of another
    // build counts as absent, so it leads to Off and not to an error.
    void bestAvailableMode_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::newRow("cfapi and suffix") << "both" << int(Vfs::WindowsCfApi);
        QTest::newRow("suffix only") << "suffixonly" << int(Vfs::WithSuffix);
        QTest::newRow("suffix of another build") << "wrongversion" << int(Vfs::Off);
        QTest::newRow("none") << "" << int(Vfs::Off);
    }
    void bestAvailableMode()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        // An empty name can't go through pluginFolder(), which would return the parent of all the
        // prepared folders, so the empty folder is used instead.
        usePlugins(folder.isEmpty() ? _emptyFolder.path() : pluginFolder(folder));
        QCOMPARE(int(bestAvailableVfsMode()), mode);
    }
};

// Provides the QCoreApplication whose library paths the cases change, without needing a display.
QTEST_GUILESS_MAIN(TestVfs)
#include "tst_vfs.moc"
