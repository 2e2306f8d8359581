// A folder's run log: which file it writes, when it moves the file aside, and its lines.

#include "syncfileitem.h"
#include "folders/syncrunfilelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QStringList linesOf(const QString &fileName)
{
    QFile file(logDir() + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeRun(const QString &folderPath, const QList<SyncFileItem> &items = {})
{
    SyncRunFileLog log;
    log.start(folderPath);
    for (const SyncFileItem &item : items)
        log.logItem(item);
    log.finish();
}

SyncFileItem item(const QString &file, SyncInstructions instruction, SyncFileItem::Direction direction)
{
    SyncFileItem result;
    result._file = file;
    result._instruction = instruction;
    result._direction = direction;
    return result;
}

const QString header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

} // namespace

class TestSyncRunFileLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() { QDir(logDir()).removeRecursively(); }

    void testOpeningAndClosingLines()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/me/Sync/"));
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();
        const QStringList lines = linesOf(QStringLiteral("Sync_sync.log"));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("/home/me/Sync/"));
        QCOMPARE(lines.at(1), header);
        QVERIFY(lines.at(2).startsWith(QLatin1String("#=#=#=# Syncrun started 20")));
        QVERIFY(QRegularExpression(
            QStringLiteral("^#=#=#=#=# Propagation starts \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(3))
                    .hasMatch());
        QVERIFY(QRegularExpression(
            QStringLiteral("^#=#=#=# Syncrun finished \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(4))
                    .hasMatch());

        // The next run appends to the same file, without a second header.
        writeRun(QStringLiteral("/home/me/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("Sync_sync.log")).count(header), 1);
        QCOMPARE(linesOf(QStringLiteral("Sync_sync.log")).size(), 7);
    }

    // Two folders of the same name: the second gets its parents' names in front.
    void testNamesOfSameNamedFolders()
    {
        writeRun(QStringLiteral("/data/a/Sync/"));
        writeRun(QStringLiteral("/data/b/Sync/"));
        writeRun(QStringLiteral("/data/a/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("Sync_sync.log")).first(), QStringLiteral("/data/a/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("b_Sync_sync.log")).first(), QStringLiteral("/data/b/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("Sync_sync.log")).count(header), 1);

        writeRun(QStringLiteral("/other/b/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("other_b_Sync_sync.log")).first(), QStringLiteral("/other/b/Sync/"));
        writeRun(QStringLiteral("/b/Sync/"));
        QCOMPARE(linesOf(QStringLiteral("_b_Sync_sync.log")).first(), QStringLiteral("/b/Sync/"));
    }

    // Up to 10 MiB the file stays; one byte more and the next start moves it to ".1".
    void testRotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 10 MiB") << SyncRunFileLog::maxLogSize << false;
        QTest::newRow("one byte more") << SyncRunFileLog::maxLogSize + 1 << true;
    }

    void testRotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folder = QStringLiteral("/home/me/Big/");
        const QString fileName = logDir() + QStringLiteral("/Big_sync.log");
        QVERIFY(QDir().mkpath(logDir()));
        {
            QFile old(fileName + QLatin1String(".1"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("older rotation\n");
        }
        {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray first = folder.toUtf8() + '\n';
            file.write(first);
            file.write(QByteArray(size - first.size(), 'x'));
        }
        writeRun(folder);
        if (rotated) {
            QCOMPARE(QFileInfo(fileName + QLatin1String(".1")).size(), size);
            const QStringList lines = linesOf(QStringLiteral("Big_sync.log"));
            QCOMPARE(lines.at(0), folder);
            QCOMPARE(lines.at(1), header);
            QCOMPARE(lines.size(), 4);
        } else {
            QVERIFY(QFileInfo(fileName).size() > size);
            QCOMPARE(QFileInfo(fileName + QLatin1String(".1")).size(), qint64(15));
        }
    }

    void testItemLines()
    {
        SyncFileItem download = item(QStringLiteral("dir/a.txt"), TRELM_INSTRUCTION_NEW, SyncFileItem::Down);
        download._responseTimestamp = "Sun, 27 Dec 2026 14:03:59 GMT";
        download._modtime = 1700000000;
        download._etag = "etag1";
        download._size = 42;
        download._fileId = "00000001oc";
        download._status = SyncFileItem::Success;
        download._httpStatusCode = 200;
        download._previousSize = 40;
        download._previousModtime = 1690000000;
        download._requestId = "req-1";

        SyncFileItem rename = item(QStringLiteral("old.txt"), TRELM_INSTRUCTION_RENAME, SyncFileItem::Up);
        rename._renameTarget = QStringLiteral("new.txt");
        rename._responseTimestamp = "12:00";

        SyncFileItem failed = item(QStringLiteral("b.txt"), TRELM_INSTRUCTION_SYNC, SyncFileItem::Up);
        failed._status = SyncFileItem::NormalError;
        failed._errorString = QStringLiteral("Redirected to https://alice:secret-pw@cloud.example/x\nthen refused");

        const QList<SyncFileItem> items { download,
            item(QStringLiteral("quiet"), TRELM_INSTRUCTION_NEW, SyncFileItem::None),
            item(QStringLiteral("ignored"), TRELM_INSTRUCTION_IGNORE, SyncFileItem::Up), rename, failed };
        writeRun(QStringLiteral("/home/me/Items/"), items);

        const QStringList lines = linesOf(QStringLiteral("Items_sync.log"));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(3),
            QStringLiteral("14:03:59||dir/a.txt|8|2|1700000000|etag1|42|00000001oc|13||200|40|1690000000|req-1|"));
        QCOMPARE(lines.at(4), QStringLiteral("12:00||old.txt -> new.txt|4|1|0||0||0||0|0|0||"));
        // No password of a URL in an error text, and no line break that would start a false line.
        QCOMPARE(lines.at(5),
            QStringLiteral("||b.txt|64|1|0||0||2|Redirected to https://cloud.example/x then refused|0|0|0||"));
        QVERIFY(
            !linesOf(QStringLiteral("Items_sync.log")).join(QLatin1Char('\n')).contains(QLatin1String("secret-pw")));
    }
};

QTEST_MAIN(TestSyncRunFileLog)
#include "tst_syncrunfilelog.moc"
