// The unsynced-folders file and how its list reaches the journal.
#include "cmdsync.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Follows the list from raw bytes to database: parsing turns file content into folder paths ending
// in a slash, and the fixup stores such a list in a journal and invalidates etags where it
// changed. Parsing runs on data rows, the missing file is judged by its log output, and the fixup
// works on a real journal in a temporary folder.
class TestCmdSync : public QObject
{
    Q_OBJECT

private slots:
    void testParseUnsyncedFolders_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("folders");
        // Only a # in the first column starts a comment, so " #y" stays a folder with its leading
        // space. "a" gains a slash, "b/" gets no second one, and the last line counts without a
        // newline.
        QTest::newRow("blank, comment and indented lines") << QByteArray("a\n  \n#x\n #y\nb/") << QStringList{"a/", " #y/", "b/"};
        QTest::newRow("CR LF lines") << QByteArray("a\r\nb/\r\n\r\n#c\r\n") << QStringList{"a/", "b/"};
        QTest::newRow("only one CR dropped") << QByteArray("a\r\r\n") << QStringList{"a\r/"};
        QTest::newRow("nested and UTF-8") << QByteArray("Fotos/Urlaub\nM\xc3\xbcsli\n") << QStringList{"Fotos/Urlaub/", "Müsli/"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void testParseUnsyncedFolders()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, folders);
        QCOMPARE(parseUnsyncedFolders(content), folders);
    }

    void testMissingFileGivesEmptyList()
    {
        // Has to exist before the read, or the message would go uncaptured.
        LogCapture log(QStringLiteral("quillmere.cmd"));
        QVERIFY(readUnsyncedFolders(QStringLiteral("/nonexistent/unsynced.txt")).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Could not open file containing the list of unsynced folders: /nonexistent/unsynced.txt")));
        QCOMPARE(log.lines().first().type, QtCriticalMsg);
    }

    // Folders that join or leave the block list are read again from the server; the others keep their etag.
    void testFixupSchedulesTheDifference()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        for (const char *path : {"a", "b", "c", "d"}) {
            SyncJournalFileRecord record;
            // Stored without the trailing slash that list entries carry, so "a/" must find record
            // "a".
            record._path = path;
            record._type = ItemTypeDirectory;
            record._etag = "etag";
            record._fileId = QByteArray("id-") + path;
            record._modtime = 1;
            QVERIFY(journal.setFileRecord(record));
        }
        // Against the new list below, "a/" leaves, "c/" joins, "b/" is in both and d in neither.
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"a/", "b/"}));

        journal.close(); // as a pass finds it: not open yet
        selectiveSyncFixup(&journal, {"c/", "b/"});

        // Starts false, so a true afterwards can only come from the call.
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), (QStringList{"c/", "b/"}));
        QVERIFY(ok);
        QStringList etags;
        for (const char *path : {"a", "b", "c", "d"}) {
            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(QByteArray(path), &record));
            etags << QString::fromUtf8(record._etag);
        }
        // In path order: a and c changed sides and lost their etag, b and d did not.
        QCOMPARE(etags, (QStringList{"_invalid_", "etag", "_invalid_", "etag"}));
    }
};

QTEST_GUILESS_MAIN(TestCmdSync)
#include "tst_cmdsync.moc"
