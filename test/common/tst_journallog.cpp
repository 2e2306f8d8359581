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

#include <sqlite3.h>

#include <utility>

using namespace TWC;

// Lets a record be held in a QVariant, which the test data columns rely on. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(TWC::SyncJournalFileRecord)

namespace {

// The fields in the order and form of the log line, streamed through QDebug.
QString qdebugLine(const SyncJournalFileRecord &record)
{
    QString line;
    // The stream is a temporary that ends with this statement, so `line` is complete when it is
    // trimmed below. Labels are plain C strings and appear unquoted, while QString and QByteArray
    // values are quoted and escaped.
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

// The base that most rows copy and then change. Lock, share, live photo and quota fields keep
// their defaults; storedRowLoggedOrNot() depends on the lock owner and live photo texts being
// unset here.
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

// Stores `inner` from the handler of the first line, then notes that line as
// the handler holds it. Qt hands the nested line to its default output.
struct NestedStore
{
    // Doubles as a flag: non-null means the nested store is still to be done. The static members
    // are needed because a Qt message handler is a plain function without an object.
    static inline SyncJournalDb *db = nullptr;
    static inline SyncJournalFileRecord inner;
    static inline QStringList seen;

    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (!message.startsWith(QLatin1String("Updating file record")))
            return;
        // The pointer is cleared before the nested call, so the inner record is stored once and
        // the handler cannot start another store from within it.
        if (SyncJournalDb *journal = std::exchange(db, nullptr))
            journal->setFileRecord(inner);
        // The message is noted after the nested store on purpose. If formatting the inner line
        // overwrote the outer text, the damage would show here; noting it earlier could miss that.
        seen.append(message);
    }
};

} // namespace

// Two checks complement each other: storeLine() compares with what QDebug writes at run time over
// many odd values, and storeLinePinned() with fixed text. Each storing test opens a new journal in
// its own temporary folder, so no row sees records of another.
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
        // Empty but not null, unlike the editor field that plainRecord() leaves unset.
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
        // The length is given because the values hold arbitrary bytes. The literal is split after
        // \x01 because a hex escape in C++ takes in as many hex digits as follow, so an unsplit
        // "\x01a" would be the single byte 0x1a.
        bytes._etag = QByteArray("\x01" "a\x7f\xff" "b\x80", 6);
        // With the length of 4 the value keeps the NUL and the "x" behind it; without it the array
        // would end after "id".
        bytes._fileId = QByteArray("id\0x", 4);
        bytes._checksumHeader = "SHA1:\x1b[0m";
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this path cannot be decoded
        // cleanly and the line must show the same replacement as QDebug.
        bytes._path = QByteArray("bad\xff\xfe/utf8", 10);
        QTest::newRow("control, NUL and high bytes") << bytes;

        auto odd = plainRecord();
        // valueToKey() finds no name for 7 and returns a null pointer, so the line has to cope
        // with a type that has no text.
        odd._type = static_cast<ItemType>(7); // in the enumeration's range, but no enumerator
        odd._modtime = -1;
        odd._fileSize = -4096;
        odd._inode = std::numeric_limits<quint64>::max();
        odd._etag.clear();
        odd._fileId.clear();
        odd._checksumHeader.clear();
        odd._remotePerm = RemotePermissions();
        // The lowest 64-bit value has no positive counterpart, so a formatter that simply negates
        // the number before writing its digits would overflow.
        odd._lastShareStateFetchedTimestamp = std::numeric_limits<qint64>::min();
        odd._folderQuota.bytesUsed = 123456789012345;
        QTest::newRow("unknown type, extreme numbers, empty fields") << odd;

        auto unicode = plainRecord();
        // Four-byte UTF-8 sequences stand for characters beyond the basic plane, which take two
        // UTF-16 units in a QString. Text handled unit by unit must join such pairs before judging
        // whether they are printable.
        unicode._path = "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1/\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a/"
                        "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2/e\xcc\x81\xe3\x80\x80\xef\xbf\xbd\xf0\x9f\x98\x80";
        unicode._lockstate._lockOwnerDisplayName = QString::fromUtf8("\xf0\x9f\x8e\x89 Zo\xc3\xab\xc2\xa0\xe2\x82\xac");
        unicode._lockstate._lockOwnerEditor = QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xf0\xa0\x80\x80");
        unicode._livePhotoFile = QString::fromUtf8("\xc3\x89t\xc3\xa9 2024/\xf0\x9f\x93\xb7.mov");
        unicode._e2eMangledName = "\xc3\xa9\xf0\x9f\x98\x80";
        QTest::newRow("printable characters of other scripts and planes") << unicode;

        // Characters QDebug escapes although they are valid text.
        auto unprintable = plainRecord();
        unprintable._path = "a\xe2\x80\x8b" "b/\xc2\x85/\xee\x80\x80/\xf4\x8f\xbf\xbf";
        unprintable._e2eMangledName = "\xef\xbb\xbf" "bom";
        // A high surrogate without its low half is not valid UTF-16, yet a QString can hold it.
        // The next field has the opposite case, a low half alone at the end of the text.
        unprintable._lockstate._lockOwnerDisplayName = QString(QChar(0xd800)) + QStringLiteral("lone high");
        unprintable._lockstate._lockOwnerId = QStringLiteral("lone low") + QString(QChar(0xdc00));
        unprintable._lockstate._lockOwnerEditor = QString::fromUtf8("\xf0\x9f\x98\x80\xe2\x80\xae" "rtl");
        // These two units do form a pair, for the last code point U+10FFFF, so they must be
        // treated as one character and not as two lone halves.
        unprintable._livePhotoFile = QString(QChar(0xdbff)) + QString(QChar(0xdfff)) + QStringLiteral("x\u007f");
        QTest::newRow("format, control, private-use, unpaired and unassigned characters") << unprintable;

        // Bytes just inside and just outside what is shown unchanged, at the
        // start, the end and the edges of each eight-byte block of a value.
        const QByteArray edgeBytes("\x20\x7e!#[]\x00\x1f\x7f\x80\xff\"\\", 13);
        // The value below has 19 bytes, so 0 and 18 are its first and last positions. The pairs 7
        // and 8, and 15 and 16, lie on either side of an eight-byte boundary.
        for (const int at : {0, 7, 8, 15, 16, 18}) {
            // Iterating the array covers the NUL in its middle as well, which a loop over a C
            // string would take for the end.
            for (const char byte : edgeBytes) {
                auto edge = plainRecord();
                QByteArray value("0123456789abcdefxyz");
                value[at] = byte;
                edge._path = value;
                edge._etag = value;
                // The byte is moved around within the fields: here it comes last, in the checksum
                // it follows the prefix. For position 8 this is "01234567" plus the byte, and the
                // checksum is "SHA1:", the byte and "9abcdefxyz".
                edge._e2eMangledName = value.left(at + 1);
                edge._checksumHeader = "SHA1:" + value.mid(at);
                // Where char is signed, 0x80 would be widened to a negative int and printed as
                // ffffff80; the cast keeps the row name at two digits.
                QTest::addRow("byte 0x%02x at %d", static_cast<unsigned char>(byte), at) << edge;
            }
        }

        // Every value at its longest escaped form, the numbers at their longest.
        auto longest = plainRecord();
        QByteArray hexThenDigit;
        QString unpaired;
        for (int i = 0; i < 300; ++i) {
            hexThenDigit += QByteArray("\x01" "a", 2);
            unpaired += QChar(0xdc00);
        }
        longest._path = hexThenDigit;
        longest._etag = hexThenDigit;
        longest._fileId = hexThenDigit;
        longest._checksumHeader = hexThenDigit;
        longest._e2eMangledName = hexThenDigit;
        longest._lockstate._lockOwnerDisplayName = unpaired;
        longest._lockstate._lockOwnerId = unpaired;
        longest._lockstate._lockOwnerEditor = unpaired;
        longest._livePhotoFile = unpaired;
        // Both extremes take 20 characters: 18446744073709551615 has 20 digits, and the lowest
        // signed value has 19 digits and a minus sign.
        longest._inode = std::numeric_limits<quint64>::max();
        longest._modtime = std::numeric_limits<qint64>::min();
        longest._fileSize = std::numeric_limits<qint64>::min();
        longest._lockstate._lockOwnerType = std::numeric_limits<qint64>::min();
        longest._lastShareStateFetchedTimestamp = std::numeric_limits<qint64>::min();
        longest._folderQuota.bytesUsed = std::numeric_limits<qint64>::min();
        longest._folderQuota.bytesAvailable = std::numeric_limits<qint64>::min();
        longest._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        longest._lockstate._locked = true;
        longest._type = ItemTypeVirtualFileDehydration;
        QTest::newRow("longest escapes and numbers") << longest;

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
        // The dots, quotes and backslashes in the line are escaped and the pattern is anchored at
        // both ends, so extra or missing text does not match. The message must be registered
        // before the store; if no such line is logged, the test fails.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(qdebugLine(record)) + QLatin1Char('$')));
        QVERIFY(db.setFileRecord(record));
    }

    // The exact text, so that the line cannot drift together with QDebug's output.
    void storeLinePinned_data()
    {
        QTest::addColumn<SyncJournalFileRecord>("record");
        QTest::addColumn<QString>("line");

        // Starts from an empty record and not from plainRecord(), so that the values behind the
        // pinned text are all visible here.
        SyncJournalFileRecord full;
        full._path = "Fotos/\xc3\x89t\xc3\xa9 2024/Stra\xc3\x9f" "e \xe2\x82\xac/\xe6\x97\xa5\xe6\x9c\xac.jpg";
        full._type = ItemTypeFile;
        // Larger than 32 bits can hold, so a number cut short on its way into the line would be
        // noticed; the byte counts of the quota include such a value too.
        full._inode = 9876543210;
        full._modtime = 1712345678;
        full._etag = "6615a3f2c1d0e";
        full._fileId = "00012345ocabc123";
        full._fileSize = 123456789;
        full._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        full._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
        full._ignoredChildrenRemote = true;
        full._e2eMangledName = "9f2c1e7a4b3d4c5e8f6a7b8c9d0e1f2a";
        full._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        full._lockstate._locked = true;
        full._lockstate._lockOwnerType = 1;
        full._lockstate._lockOwnerDisplayName = QString::fromUtf8("Zo\xc3\xab \xc3\x86r\xc3\xb8");
        full._lockstate._lockOwnerId = QStringLiteral("zoe");
        full._lockstate._lockOwnerEditor = QStringLiteral("richdocuments");
        // Lock time, timeout and token are set but have no place in the expected line, and neither
        // has _ignoredChildrenRemote. Filling them shows that they do not slip in.
        full._lockstate._lockTime = 1712340000;
        full._lockstate._lockTimeout = 1800;
        full._lockstate._lockToken = QStringLiteral("token");
        full._isShared = true;
        full._lastShareStateFetchedTimestamp = 1712345000123;
        full._sharedByMe = true;
        full._isLivePhoto = true;
        full._livePhotoFile = QString::fromUtf8("\xc3\x89t\xc3\xa9 2024/IMG_0001.mov");
        full._folderQuota.bytesUsed = 1073741824;
        full._folderQuota.bytesAvailable = 5368709120;
        QTest::newRow("every field set, non-ASCII text")
            << full
            << QString::fromUtf8(
                   "Updating file record for path: \"Fotos/\xc3\x89t\xc3\xa9 2024/Stra\xc3\x9f" "e \xe2\x82\xac/"
                   "\xe6\x97\xa5\xe6\x9c\xac.jpg\" inode: 9876543210 modtime: 1712345678 type: ItemTypeFile etag: "
                   "\"6615a3f2c1d0e\" fileId: \"00012345ocabc123\" remotePerm: \"WDNVR\" fileSize: 123456789 checksum: "
                   "\"SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709\" "
                   "e2eMangledName: \"9f2c1e7a4b3d4c5e8f6a7b8c9d0e1f2a\" isE2eEncrypted: true lock: true "
                   "lock owner type: 1 lock owner: \"Zo\xc3\xab \xc3\x86r\xc3\xb8\" "
                   "lock owner id: \"zoe\" lock editor: \"richdocuments\" sharedByMe: true isShared: true "
                   "lastShareStateFetchedTimestamp: 1712345000123 isLivePhoto true livePhotoFile "
                   "\"\xc3\x89t\xc3\xa9 2024/IMG_0001.mov\" folderQuota - bytesUsed: 1073741824 bytesAvailable: "
                   "5368709120");

        // Changes four fields of the record above; the rest of the line stays the same, so a
        // difference points to the escaping.
        auto escaped = full;
        escaped._path = "a\"b\\c/d\te\xf0\x9f\x98\x80\xe2\x80\x8b";
        // Expected as \x01""a\xFF: closing and reopening the quotes keeps the "a" from being read
        // as a third hex digit, and the digits are upper case.
        escaped._etag = "\x01" "a\xff";
        escaped._lockstate._lockOwnerDisplayName = QString::fromUtf8("Zo\xc3\xab\n");
        escaped._livePhotoFile = QString(QChar(0xd800));
        QTest::newRow("every field set, escapes")
            << escaped
            << QString::fromUtf8(
                   "Updating file record for path: \"a\\\"b\\\\c/d\\te\xf0\x9f\x98\x80\\u200B\" inode: 9876543210 "
                   "modtime: 1712345678 type: ItemTypeFile etag: \"\\x01\"\"a\\xFF\" fileId: \"00012345ocabc123\" "
                   "remotePerm: \"WDNVR\" fileSize: 123456789 "
                   "checksum: \"SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709\" "
                   "e2eMangledName: \"9f2c1e7a4b3d4c5e8f6a7b8c9d0e1f2a\" isE2eEncrypted: true lock: true "
                   "lock owner type: 1 lock owner: \"Zo\xc3\xab\\n\" lock owner id: \"zoe\" "
                   "lock editor: \"richdocuments\" sharedByMe: true isShared: true "
                   "lastShareStateFetchedTimestamp: 1712345000123 isLivePhoto true livePhotoFile "
                   "\"\\uD800\" folderQuota - bytesUsed: 1073741824 bytesAvailable: 5368709120");
    }

    void storeLinePinned()
    {
        QFETCH(SyncJournalFileRecord, record);
        QFETCH(QString, line);
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_log.db")));
        QVERIFY(db.open());
        // Capturing starts after open(), so lines logged while the journal is being opened are not
        // among those examined.
        const LogCapture log(QStringLiteral("quillmere.sync.database"));
        QVERIFY(db.setFileRecord(record));
        const QList<LogLine> stored = log.startingWith(QStringLiteral("Updating file record for path:"));
        // One store must log the line exactly once.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().type, QtInfoMsg);
        // Compared for full equality, so spacing, quotes and order count as well.
        QCOMPARE(stored.first().message, line);
    }

    // A record stored while the line of another is being handled (a handler
    // that writes the journal) leaves the line in hand as it was.
    void storeLineWhileHandlingOne()
    {
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_log.db")));
        QVERIFY(db.open());
        auto outer = plainRecord();
        outer._path = "outer/\xc3\xa9.txt";
        auto inner = plainRecord();
        inner._path = "inner/a much longer path than the outer one, so that its line needs more room.txt";
        // The handler has no parameter for its own data, so journal, inner record and an empty
        // list have to be in place before it is installed.
        NestedStore::db = &db;
        NestedStore::inner = inner;
        NestedStore::seen.clear();
        const QtMessageHandler previous = qInstallMessageHandler(&NestedStore::handler);
        // The result is kept for later instead of being checked here, because a failing QVERIFY
        // would return at once and leave the handler installed for the tests that follow.
        const bool stored = bool(db.setFileRecord(outer));
        qInstallMessageHandler(previous);
        // `db` is a local object, so its address must not stay behind in the static member if the
        // handler was never reached.
        NestedStore::db = nullptr;
        QVERIFY(stored);
        // Exactly one entry is expected. The inner line does not appear, since Qt does not call
        // the handler again from within itself.
        QCOMPARE(NestedStore::seen, QStringList({qdebugLine(outer)}));
    }

    // Formatting the line leaves the record as it was: the row stored is the
    // same whether the line is logged or not (unset text stays NULL).
    void storedRowLoggedOrNot_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::newRow("line logged") << QStringLiteral("quillmere.sync.database.info=true");
        QTest::newRow("line filtered") << QStringLiteral("quillmere.sync.database.info=false");
    }

    void storedRowLoggedOrNot()
    {
        QFETCH(QString, rules);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral(".sync_log.db"));
        {
            // The inner scope ends the journal's use of the file before it is opened again below
            // with plain SQLite.
            SyncJournalDb db(file);
            QVERIFY(db.open());
            // The rules are the one thing that differs between the rows, so a different result
            // would have to come from formatting the line.
            const LogCapture log(QStringLiteral("quillmere.sync.database"), rules);
            QVERIFY(db.setFileRecord(plainRecord()));
            db.close();
        }
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        // typeof() tells NULL from an empty string: it yields "null" for the first and "text" for
        // the second. Reading through SyncJournalDb could blur the two, as both may come back as
        // an empty QString.
        QCOMPARE(sqlite3_prepare_v2(raw,
                     "SELECT typeof(lockOwnerDisplayName), typeof(lockOwnerId), typeof(lockOwnerEditor), "
                     "typeof(livePhotoFile) FROM metadata",
                     -1, &stmt, nullptr),
            SQLITE_OK);
        // Stays empty if the table has no row, so the comparison at the end also fails when
        // nothing was stored.
        QStringList types;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column)
                types.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column))));
        }
        // The statement must be finalized first, because sqlite3_close() refuses to close a
        // connection that still has one. The column texts have been copied into QStrings by then,
        // as their memory goes with the statement.
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
        QCOMPARE(types, QStringList({"null", "null", "null", "null"}));
    }

    // With the category's info level off the line is neither formatted nor logged.
    void storeLineFiltered()
    {
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_log.db")));
        QVERIFY(db.open());
        // The rule turns off the info level alone, so warnings of the category would still come
        // through and are not counted as failures below.
        const LogCapture log(QStringLiteral("quillmere.sync.database"), QStringLiteral("quillmere.sync.database.info=false"));
        QVERIFY(db.setFileRecord(plainRecord()));
        for (const LogLine &line : log.lines())
            QVERIFY2(line.type != QtInfoMsg, qPrintable(line.message));
    }
};

// The test needs no window system, just a QCoreApplication. The moc output is included below
// because the class with Q_OBJECT lives in this source file.
QTEST_GUILESS_MAIN(TestJournalLog)
#include "tst_journallog.moc"
