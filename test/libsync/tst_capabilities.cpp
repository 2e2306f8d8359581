/*
 * Feeds Capabilities objects small hand-written settings maps, mostly parsed from inline JSON, and
 * checks what the getters make of present, missing and malformed values. Rows in the _data
 * functions supply input and expected result to the test function of the same name. Environment
 * variables are the state shared between tests: some override what the server announced, so they
 * are cleared before the first getter runs. The chunking override needs a new process per value,
 * so the binary starts itself again and reads the verdict from the child's standard output.
 */
#include "capabilities.h"
#include "childprocess.h"
#include "configfile.h"

#include <QJsonDocument>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// Text that does not parse gives a null document and from there an empty map, without an error. A
// typo in a literal therefore silently tests the empty case, so watch this when adding rows that
// expect a default.
QVariantMap fromJson(const char *json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}
}

class TestCapabilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves the standard paths to separate test folders, so the ConfigFile lookup
        // below does not depend on the settings of whoever runs the tests.
        QStandardPaths::setTestModeEnabled(true);
        // In a child started by testChunkingOverride this variable is set, and the override is the
        // very value under test, so it must survive. In a normal run the override is dropped
        // before the first chunkingNg() call, because a value read once would stick for the whole
        // process.
        if (qEnvironmentVariableIsEmpty("VELDORA_CHILD_SERVER_CHUNKING"))
            qunsetenv("TARNWICK_CHUNKING_NG");
        // Values inherited from the shell would change the checksum and conflict-file defaults
        // that testEmptyCapabilities expects.
        qunsetenv("TARNWICK_CONTENT_CHECKSUM_TYPE");
        qunsetenv("TARNWICK_UPLOAD_CONFLICT_FILES");
    }

    // Pins the defaults for a server that announced nothing. Sharing counts as allowed when its
    // keys are missing, while optional features count as absent.
    void testEmptyCapabilities()
    {
        const Capabilities caps{QVariantMap()};
        QVERIFY(!caps.isValid());
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        // With no encryption entry the version still reads 1.0 although the feature is
        // unavailable. An entry that is present but disabled reads 0.0 instead, see the "disabled"
        // row of testEncryption_data.
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.0);
        QVERIFY(!caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        // Compared with the computed default rather than a fixed name, so the test follows
        // whatever channel ConfigFile picks.
        QCOMPARE(caps.desktopEnterpriseChannel(), ConfigFile().defaultUpdateChannel());
        QVERIFY(!caps.chunkingNg());
        QVERIFY(!caps.bulkUpload());
        QVERIFY(!caps.userStatus());
        QVERIFY(!caps.uploadConflictFiles());
        QVERIFY(!caps.isClientStatusReportingEnabled());
        QVERIFY(!caps.notificationsAvailable());
        QVERIFY(!caps.serverColor().isValid());
        QCOMPARE(caps.maxChunkSize(), 0);
        QCOMPARE(caps.shareDefaultPermissions(), 0);
        QVERIFY(caps.forbiddenFilenames().isEmpty());
        QVERIFY(caps.httpErrorCodesThatResetFailingChunkedUploads().isEmpty());
        QCOMPARE(caps.availablePushNotifications(), PushNotificationTypes());
    }

    // The results agree with ordering the value as text against "1.0". "10" passes because '0'
    // sorts after '.', while "1" fails because it is a mere prefix of "1.0". The number 1 turns
    // into the same text as "1" and fails with it.
    void testVersionText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("string 1.0") << QByteArray("{\"dav\":{\"chunking\":\"1.0\"}}") << true;
        QTest::newRow("string 1.1") << QByteArray("{\"dav\":{\"chunking\":\"1.1\"}}") << true;
        QTest::newRow("string 2") << QByteArray("{\"dav\":{\"chunking\":\"2\"}}") << true;
        QTest::newRow("string 10") << QByteArray("{\"dav\":{\"chunking\":\"10\"}}") << true;
        QTest::newRow("string 0.9") << QByteArray("{\"dav\":{\"chunking\":\"0.9\"}}") << false;
        QTest::newRow("string 1") << QByteArray("{\"dav\":{\"chunking\":\"1\"}}") << false;
        QTest::newRow("number 1") << QByteArray("{\"dav\":{\"chunking\":1}}") << false;
        QTest::newRow("empty") << QByteArray("{\"dav\":{\"chunking\":\"\"}}") << false;
        QTest::newRow("missing") << QByteArray("{\"dav\":{}}") << false;
        // A plain string where an object belongs has to behave like a missing entry.
        QTest::newRow("dav not an object") << QByteArray("{\"dav\":\"1.0\"}") << false;
    }

    void testVersionText()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        const Capabilities caps(fromJson(json.constData()));
        QCOMPARE(caps.chunkingNg(), expected);
        // The same rule reads the other version-like switches.
        QByteArray bulk = json;
        // Renaming the key in the row's JSON reuses the table for another getter. Rows without the
        // key pass through unchanged and still expect false.
        bulk.replace("chunking", "bulkupload");
        QCOMPARE(Capabilities(fromJson(bulk.constData())).bulkUpload(), expected);
        QByteArray lock = json;
        // The quotes in the first pattern limit the replacement to the whole word dav, and the
        // value stays as it was: {"dav":{"chunking":"1.1"}} becomes {"files":{"locking":"1.1"}}.
        lock.replace("\"dav\"", "\"files\"").replace("chunking", "locking");
        QCOMPARE(Capabilities(fromJson(lock.constData())).filesLockAvailable(), expected);
    }

    void testSharing()
    {
        // With api_enabled off but no "public" entry, public links still read as allowed. Once
        // that entry exists, as in the next line, api_enabled=false wins over its enabled=true.
        QVERIFY(Capabilities(fromJson("{\"files_sharing\":{\"api_enabled\":false}}")).sharePublicLink());
        QVERIFY(!Capabilities(fromJson("{\"files_sharing\":{\"api_enabled\":false,\"public\":{\"enabled\":true}}}")).sharePublicLink());
        QVERIFY(Capabilities(fromJson("{\"files_sharing\":{\"public\":{\"enabled\":true}}}")).sharePublicLink());
        QVERIFY(!Capabilities(fromJson("{\"files_sharing\":{\"api_enabled\":false}}")).shareAPI());
        QCOMPARE(Capabilities(fromJson("{\"files_sharing\":{\"public\":{\"expire_date\":{\"days\":7}}}}")).sharePublicLinkExpireDateDays(), 7);
    }

    // Availability and version are separate results. "2" yields version 2.0 but is unavailable for
    // lack of a minor part, "x.1" has no numeric major and yields 0.0, and a missing version
    // counts as 1.0. When disabled, the announced 2.0 is ignored and 0.0 comes back.
    void testEncryption_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("available");
        QTest::addColumn<double>("version");
        QTest::newRow("2.0") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true,\"api-version\":\"2.0\"}}") << true << 2.0;
        QTest::newRow("1.2") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true,\"api-version\":\"1.2\"}}") << true << 1.2;
        QTest::newRow("0.9") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true,\"api-version\":\"0.9\"}}") << false << 0.9;
        QTest::newRow("no minor") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true,\"api-version\":\"2\"}}") << false << 2.0;
        QTest::newRow("bad major") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true,\"api-version\":\"x.1\"}}") << false << 0.0;
        QTest::newRow("default version") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":true}}") << true << 1.0;
        QTest::newRow("disabled") << QByteArray("{\"end-to-end-encryption\":{\"enabled\":false,\"api-version\":\"2.0\"}}") << false << 0.0;
    }

    void testEncryption()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, available);
        QFETCH(double, version);
        const Capabilities caps(fromJson(json.constData()));
        QCOMPARE(caps.clientSideEncryptionAvailable(), available);
        // QCOMPARE compares doubles with a relative tolerance, so 1.2 need not match to the last
        // bit, whereas an expected 0.0 matches only zero.
        QCOMPARE(caps.clientSideEncryptionVersion(), version);
    }

    void testPushTypes()
    {
        const Capabilities caps(fromJson("{\"notify_push\":{\"type\":[\"files\",\"notifications\"],\"endpoints\":{\"websocket\":\"wss://h/push\"}}}"));
        // The two listed types are flags combined into one value, 1 + 4 = 5.
        QCOMPARE(int(caps.availablePushNotifications()), 5);
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl("wss://h/push"));
        // Type names are matched with their case, so "Files" sets no flag.
        QCOMPARE(Capabilities(fromJson("{\"notify_push\":{\"type\":[\"Files\"]}}")).availablePushNotifications(), PushNotificationTypes());
    }

    // The limit lies between 1.0.8 and 1.0.9. As text, "1.0.10" would sort before "1.0.9" and be
    // refused, which is what the first row guards against.
    void testAssistant_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1.0.10") << "1.0.10" << true; // a version compare, not a text compare
        QTest::newRow("1.0.9") << "1.0.9" << true;
        QTest::newRow("1.0.8") << "1.0.8" << false;
        QTest::newRow("garbage") << "abc" << false;
    }

    void testAssistant()
    {
        QFETCH(QString, version);
        QFETCH(bool, expected);
        QVariantMap assistant{{"enabled", true}, {"version", version}};
        QCOMPARE(Capabilities(QVariantMap{{"assistant", assistant}}).qmAssistantEnabled(), expected);
    }

    void testChecksums()
    {
        // An empty preferred type does not count as a choice, so the first entry of
        // supportedTypes, MD5, is used for uploads.
        const Capabilities caps(fromJson("{\"checksums\":{\"preferredUploadType\":\"\",\"supportedTypes\":[\"MD5\",\"SHA1\"]}}"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
        QCOMPARE(caps.supportedChecksumTypes(), (QList<QByteArray>{"MD5", "SHA1"}));
        // The object already exists when the variable is set, so the next check passes only if the
        // getter looks at the environment on each call instead of at construction.
        qputenv("TARNWICK_CONTENT_CHECKSUM_TYPE", "SHA256");
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA256"));
        qunsetenv("TARNWICK_CONTENT_CHECKSUM_TYPE");
    }

    void testMisc()
    {
        // One map covers several lenient readings. An empty endpoint list and an empty activity
        // object count as present, the text "404" becomes the number 404 in its list, and a
        // maximum size given as text is converted too. An unreadable colour gives an invalid
        // QColor.
        const Capabilities caps(fromJson("{\"user_status\":{\"enabled\":true,\"supports_emoji\":true}, \"security_guard\":{\"diagnostics\":true},\"notifications\":{\"ocs-endpoints\":[]},\"activity\":{}, \"theming\":{\"color\":\"#112233\",\"color-text\":\"not a colour\"}, \"dav\":{\"httpErrorCodesThatResetFailingChunkedUploads\":[500,\"404\"]}, \"files\":{\"chunked_upload\":{\"max_size\":\"104857600\"},\"forbidden_filenames\":[\".htaccess\"]}, \"support\":{\"desktopEnterpriseChannel\":\"enterprise\"}}"));
        QVERIFY(caps.isValid());
        QVERIFY(caps.userStatusSupportsEmoji());
        QVERIFY(caps.isClientStatusReportingEnabled());
        QVERIFY(caps.notificationsAvailable());
        QVERIFY(caps.hasActivities());
        QCOMPARE(caps.serverColor(), QColor(0x11, 0x22, 0x33));
        QVERIFY(!caps.serverTextColor().isValid());
        QCOMPARE(caps.httpErrorCodesThatResetFailingChunkedUploads(), (QList<int>{500, 404}));
        QCOMPARE(caps.maxChunkSize(), 104857600);
        QCOMPARE(caps.forbiddenFilenames(), QStringList{".htaccess"});
        QCOMPARE(caps.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        // Emoji support depends on the status feature itself being enabled.
        QVERIFY(!Capabilities(fromJson("{\"user_status\":{\"enabled\":false,\"supports_emoji\":true}}")).userStatusSupportsEmoji());
    }

    // The override is read once per process, so each value runs in a child process.
    void testChunkingOverride_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<bool>("expected");
        // Each row sets the override against what the server alone would give: "0" turns off an
        // announced 1.0 and "1" turns on a refused 0.9. With "yes" the server's 1.0 decides.
        QTest::newRow("0 beats the server") << QByteArray("0") << QByteArray("1.0") << false;
        QTest::newRow("1 beats the server") << QByteArray("1") << QByteArray("0.9") << true;
        QTest::newRow("other text ignored") << QByteArray("yes") << QByteArray("1.0") << true;
    }

    void testChunkingOverride()
    {
        QFETCH(QByteArray, env);
        QFETCH(QByteArray, server);
        QFETCH(bool, expected);
        const auto child = ChildProcess::runSelf({QStringLiteral("childChunkingNg")},
            {{QStringLiteral("TARNWICK_CHUNKING_NG"), QString::fromLatin1(env)},
                {QStringLiteral("VELDORA_CHILD_SERVER_CHUNKING"), QString::fromLatin1(server)}});
        // This has to come before the output check: a child that crashed prints no CHUNKING=1 and
        // would pass for a correct "false".
        QVERIFY2(child.passed(), child.log().constData());
        QCOMPARE(child.output.contains("CHUNKING=1"), expected);
    }

    // It is a slot so that the child can be told to run it by name, which also means that an
    // ordinary run calls it. Without the server variable it skips itself.
    void childChunkingNg()
    {
        const QByteArray server = qgetenv("VELDORA_CHILD_SERVER_CHUNKING");
        if (server.isEmpty())
            QSKIP("runs as a child of testChunkingOverride");
        const Capabilities caps(QVariantMap{{"dav", QVariantMap{{"chunking", QString::fromLatin1(server)}}}});
        printf("CHUNKING=%d\n", caps.chunkingNg() ? 1 : 0);
        // Standard output into a pipe is buffered in blocks, so the line is pushed out at once.
        fflush(stdout);
    }

    // The editors live on the stack and are registered by address. They are declared before caps
    // so that they outlive it.
    void testDirectEditors()
    {
        QMimeDatabase db;
        const QMimeType markdown = db.mimeTypeForName(QStringLiteral("text/markdown"));
        const QMimeType plain = db.mimeTypeForName(QStringLiteral("text/plain"));
        DirectEditor first(QStringLiteral("a"), QStringLiteral("A"));
        DirectEditor second(QStringLiteral("b"), QStringLiteral("B"));
        first.addMimetype("text/markdown");
        second.addMimetype("text/markdown");
        second.addOptionalMimetype("text/plain");

        Capabilities caps{QVariantMap()};
        // Adding null must be harmless and must not disturb the later lookups.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&first);
        caps.addDirectEditor(&second);
        // Both editors handle markdown, and the one added first wins.
        QCOMPARE(caps.getDirectEditorForMimetype(markdown), &first);
        // An optional type is invisible to the ordinary lookup; only the optional lookup below
        // finds it.
        QCOMPARE(caps.getDirectEditorForMimetype(plain), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(plain), &second);
    }
};

QTEST_GUILESS_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
