#include "tarnwickpropagator.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

class TestTarnwickPropagator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Until transfers exist no item is reported as done: each fails with a text, and so does the run.
    void testItemsFailCleanly()
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(AccountPtr(), QStringLiteral("/sync"), QStringLiteral("/remote"), nullptr, bulkExcluded);
        QCOMPARE(propagator.localPath(), QStringLiteral("/sync/"));
        QCOMPARE(propagator.remotePath(), QStringLiteral("/remote/"));
        QCOMPARE(propagator.fullLocalPath(QStringLiteral("a/b")), QStringLiteral("/sync/a/b"));
        QCOMPARE(&propagator.bulkUploadBlackList(), &bulkExcluded);

        auto upload = SyncFileItemPtr::create();
        upload->_file = QStringLiteral("a");
        upload->_instruction = TRELM_INSTRUCTION_NEW;
        auto failed = SyncFileItemPtr::create();
        failed->_file = QStringLiteral("b");
        failed->_instruction = TRELM_INSTRUCTION_ERROR;
        failed->_errorString = QStringLiteral("known problem");

        QList<SyncFileItemPtr> completed;
        connect(&propagator, &TarnwickPropagator::itemCompleted, this,
            [&completed](const SyncFileItemPtr &item, ErrorCategory) { completed << item; });
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start({ upload, failed });
        QCOMPARE(finished.count(), 0); // reported later, as real work is
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(completed, (QList<SyncFileItemPtr>{ upload, failed }));
        QCOMPARE(upload->_status, SyncFileItem::NormalError);
        QVERIFY(!upload->_errorString.isEmpty());
        QCOMPARE(failed->_errorString, QStringLiteral("known problem"));
    }
};

QTEST_GUILESS_MAIN(TestTarnwickPropagator)
#include "tst_tarnwickpropagator.moc"
