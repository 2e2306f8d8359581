/*
 * Checks how a file's sync status turns into the word sent over the socket interface, and that the
 * status type works inside a QVariant. A data table pairs a tag and a shared flag with the
 * expected word, and one test function runs once for each row.
 */
#include "syncfilestatus.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

class TestSyncFileStatus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void socketWords_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");
        QTest::newRow("none") << int(SyncFileStatus::StatusNone) << false << "NOP";
        // StatusNone drops the shared suffix: the word is NOP with or without it.
        QTest::newRow("none shared") << int(SyncFileStatus::StatusNone) << true << "NOP";
        QTest::newRow("sync") << int(SyncFileStatus::StatusSync) << false << "SYNC";
        // Warning and excluded files give the same word, IGNORE.
        QTest::newRow("warning") << int(SyncFileStatus::StatusWarning) << false << "IGNORE";
        QTest::newRow("up to date shared") << int(SyncFileStatus::StatusUpToDate) << true << "OK+SWM";
        QTest::newRow("error shared") << int(SyncFileStatus::StatusError) << true << "ERROR+SWM";
        QTest::newRow("excluded shared") << int(SyncFileStatus::StatusExcluded) << true << "IGNORE+SWM";
        QTest::newRow("out of range") << 17 << false << "";
        // A tag outside the enum gives an empty word, but the suffix is still appended, which
        // leaves "+SWM" alone.
        QTest::newRow("out of range shared") << 17 << true << "+SWM";
    }
    void socketWords()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void defaultsAndMetaType()
    {
        SyncFileStatus status;
        QCOMPARE(status.tag(), SyncFileStatus::StatusNone);
        QVERIFY(!status.shared());
        // Looking the type up by name works only once it is registered under its full name with
        // the namespace.
        QVERIFY(QMetaType::fromName("TWC::SyncFileStatus").isValid());
        status.set(SyncFileStatus::StatusSync);
        const QVariant v = QVariant::fromValue(status);
        QCOMPARE(v.value<SyncFileStatus>().tag(), SyncFileStatus::StatusSync);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "tst_syncfilestatus.moc"
