// The line the journal logs for every stored record is formatted without a
// QDebug stream; it must read exactly as QDebug would write the same fields.
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDebug>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

Q_DECLARE_METATYPE(TWC::SyncJournalFileRecord)

namespace {

// The fields in the order and form of the log line, streamed through QDebug.
QString qdebugLine(const SyncJournalFileRecord &record)
{
    QString line;
    QDebug(&line) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                  << "modtime:" << record._modtime << "type:" << QMetaEnum::fromType<ItemType>().valueToKey(record._type)
                  << "etag:" << record._etag << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                  << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                  << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record.isE2eEncrypted()
                  << "lock:" << (record._lockstate._locked ? "true" : "false")
                  << "lock owner type:" << record._lockstate._lockOwnerType
                  << "lock owner:" << record._lockstate._lockOwnerDisplayName
                  << "lock owner id:" << record._lockstate._lockOwnerId
                  << "lock editor:" << record._lockstate._lockOwnerEditor
                  << "sharedByMe:" << record._sharedByMe << "isShared:" << record._isShared
                  << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp
                  << "isLivePhoto" << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                  << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                  << "bytesAvailable:" << record._folderQuota.bytesAvailable;
    // A message ends without the space QDebug puts after every item.
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

SyncJournalFileRecord plainRecord()
{
    SyncJournalFileRecord rec;
    rec._path = "folder/file.txt";
    rec._type = ItemTypeFile;
    rec._inode = 42;
    rec._modtime = 1700000000;
    rec._etag = "5f1e0c3a";
    rec._fileId = "00000042ocqwerty";
    rec._fileSize = 4096;
    rec._remotePerm = RemotePermissions::fromDbValue("GWDNVR");
    rec._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return rec;
}

} // namespace

class TestJournalLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void storeLine_data()
    {
        QTest::addColumn<SyncJournalFileRecord>("record");

        QTest::newRow("plain file") << plainRecord();

        auto utf8 = plainRecord();
        utf8._path = "Ordner/Über straße €.txt";
        utf8._lockstate._locked = true;
        utf8._lockstate._lockOwnerType = 1;
        utf8._lockstate._lockOwnerDisplayName = QStringLiteral("Zoë Ø");
        utf8._lockstate._lockOwnerId = QStringLiteral("zoe");
        utf8._lockstate._lockOwnerEditor = QStringLiteral("");
        utf8._isLivePhoto = true;
        utf8._livePhotoFile = QStringLiteral("Über.mov");
        QTest::newRow("non-ASCII text, locked") << utf8;

        auto quotes = plainRecord();
        quotes._path = "a\"b\\c/d\te";
        quotes._etag = "\"quoted\"";
        quotes._fileId = "back\\slash";
        quotes._livePhotoFile = QStringLiteral("C:\\photo.mov");
        quotes._lockstate._lockOwnerDisplayName = QStringLiteral("back\\slash \"q\"\n");
        QTest::newRow("quotes, backslashes, tab and line feed") << quotes;

        // QDebug escapes such bytes in hex and separates a following hex digit.
        auto bytes = plainRecord();
        bytes._etag = QByteArray("\x01" "a\x7f\xff" "b\x80", 6);
        bytes._fileId = QByteArray("id\0x", 4);
        bytes._checksumHeader = "SHA1:\x1b[0m";
        bytes._path = QByteArray("bad\xff\xfe/utf8", 10);
        QTest::newRow("control, NUL and high bytes") << bytes;

        auto odd = plainRecord();
        odd._type = static_cast<ItemType>(7); // in the enumeration's range, but no enumerator
        odd._modtime = -1;
        odd._fileSize = -4096;
        odd._inode = std::numeric_limits<quint64>::max();
        odd._etag.clear();
        odd._fileId.clear();
        odd._checksumHeader.clear();
        odd._remotePerm = RemotePermissions();
        odd._lastShareStateFetchedTimestamp = std::numeric_limits<qint64>::min();
        odd._folderQuota.bytesUsed = 123456789012345;
        QTest::newRow("unknown type, extreme numbers, empty fields") << odd;

        auto encrypted = plainRecord();
        encrypted._type = ItemTypeDirectory;
        encrypted._e2eMangledName = "0123456789abcdef/\xc3\xa9";
        encrypted._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        encrypted._isShared = true;
        encrypted._sharedByMe = true;
        QTest::newRow("encrypted shared folder") << encrypted;
    }

    void storeLine()
    {
        QFETCH(SyncJournalFileRecord, record);
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_log.db")));
        QVERIFY(db.open());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(qdebugLine(record)) + QLatin1Char('$')));
        QVERIFY(db.setFileRecord(record));
    }

    // With the category's info level off the line is neither formatted nor logged.
    void storeLineFiltered()
    {
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_log.db")));
        QVERIFY(db.open());
        const LogCapture log(QStringLiteral("quillmere.sync.database"), QStringLiteral("quillmere.sync.database.info=false"));
        QVERIFY(db.setFileRecord(plainRecord()));
        for (const LogLine &line : log.lines())
            QVERIFY2(line.type != QtInfoMsg, qPrintable(line.message));
    }
};

QTEST_GUILESS_MAIN(TestJournalLog)
#include "tst_journallog.moc"
