// The Cloud Files API wrapper against the emulated API and registry.
#include "cfapiwrapper.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/registry.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace TWC;
using namespace TWC::Platform;
namespace Cf = TWC::Platform::CloudFiles;
namespace W = TWC::CfApiWrapper;

namespace {
const QString base = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
const QString clsid = QStringLiteral("{0b4d7a58-7a34-4a58-9b1c-63c0a3f2e111}");

// Collects the names of the keys directly below the base, without the base itself. The base can be
// missing when nothing has been registered, and then the list is empty.
QStringList syncRootKeys()
{
    QStringList keys;
    if (!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, base))
        return keys;
    Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, base, [&](HKEY, const QString &k) { keys.append(k); });
    return keys;
}

// WriteOnly truncates and refills the file in place, so a placeholder written to this way stays a
// placeholder and merely stops being in sync. The data is flushed when f closes on return.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Counts the blocks the file really occupies, which drops to 0 once its content has been freed
// while its size stays the same. A path that cannot be read also gives 0, so check the size next
// to it.
qint64 blocks(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_blocks;
}

// Whole seconds, the unit in which the wrapper takes modification times; a missing path gives 0.
qint64 mtimeOf(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim.tv_sec;
}
} // namespace

// Every test works on a root folder and registry hives of its own, with the emulated API reset
// around it. The tests call the wrapper and then look at the outcome from outside: registry
// values, file sizes, blocks and times, and the placeholder record read back through
// findPlaceholderInfo. Files must lie below a registered root before they can become placeholders,
// as testHashPathMessages shows by leaving the registration out.
class TestCfApiWrapper : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _root;

    QString path(const QString &name) const { return _root + QLatin1Char('/') + name; }

    QString sid() const { return Cf::currentUserSidString(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // Runs before each test function and again before each data row. The counter gives the first
    // run user1, machine1 and root1, the second user2, machine2 and root2, so keys and files left
    // by one run cannot be seen by the next.
    void init()
    {
        static int n = 0;
        ++n;
        Registry::setRoot(Registry::Hive::CurrentUser, _dir.filePath(QStringLiteral("user%1").arg(n)));
        Registry::setRoot(Registry::Hive::LocalMachine, _dir.filePath(QStringLiteral("machine%1").arg(n)));
        Cf::TestControl::reset();
        Cf::TestControl::setFuseEnabled(false);
        _root = _dir.filePath(QStringLiteral("root%1").arg(n));
        QVERIFY(QDir().mkpath(_root));
    }

    // Runs after failed tests too. init() does not lift the simulated failure of machine-wide
    // writes, so without the call here it would carry over into the tests that follow.
    void cleanup()
    {
        Registry::setMachineWritesFailForTest(false);
        Cf::TestControl::reset();
    }

    void testRegistration()
    {
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "3.17.5", "alias1", clsid, "Veldora - bob", "bob@cloud"));
        // The key name joins provider, user SID, account and alias with "!", in that order.
        // syncRootKey() has to arrive at the same name.
        const QString key = base + QStringLiteral("\\Veldora!%1!bob@cloud!alias1").arg(sid());
        QCOMPARE(W::syncRootKey("Veldora", "bob@cloud", "alias1"), key);
        QCOMPARE(syncRootKeys(), QStringList { key.section('\\', -1) });
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "Flags").toUInt(), 34u);
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "DisplayNameResource").toString(),
            QStringLiteral("Veldora - bob"));
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "IconResource").toString(),
            QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + ",0");
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key + "\\UserSyncRoots", sid()).toString(), _root);
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "CustomStateHandler").toString(),
            QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}"));
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "ThumbnailProvider").toString(),
            QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}"));
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, key, "NamespaceCLSID").toString(), clsid);
        // Again: the same entries, and the root is registered (it connects).
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "3.17.5", "alias1", clsid, "Veldora - bob", "bob@cloud"));
        QCOMPARE(syncRootKeys().size(), 1);
        // The array has only its closing entry, so the connection handles no callbacks. It
        // suffices to show that the root is registered and accepts a connection, and that it
        // refuses a second one while the first is open.
        const Cf::CF_CALLBACK_REGISTRATION none[] = { { Cf::CF_CALLBACK_TYPE_NONE, nullptr } };
        auto key1 = W::connectSyncRoot(_root, none, nullptr);
        QVERIFY(key1);
        QVERIFY(!W::connectSyncRoot(_root, none, nullptr));
        QVERIFY(W::disconnectSyncRoot(Cf::CF_CONNECTION_KEY(*key1)));
        const auto again = W::disconnectSyncRoot(Cf::CF_CONNECTION_KEY(*key1));
        QVERIFY(!again);
        QCOMPARE(again.error(), QStringLiteral("SystemError: 0x8007016A: The cloud file provider is not running."));
    }

    void testRegistrationWithoutRegistryEntries_data()
    {
        QTest::addColumn<bool>("machineWritesFail");
        QTest::newRow("no administrator rights") << true;
        QTest::newRow("no user SID") << false;
    }

    // One row makes machine-wide writes fail, the other leaves the user SID empty, and either way
    // the registry entries cannot be made. Registration must still succeed, because connecting to
    // the root does not depend on those entries.
    void testRegistrationWithoutRegistryEntries()
    {
        QFETCH(bool, machineWritesFail);
        if (machineWritesFail)
            Registry::setMachineWritesFailForTest(true);
        else
            Cf::TestControl::setEmptyUserSid(true);
        // Nothing is left in the registry, and the root is registered anyway.
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "3.17.5", "a", clsid, "Veldora", "bob"));
        QVERIFY(syncRootKeys().isEmpty());
        QVERIFY(!W::isAnySyncRoot("Veldora", "bob"));
        const Cf::CF_CALLBACK_REGISTRATION none[] = { { Cf::CF_CALLBACK_TYPE_NONE, nullptr } };
        auto key = W::connectSyncRoot(_root, none, nullptr);
        QVERIFY(key);
        QVERIFY(W::disconnectSyncRoot(Cf::CF_CONNECTION_KEY(*key)));
        // Succeeds although there is no key to remove, since the root itself was still registered.
        // At the end of testUnregistration, where both are gone, the same call fails.
        QVERIFY(W::unregisterSyncRoot(_root, "Veldora", "bob"));
    }

    void testUnregistration()
    {
        // This path begins with the path of the first root, so a comparison by prefix could remove
        // the wrong key.
        const QString second = _root + "-2";
        QDir().mkpath(second);
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", "one", clsid, "Veldora", "bob"));
        QVERIFY(W::registerSyncRoot(second, "Veldora", "1", "two", clsid, "Veldora", "bob"));
        // An account whose name merely begins with "bob".
        const QString third = _root + "-3";
        QDir().mkpath(third);
        QVERIFY(W::registerSyncRoot(third, "Veldora", "1", "one", clsid, "Veldora", "bobby"));
        QCOMPARE(syncRootKeys().size(), 3);

        // Only the key whose path matches exactly, with its case.
        QVERIFY(!W::unregisterSyncRoot(_root.toUpper(), "Veldora", "bob"));
        QCOMPARE(syncRootKeys().size(), 3);
        QVERIFY(W::unregisterSyncRoot(_root, "Veldora", "bob"));
        QCOMPARE(syncRootKeys().size(), 2);
        QVERIFY(W::isAnySyncRoot("Veldora", "bob"));
        QVERIFY(W::unregisterSyncRoot(second, "Veldora", "bob"));
        QVERIFY(!W::isAnySyncRoot("Veldora", "bob"));
        QVERIFY(W::isAnySyncRoot("Veldora", "bobby"));
        QCOMPARE(syncRootKeys(), QStringList { QStringLiteral("Veldora!%1!bobby!one").arg(sid()) });
        QVERIFY(!W::unregisterSyncRoot(second, "Veldora", "bob"));
    }

    void testNamesCannotChangeTheKey_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("other");
        // Unescaped, "bob!evil" would pass for an account "bob", and "\" would nest keys.
        QTest::newRow("bang in the account") << "bob!evil"
                                             << "a"
                                             << "bob";
        QTest::newRow("backslash in the account") << "bob\\evil"
                                                  << "a"
                                                  << "bob";
        // Unescaped, account "bob" with alias "x!y" and account "bob!x" with alias "y" would both
        // end in "bob!x!y", and a lookup could not tell them apart.
        QTest::newRow("bang in the alias") << "bob"
                                           << "x!y"
                                           << "bob!x";
        // "%21" is how percent-encoding writes "!". If the percent sign itself were left alone,
        // this account could end up with the same key as "bob!x".
        QTest::newRow("percent sign") << "bob%21x"
                                      << "a"
                                      << "bob!x";
        QTest::newRow("path-like names") << "../../../etc/x"
                                         << "..\\..\\y"
                                         << "..";
    }

    void testNamesCannotChangeTheKey()
    {
        QFETCH(QString, account);
        QFETCH(QString, alias);
        QFETCH(QString, other);
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", alias, clsid, "Veldora", account));
        // One key directly below the base, found for its account only.
        QCOMPARE(syncRootKeys().size(), 1);
        QVERIFY(!syncRootKeys().first().contains('\\'));
        QVERIFY(W::isAnySyncRoot("Veldora", account));
        QVERIFY(!W::isAnySyncRoot("Veldora", other));
        QCOMPARE(Utility::registryGetKeyValue(
                     HKEY_LOCAL_MACHINE, W::syncRootKey("Veldora", account, alias) + "\\UserSyncRoots", sid())
                     .toString(),
            _root);
        // Key names stay inside the hive's file, whatever they look like.
        const QString hiveFolder = QFileInfo(Registry::hiveFile(Registry::Hive::LocalMachine)).absolutePath();
        // Names treated as paths could leave extra files or folders next to the hive's file, so
        // that file must be the only entry in its folder.
        QCOMPARE(QDir(hiveFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { QFileInfo(Registry::hiveFile(Registry::Hive::LocalMachine)).fileName() });
        // Key names stay inside the hive's file, whatever they look like.
        const QFileInfo hive(Registry::hiveFile(Registry::Hive::LocalMachine));
        QCOMPARE(QDir(hive.absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { hive.fileName() });
        QVERIFY(W::unregisterSyncRoot(_root, "Veldora", account));
        QVERIFY(syncRootKeys().isEmpty());
    }

    void testPlaceholders()
    {
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", "a", clsid, "Veldora", "bob"));
        // Times that cannot be right are refused before anything is touched.
        const auto invalid = W::createPlaceholderInfo(path("f"), 0, 10, "id");
        QCOMPARE(invalid.error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(path("f")));
        QVERIFY(!QFile::exists(path("f")));
        QVERIFY(!W::updatePlaceholderInfo(path("f"), 0, 10, "id"));

        // A regular file: no placeholder, in sync, not sparse, no warning.
        writeFile(path("plain"), "data");
        QVERIFY(!W::findPlaceholderInfo(path("plain")));
        // A file without a placeholder record counts as in sync, so a true result does not prove
        // that the file is a placeholder.
        QVERIFY(W::isPlaceHolderInSync(path("plain")));
        QVERIFY(!W::isSparseFile(path("plain")));
        QCOMPARE(W::updatePlaceholderMarkInSync(path("plain"), "id").error(),
            QStringLiteral("Can't update non existing placeholder info"));

        // Created below a plain folder: Inherited, dehydrated, with its identity.
        QVERIFY(W::createPlaceholderInfo(path("f"), 1700000000, 10, "file-id"));
        auto info = W::findPlaceholderInfo(path("f"));
        QVERIFY(info);
        QCOMPARE(*info.pinState(), PinState::Inherited);
        QCOMPARE(info->PinState, Cf::CF_PIN_STATE_INHERIT);
        // The identity is a pointer with a separate length, not a zero-terminated string, so the
        // length has to be passed along.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info->FileIdentity), int(info->FileIdentityLength)),
            QByteArray("file-id"));
        QVERIFY(W::isSparseFile(path("f")));
        QCOMPARE(QFileInfo(path("f")).size(), 10);
        QCOMPARE(mtimeOf(path("f")), 1700000000);

        // Below a folder placeholder pinned online-only: OnlineOnly.
        QDir().mkpath(path("dir"));
        QVERIFY(W::createPlaceholderInfo(path("dir"), 1700000000, 0, "dir-id"));
        QVERIFY(W::setPinState(path("dir"), PinState::OnlineOnly, W::NoRecurse));
        QVERIFY(W::createPlaceholderInfo(path("dir/g"), 1700000000, 5, "g-id"));
        QCOMPARE(*W::findPlaceholderInfo(path("dir/g")).pinState(), PinState::OnlineOnly);
        // Unlike OnlineOnly, AlwaysLocal is not handed to a new child: h starts as Inherited,
        // while g, made when the folder was online-only, got that state itself.
        QVERIFY(W::setPinState(path("dir"), PinState::AlwaysLocal, W::NoRecurse));
        QVERIFY(W::createPlaceholderInfo(path("dir/h"), 1700000000, 5, "h-id"));
        QCOMPARE(*W::findPlaceholderInfo(path("dir/h")).pinState(), PinState::Inherited);

        // Pin states both ways, and the recursion of the plug-in's setPinState.
        QVERIFY(W::setPinState(path("f"), PinState::Unspecified, W::NoRecurse));
        QCOMPARE(W::findPlaceholderInfo(path("f"))->PinState, Cf::CF_PIN_STATE_UNSPECIFIED);
        QVERIFY(W::setPinState(path("f"), PinState::Excluded, W::NoRecurse));
        QCOMPARE(*W::findPlaceholderInfo(path("f")).pinState(), PinState::Excluded);
        QVERIFY(W::setPinState(path("dir"), PinState::OnlineOnly, W::Recurse));
        QCOMPARE(*W::findPlaceholderInfo(path("dir/h")).pinState(), PinState::OnlineOnly);
        // ChildrenOnly leaves the folder itself alone, so it keeps OnlineOnly from the previous
        // call while g changes to AlwaysLocal.
        QVERIFY(W::setPinState(path("dir"), PinState::AlwaysLocal, W::ChildrenOnly));
        QCOMPARE(*W::findPlaceholderInfo(path("dir")).pinState(), PinState::OnlineOnly);
        QCOMPARE(*W::findPlaceholderInfo(path("dir/g")).pinState(), PinState::AlwaysLocal);
        Cf::TestControl::failNextPinCalls(1, Cf::E_FAIL);
        QCOMPARE(W::setPinState(path("f"), PinState::AlwaysLocal, W::NoRecurse).error(),
            QStringLiteral("Couldn't set pin state"));

        // A downloaded file that replaces a placeholder pinned AlwaysLocal keeps that pin.
        QVERIFY(W::setPinState(path("f"), PinState::AlwaysLocal, W::NoRecurse));
        writeFile(path("download"), "0123456789");
        // The last argument names the item to be replaced, and the pin is taken from there, so f
        // must still exist at this point.
        QCOMPARE(*W::convertToPlaceholder(path("download"), 1700000000, 10, "file-id", path("f")),
            Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(*W::findPlaceholderInfo(path("download")).pinState(), PinState::AlwaysLocal);
        QVERIFY(!W::isSparseFile(path("download")));
        // Without a replaced item: Inherited. A placeholder cannot be converted twice.
        writeFile(path("other"), "x");
        QVERIFY(W::convertToPlaceholder(path("other"), 1, 1, "o", QString()));
        QCOMPARE(*W::findPlaceholderInfo(path("other")).pinState(), PinState::Inherited);
        QCOMPARE(W::convertToPlaceholder(path("other"), 1, 1, "o", QString()).error(),
            QStringLiteral("Couldn't convert to placeholder"));

        // Updates keep the pin state and mark in sync; only metadata updates need a time.
        writeFile(path("download"), "0123456789ab");
        // The two extra bytes written from outside the wrapper end the in-sync state. Marking the
        // file in sync again needs only an id, no time or size.
        QVERIFY(!W::isPlaceHolderInSync(path("download")));
        QVERIFY(W::updatePlaceholderMarkInSync(path("download"), "new-id"));
        QVERIFY(W::isPlaceHolderInSync(path("download")));
        QCOMPARE(*W::findPlaceholderInfo(path("download")).pinState(), PinState::AlwaysLocal);
        QVERIFY(W::updatePlaceholderInfo(path("download"), 1600000000, 12, "newer-id"));
        QCOMPARE(mtimeOf(path("download")), 1600000000);
        QVERIFY(W::isPlaceHolderInSync(path("download")));
        QCOMPARE(*W::findPlaceholderInfo(path("download")).pinState(), PinState::AlwaysLocal);
    }

    void testHashPathMessages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("explained");
        QTest::newRow("folder starting with #") << "#notes/file" << true;
        QTest::newRow("file starting with #") << "dir/#file" << true;
        QTest::newRow("# inside a name") << "dir/a#b" << false;
    }

    // The path lies below _dir and not below _root, and no root is registered. The hint about '#'
    // is added only if a folder or file name in the path begins with it: "#notes/file" and
    // "dir/#file" qualify, "dir/a#b" does not.
    void testHashPathMessages()
    {
        QFETCH(QString, name);
        QFETCH(bool, explained);
        // Outside any sync root, the conversion fails with its text.
        const auto result = W::convertToPlaceholder(_dir.filePath(name), 1, 1, "id", QString());
        QVERIFY(!result);
        QCOMPARE(
            result.error().endsWith(QLatin1String("Paths beginning with '#' character are not supported in VFS mode.")),
            explained);
        QVERIFY(result.error().startsWith(QLatin1String("Couldn't convert to placeholder")));
    }

    void testDehydration()
    {
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", "a", clsid, "Veldora", "bob"));
        // A regular file the caller knows: converted and freed.
        writeFile(path("f"), QByteArray(50000, 'f'));
        const qint64 time = mtimeOf(path("f"));
        // The file is not a placeholder yet, so the wrapper has to convert it before freeing its
        // content. Time and size must be those of the file on disk;
        // testDehydrationNeverLosesLocalChanges covers the refusal when they are not.
        QCOMPARE(*W::dehydratePlaceholder(path("f"), time, 50000, "fid"), Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(W::isSparseFile(path("f")));
        QCOMPARE(blocks(path("f")), 0);
        QCOMPARE(QFileInfo(path("f")).size(), 50000);
        QCOMPARE(*W::findPlaceholderInfo(path("f")).pinState(), PinState::Unspecified);

        // A placeholder pinned AlwaysLocal: OnlineOnly first, then freed.
        writeFile(path("g"), QByteArray(50000, 'g'));
        // A time of 0 passes here: converting does not refuse it, whereas createPlaceholderInfo
        // and the last dehydration in this test do.
        QVERIFY(W::convertToPlaceholder(path("g"), 0, 0, "gid", QString()));
        QVERIFY(W::setPinState(path("g"), PinState::AlwaysLocal, W::NoRecurse));
        QVERIFY(W::dehydratePlaceholder(path("g"), mtimeOf(path("g")), 50000, "gid"));
        QCOMPARE(*W::findPlaceholderInfo(path("g")).pinState(), PinState::OnlineOnly);
        QCOMPARE(blocks(path("g")), 0);
        QVERIFY(!W::dehydratePlaceholder(path("g"), 0, 50000, "gid"));
    }

    void testDehydrationNeverLosesLocalChanges_data()
    {
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("sameMetadata");
        QTest::newRow("placeholder written to since it was in sync") << true << true;
        QTest::newRow("placeholder changed since the caller looked") << true << false;
        QTest::newRow("regular file changed since the caller looked") << false << false;
    }

    // Dehydrating frees the content, so a write that the caller has not noticed would be lost. Two
    // things must stop it: a time or size that differs from what the caller knew and, when both
    // agree, the in-sync state of the placeholder.
    void testDehydrationNeverLosesLocalChanges()
    {
        QFETCH(bool, placeholder);
        QFETCH(bool, sameMetadata);
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", "a", clsid, "Veldora", "bob"));
        writeFile(path("f"), "synced");
        if (placeholder) {
            QVERIFY(W::convertToPlaceholder(path("f"), 0, 0, "fid", QString()));
            QVERIFY(W::setPinState(path("f"), PinState::AlwaysLocal, W::NoRecurse));
        }
        const qint64 knownTime = mtimeOf(path("f"));
        // A program writes after the caller's check.
        QTest::qWait(20);
        // Both "synced" and "SYNCED" have 6 bytes, so the size cannot reveal that change. "changed
        // locally" has 15 bytes, which gives it away even if the write falls into the same second.
        writeFile(path("f"), sameMetadata ? "SYNCED" : "changed locally");
        if (sameMetadata) {
            // UTIME_OMIT leaves the access time alone, and the modification time goes back to the
            // known second, which hides the write from a comparison of time and size.
            struct timespec times[2] = { { 0, UTIME_OMIT }, { knownTime, 0 } };
            ::utimensat(AT_FDCWD, QFile::encodeName(path("f")).constData(), times, 0);
        }
        const auto result = W::dehydratePlaceholder(path("f"), knownTime, 6, "fid");
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Couldn't update placeholder info"));
        QFile f(path("f"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), sameMetadata ? QByteArray("SYNCED") : QByteArray("changed locally"));
        // A refusal must leave the file as the other program left it: full content, not sparse
        // and, for a placeholder, the pin not switched to OnlineOnly as a successful dehydration
        // would do.
        QVERIFY(!W::isSparseFile(path("f")));
        if (placeholder)
            QCOMPARE(*W::findPlaceholderInfo(path("f")).pinState(), PinState::AlwaysLocal);
    }

    void testSparseWhenStateUnreadable()
    {
        QVERIFY(W::registerSyncRoot(_root, "Veldora", "1", "a", clsid, "Veldora", "bob"));
        QVERIFY(!W::isSparseFile(path("missing")));
        QVERIFY(W::createPlaceholderInfo(path("f"), 1700000000, 10, "id"));
        QVERIFY(W::isSparseFile(path("f")));
        // A damaged record reads as no placeholder, never as a dehydrated one.
        QCOMPARE(::setxattr(QFile::encodeName(path("f")).constData(), "user.veldora.cfstate", "garbage", 7, 0), 0);
        QVERIFY(!W::isSparseFile(path("f")));
        QVERIFY(!W::findPlaceholderInfo(path("f")));
    }

    void testHandles()
    {
        QVERIFY(!W::handleForPath(QString()));
        QVERIFY(!W::handleForPath(path("missing")));
        QVERIFY(W::handleForPath(_root));
        writeFile(path("f"), "x");
        auto h = W::handleForPath(path("f"));
        QVERIFY(h);
        W::FileHandle moved(std::move(h));
        // Moving hands over the ownership, so the source must read as empty; otherwise two objects
        // would claim the same handle.
        QVERIFY(!h);
        QVERIFY(moved);
        moved = W::FileHandle();
        QVERIFY(!moved);
    }

    // The aligner passes on whole pages of 4096 bytes and keeps the rest. Of 10000 bytes, 2 * 4096
    // = 8192 go out at offset 0 and 1808 wait for finish(). Two reads of 3000 make 6000, so 4096
    // go out after the second and 1904 remain.
    void testTransferAlignment_data()
    {
        QTest::addColumn<QList<int>>("reads"); // bytes per socket read
        QTest::addColumn<QStringList>("pieces"); // "length@offset", in order; the last from finish()
        QTest::addColumn<int>("heldBackBeforeFinish");
        QTest::newRow("10000 bytes in one read")
            << QList<int> { 10000 } << QStringList { "8192@0", "1808@8192" } << 1808;
        QTest::newRow("3000 and 3000") << QList<int> { 3000, 3000 } << QStringList { "4096@0", "1904@4096" } << 1904;
        QTest::newRow("4095 bytes") << QList<int> { 4095 } << QStringList { "4095@0" } << 4095;
        QTest::newRow("4095 in small reads") << QList<int> { 1, 2000, 2094 } << QStringList { "4095@0" } << 4095;
        // The 12288 bytes end exactly on a page boundary. The last page is held back although it
        // is complete, so that finish() still has the piece that ends the file.
        QTest::newRow("whole pages")
            << QList<int> { 4096, 8192 } << QStringList { "4096@0", "4096@4096", "4096@8192" } << 4096;
        QTest::newRow("one byte over a page")
            << QList<int> { 4097 } << QStringList { "4096@0", "1@4096" } << 1;
    }

    void testTransferAlignment()
    {
        QFETCH(QList<int>, reads);
        QFETCH(QStringList, pieces);
        QFETCH(int, heldBackBeforeFinish);
        QStringList sent;
        qint64 total = 0;
        for (const int n : reads)
            total += n;
        // The aligner has to know the full length in advance, because it treats the page that
        // completes the file differently from the others.
        W::TransferAligner aligner(total, [&sent](const QByteArray &piece, qint64 offset) {
            sent << QStringLiteral("%1@%2").arg(piece.size()).arg(offset);
        });
        for (const int n : reads)
            aligner.take(QByteArray(n, 'x'));
        QCOMPARE(aligner.heldBack(), qint64(heldBackBeforeFinish));
        QCOMPARE(aligner.received(), total);
        aligner.finish();
        QCOMPARE(sent, pieces);
        QCOMPARE(aligner.heldBack(), qint64(0));
    }

    void testTransferAlignmentOfRandomSplits()
    {
        // A file of 1 MiB and a few bytes, cut at random as a socket delivers it.
        QByteArray file(1048576 + 77, Qt::Uninitialized);
        // Random content makes the regions of the file differ, so pieces delivered in the wrong
        // order or twice show up in the final comparison.
        for (auto &c : file)
            c = char(QRandomGenerator::global()->bounded(256));
        for (int round = 0; round < 20; ++round) {
            QByteArray written;
            bool aligned = true;
            W::TransferAligner aligner(file.size(), [&](const QByteArray &piece, qint64 offset) {
                const bool ends = offset + piece.size() == file.size();
                // Each piece must start where the last one ended and on a page boundary, and be
                // whole pages long unless it ends the file. The file has 256 pages and 77 bytes,
                // so its final piece is never a multiple of 4096. The result is kept in a flag, as
                // a failed QVERIFY in here would only leave the lambda.
                aligned = aligned && offset == written.size() && offset % 4096 == 0 && (ends || piece.size() % 4096 == 0);
                written.append(piece);
            });
            for (qsizetype at = 0; at < file.size();) {
                // Yields 1 to 70000 bytes, cut to what is left, so a read can be less than one
                // page or span about 17.
                const qsizetype n = qMin<qsizetype>(1 + QRandomGenerator::global()->bounded(70000), file.size() - at);
                aligner.take(file.mid(at, n));
                at += n;
                // Less than a page, or at the end the page that completes the file.
                QVERIFY(aligner.heldBack() < 4096 || at == file.size());
                QVERIFY(aligner.heldBack() < 8192);
            }
            aligner.finish();
            QVERIFY(aligned);
            QVERIFY(written == file);
        }
    }
};

// Starts a QCoreApplication without a GUI, which testRegistration needs for the path of the
// executable in the icon value.
QTEST_GUILESS_MAIN(TestCfApiWrapper)
#include "tst_cfapiwrapper.moc"
