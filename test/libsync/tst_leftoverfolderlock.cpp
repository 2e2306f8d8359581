// Whether the server holds the version of an encrypted file that a left-over lock was taken for:
// only the file's last bytes, its tag, decide, however the server answers the range.

#include "leftoverfolderlockjob.h"
#include "serverfixture.h"

#include <QTest>

using namespace TWC;

class TestLeftoverFolderLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionCheck_data()
    {
        QTest::addColumn<int>("scriptedStatus"); // 0: the server's own answer, honouring the range
        QTest::addColumn<bool>("wholeBody"); // the scripted answer ignores the range
        QTest::addColumn<QByteArray>("askedTag");
        QTest::addColumn<int>("expected"); // 1 the version is there, 0 it is not, -1 no answer

        const QByteArray tag = "0123456789abcdef";
        QTest::newRow("range, same tag") << 0 << false << tag << 1;
        QTest::newRow("range, other tag") << 0 << false << QByteArray("fedcba9876543210") << 0;
        QTest::newRow("range ignored, same tag") << 200 << true << tag << 1;
        QTest::newRow("range ignored, other tag") << 200 << true << QByteArray("fedcba9876543210") << 0;
        QTest::newRow("gone") << 404 << false << tag << 0;
        QTest::newRow("server error") << 500 << false << tag << -1;
    }

    void versionCheck()
    {
        QFETCH(int, scriptedStatus);
        QFETCH(bool, wholeBody);
        QFETCH(QByteArray, askedTag);
        QFETCH(int, expected);

        ServerFixture<> fixture;
        QVERIFY(fixture.start());
        // Large enough that a server ignoring the range sends it in many pieces.
        const QByteArray content = QByteArray(4 * 1024 * 1024, 'x') + "0123456789abcdef";
        QVERIFY(fixture.writeFile(QStringLiteral("alice/e/file.bin"), content));
        if (scriptedStatus != 0) {
            ScriptedReply reply;
            reply.method = "GET";
            reply.path = QStringLiteral("/remote.php/dav/files/alice/e/file.bin");
            reply.status = scriptedStatus;
            if (wholeBody)
                reply.body = content;
            fixture.server.addScriptedReply(reply);
        }

        std::optional<std::optional<bool>> answer;
        QObject context;
        checkEncryptedVersionOnServer(fixture.account, QStringLiteral("/e/file.bin"), askedTag, &context,
            [&answer](std::optional<bool> arrived) { answer = arrived; });
        QVERIFY(waitUntil([&] { return answer.has_value(); }, 10000));
        QCOMPARE(answer->has_value() ? int(**answer) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(TestLeftoverFolderLock)
#include "tst_leftoverfolderlock.moc"
