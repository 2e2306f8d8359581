// The bandwidth manager's absolute and relative cycles, driven slot by slot
// (no real timer runs out) with transfers that record what they are told.

#include "bandwidthmanager.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <array>
#include <memory>
#include <numeric>

using namespace TWC;

namespace {

// Drives the manager through its three limit modes by calling its timer slots directly, with fake
// transfers that store the flags and quotas they receive. A test sets the limits, registers
// transfers, calls a slot as if its timer had run out, then compares what was recorded. In the
// absolute cycle a tick shares out one second's bytes; in the relative cycle a delay window picks
// a transfer to measure and the measuring window turns its progress into quotas and the next
// delay. The manager reads limits through a pointer, so a test can change them midway, but they
// take effect only when the switching poll runs.
struct Limits : TransferLimits
{
    // Zero means no limit, a positive value is bytes per second, and a negative one is a
    // percentage of the measured speed, so -75 stands for 75 %.
    int upload = 0;
    int download = 0;
    int uploadLimit() const override { return upload; }
    int downloadLimit() const override { return download; }
};

/** What the manager last told a transfer, and every quota it handed out. */
struct Recorded
{
    // The two flags together give the state: neither set is full speed, both set is waiting for a
    // turn, and limited without choked means the transfer may move as far as its quotas allow.
    bool limited = false;
    bool choked = false;
    // Grows by one entry per call and is never reset by the manager, so tests clear it when they
    // want to look at later ticks alone.
    QList<qint64> quotas;
    bool fullSpeed() const { return !limited && !choked; }
    bool waiting() const { return limited && choked; }
};

// The manager sees the ThrottledUpload side, while the tests read the Recorded side. Being a
// QObject lets its destruction be noticed, which one test relies on.
class RecordingUpload : public QObject, public ThrottledUpload, public Recorded
{
public:
    qint64 handedOut = 0;
    qint64 sent = 0;
    void setBandwidthLimited(bool on) override { limited = on; }
    void setChoked(bool on) override { choked = on; }
    void giveBandwidthQuota(qint64 bwq) override { quotas.append(bwq); }
    qint64 bytesHandedOut() const override { return handedOut; }
    qint64 bytesReportedSent() const override { return sent; }
    // Moves both counters by the same amount, as if the bytes handed out had been sent at once, so
    // a measurement comes out the same whichever counter it uses.
    void progress(qint64 bytes)
    {
        handedOut += bytes;
        sent += bytes;
    }
};

// A download has a single position to measure, where an upload has two counters.
class RecordingDownload : public QObject, public ThrottledDownload, public Recorded
{
public:
    qint64 position = 0;
    void setBandwidthLimited(bool on) override { limited = on; }
    void setChoked(bool on) override { choked = on; }
    void giveBandwidthQuota(qint64 bwq) override { quotas.append(bwq); }
    qint64 currentDownloadPosition() const override { return position; }
    void progress(qint64 bytes) { position += bytes; }
};

// Finds a timer by its object name, so the strings used in the tests must match the names the
// manager gives its timers. An unknown name yields a null pointer.
QTimer *timer(BandwidthManager &manager, const char *name)
{
    return manager.findChild<QTimer *>(QLatin1String(name));
}

} // namespace

// Apart from one test that processes events, nothing here returns to the event loop, so a timer
// can be active without firing and the slots run exactly when called.
class TestBandwidthManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A relative limit chokes newcomers at once because they must wait for a window; an absolute
    // one only marks them limited and lets quotas do the rest.
    void registration_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("limited");
        QTest::addColumn<bool>("choked");
        QTest::newRow("none") << 0 << false << false;
        QTest::newRow("absolute") << 100000 << true << false;
        QTest::newRow("relative") << -75 << true << true;
    }

    void registration()
    {
        QFETCH(int, limit);
        QFETCH(bool, limited);
        QFETCH(bool, choked);
        Limits limits;
        limits.upload = limit;
        limits.download = limit;
        // The limits are declared before the manager and the transfers after it. Locals are
        // destroyed in reverse, so the transfers go first and the manager never outlives the
        // limits it points to.
        BandwidthManager manager(&limits);
        RecordingUpload upload;
        RecordingDownload download;
        manager.registerUploadDevice(&upload);
        manager.registerDownloadJob(&download);
        QCOMPARE(upload.limited, limited);
        QCOMPARE(upload.choked, choked);
        QCOMPARE(download.limited, limited);
        QCOMPARE(download.choked, choked);
        // The timers of both cycles run from the start; the delays wait for their first window.
        QVERIFY(timer(manager, "switchingTimer")->isActive());
        // In milliseconds: limits are polled every ten seconds, while the absolute quota is dealt
        // out once a second.
        QCOMPARE(timer(manager, "switchingTimer")->interval(), 10000);
        QCOMPARE(timer(manager, "absoluteLimitTimer")->interval(), 1000);
        QVERIFY(timer(manager, "relativeUploadMeasuringTimer")->isActive());
        QVERIFY(timer(manager, "relativeDownloadMeasuringTimer")->isActive());
        QVERIFY(!timer(manager, "relativeUploadDelayTimer")->isActive());
    }

    // Calls the slots of both cycles with a zero limit. Each has to leave the transfers alone,
    // since the timers keep running whatever the limit is.
    void noLimitHandsOutNothing()
    {
        Limits limits;
        BandwidthManager manager(&limits);
        RecordingUpload upload;
        RecordingDownload download;
        manager.registerUploadDevice(&upload);
        manager.registerDownloadJob(&download);
        manager.absoluteLimitTimerExpired();
        manager.relativeUploadDelayTimerExpired();
        manager.relativeUploadMeasuringTimerExpired();
        manager.relativeDownloadDelayTimerExpired();
        manager.relativeDownloadMeasuringTimerExpired();
        QVERIFY(upload.fullSpeed() && upload.quotas.isEmpty());
        QVERIFY(download.fullSpeed() && download.quotas.isEmpty());
        // Without a relative limit the cycle keeps going, once a second.
        QCOMPARE(timer(manager, "relativeUploadDelayTimer")->interval(), 1000);
        QVERIFY(timer(manager, "relativeUploadDelayTimer")->isActive());
    }

    void absoluteLimitIsSharedEvenly()
    {
        Limits limits;
        limits.upload = 100000;
        limits.download = 50000;
        BandwidthManager manager(&limits);
        manager.absoluteLimitTimerExpired(); // nothing registered yet: nothing happens
        RecordingUpload a, b, c;
        // Registering can already hand out a quota, taken from what is left of the current second.
        // How much depends on elapsed time, so only its bounds can be tested.
        for (auto *device : {&a, &b, &c})
            manager.registerUploadDevice(device);
        // The rest of the first second goes to those that came in it, never more than the limit.
        qint64 started = 0;
        for (auto *device : {&a, &b, &c}) {
            started += std::accumulate(device->quotas.cbegin(), device->quotas.cend(), qint64(0));
            // Cleared so that the exact comparison below sees the two full ticks and nothing from
            // registration.
            device->quotas.clear();
        }
        QVERIFY(started > 0 && started <= 100000);
        manager.absoluteLimitTimerExpired();
        manager.absoluteLimitTimerExpired();
        for (auto *device : {&a, &b, &c}) {
            // 100000 / 3 is 33333 in whole bytes; the odd byte is dropped, which keeps the sum at
            // 99999 and under the limit. The second tick gives the same share, so nothing is
            // carried over.
            QCOMPARE(device->quotas, (QList<qint64>{33333, 33333}));
            QVERIFY(device->limited && !device->choked);
        }
        RecordingDownload job;
        manager.registerDownloadJob(&job);
        manager.absoluteLimitTimerExpired();
        QVERIFY(!job.quotas.isEmpty() && job.quotas.first() <= 50000);
        // Downloads have their own limit and count: the single job gets all 50000, however many
        // uploads are registered.
        QCOMPARE(job.quotas.last(), 50000);
    }

    void newcomersUnderAnAbsoluteLimit_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    // A transfer that comes in an idle second moves at once instead of waiting for the next tick;
    // one that comes after the tick handed the second to others waits, so the limit holds.
    void newcomersUnderAnAbsoluteLimit()
    {
        QFETCH(bool, upload);
        constexpr int limit = 100000;
        Limits limits;
        (upload ? limits.upload : limits.download) = limit;
        BandwidthManager manager(&limits);
        RecordingUpload upA, upB, upC;
        RecordingDownload downA, downB, downC;
        // The cast gives both branches of the conditional a common type; pointers to the two
        // unrelated recorder classes have none.
        Recorded *a = upload ? static_cast<Recorded *>(&upA) : &downA;
        Recorded *b = upload ? static_cast<Recorded *>(&upB) : &downB;
        Recorded *c = upload ? static_cast<Recorded *>(&upC) : &downC;
        // Takes one recorder of each kind and registers the one this row is about; the other stays
        // unknown to the manager.
        const auto add = [&](RecordingUpload &up, RecordingDownload &down) {
            if (upload)
                manager.registerUploadDevice(&up);
            else
                manager.registerDownloadJob(&down);
        };

        add(upA, downA);
        QCOMPARE(a->quotas.size(), 1);
        QVERIFY(a->quotas.first() > 0 && a->quotas.first() <= limit);
        add(upB, downB); // the same second: what is left of it, if anything
        // The first transfer may have taken the whole second, so an empty list is a valid outcome
        // and counts as zero.
        const qint64 secondB = b->quotas.isEmpty() ? 0 : b->quotas.first();
        QVERIFY(a->quotas.first() + secondB <= limit);

        manager.absoluteLimitTimerExpired(); // the whole second goes to a and b
        QCOMPARE(a->quotas.last(), limit / 2);
        QCOMPARE(b->quotas.last(), limit / 2);
        add(upC, downC);
        // The tick has already given away 2 × 50000 bytes, so anything for the third transfer now
        // would exceed the limit.
        QVERIFY(c->quotas.isEmpty());
        manager.absoluteLimitTimerExpired();
        // Its first quota is an equal share of the next second, 100000 / 3 = 33333. The exact list
        // also shows that nothing was given between registration and this tick.
        QCOMPARE(c->quotas, QList<qint64>{limit / 3});
    }

    void aLimitSetDuringATransferAppliesAtOnce()
    {
        Limits limits;
        BandwidthManager manager(&limits);
        RecordingUpload upload;
        RecordingDownload download;
        manager.registerUploadDevice(&upload);
        manager.registerDownloadJob(&download);
        QVERIFY(upload.quotas.isEmpty() && download.quotas.isEmpty());
        limits.upload = 80000;
        limits.download = 60000;
        // Stands in for the ten-second poll. The transfers were registered without a limit, so
        // this call must both mark them limited and give them a first quota, or they would stall
        // until the next tick.
        manager.switchingTimerExpired();
        QVERIFY(upload.limited && download.limited);
        QCOMPARE(upload.quotas.size(), 1);
        QCOMPARE(download.quotas.size(), 1);
        QVERIFY(upload.quotas.first() > 0 && upload.quotas.first() <= 80000);
        QVERIFY(download.quotas.first() > 0 && download.quotas.first() <= 60000);
    }

    void relativeWindows_data()
    {
        // Each row measures 100000 bytes with two transfers registered. Percentages are held
        // between 10 and 90, and the delay is 2 × (100 / percent × 2000) − 2000 milliseconds, cut
        // to a whole number.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("delay");
        QTest::addColumn<qint64>("quota");
        // Uploads share percent × measured / count + 1; downloads first give up 20480 bytes of the total.
        QTest::newRow("upload 75 %") << true << -75 << int(2 * (100.0 / 75 * 2000) - 2000) << qint64(37501);
        // 10 % gives 2 × 20000 − 2000 = 38000 ms, and 10000 / 2 + 1 = 5001 bytes each.
        QTest::newRow("upload -5 acts as 10 %") << true << -5 << 38000 << qint64(5001);
        QTest::newRow("upload -100 acts as 90 %") << true << -100 << 2444 << qint64(45001);
        // 75 % of 100000 is 75000; less 20480 that leaves 54520, and half of it plus one is 27261.
        QTest::newRow("download 75 %") << false << -75 << 3333 << qint64(27261);
        // Subtracting here would make the quota negative, so the full 10000 is shared and the
        // result equals the upload row.
        QTest::newRow("download -5 acts as 10 %") << false << -5 << 38000 << qint64(5001); // 10000 is below the 20480 kept back
        QTest::newRow("download -100 acts as 90 %") << false << -100 << 2444 << qint64(34761);
    }

    // Walks through one full relative cycle: all wait, one is measured at full speed, then both
    // get a quota and the next delay is set.
    void relativeWindows()
    {
        QFETCH(bool, upload);
        QFETCH(int, limit);
        QFETCH(int, delay);
        QFETCH(qint64, quota);
        Limits limits;
        (upload ? limits.upload : limits.download) = limit;
        BandwidthManager manager(&limits);
        RecordingUpload u1, u2;
        RecordingDownload d1, d2;
        std::array<Recorded *, 2> transfers;
        if (upload) {
            manager.registerUploadDevice(&u1);
            manager.registerUploadDevice(&u2);
            transfers = {&u1, &u2};
        } else {
            manager.registerDownloadJob(&d1);
            manager.registerDownloadJob(&d2);
            transfers = {&d1, &d2};
        }
        QVERIFY(transfers[0]->waiting() && transfers[1]->waiting());

        // The delay window lets one run at full speed and holds the others.
        upload ? manager.relativeUploadDelayTimerExpired() : manager.relativeDownloadDelayTimerExpired();
        QVERIFY(timer(manager, upload ? "relativeUploadMeasuringTimer" : "relativeDownloadMeasuringTimer")->isActive());
        QVERIFY(transfers[0]->fullSpeed());
        QVERIFY(transfers[1]->waiting());

        // Progress has to come between the two slots, because the measurement is the difference
        // between the position at the start of the window and at its end.
        upload ? u1.progress(100000) : d1.progress(100000);
        upload ? manager.relativeUploadMeasuringTimerExpired() : manager.relativeDownloadMeasuringTimerExpired();
        QTimer *delayTimer = timer(manager, upload ? "relativeUploadDelayTimer" : "relativeDownloadDelayTimer");
        QCOMPARE(delayTimer->interval(), delay);
        QVERIFY(delayTimer->isActive());
        for (Recorded *transfer : transfers) {
            // The transfer that was measured gets the same share as the one that waited, and it
            // goes back to being limited. Neither is choked, so both can use up their quota during
            // the delay.
            QCOMPARE(transfer->quotas, QList<qint64>{quota});
            QVERIFY(transfer->limited && !transfer->choked);
        }
    }

    void measuredTransfersTakeTurns()
    {
        Limits limits;
        limits.upload = -50;
        BandwidthManager manager(&limits);
        RecordingUpload a, b, c;
        for (auto *device : {&a, &b, &c})
            manager.registerUploadDevice(device);
        QList<RecordingUpload *> measured;
        // Four windows for three transfers, so the last one shows the turn coming back to the
        // first. The measuring slot closes each window before the next delay slot picks again.
        for (int window = 0; window < 4; ++window) {
            manager.relativeUploadDelayTimerExpired();
            for (auto *device : {&a, &b, &c}) {
                // Appends whichever transfers run at full speed, so two in the same window would
                // make the list longer than expected.
                if (device->fullSpeed())
                    measured.append(device);
            }
            manager.relativeUploadMeasuringTimerExpired();
        }
        QCOMPARE(measured, (QList<RecordingUpload *>{&a, &b, &c, &a}));
    }

    void unregisteringTheMeasuredTransferEndsTheWindow()
    {
        Limits limits;
        limits.upload = -75;
        limits.download = -75;
        BandwidthManager manager(&limits);
        RecordingUpload kept;
        RecordingDownload job;
        {
            // Registered before `kept`, so it is the one picked for measuring. The inner scope
            // destroys it while its window is still open.
            RecordingUpload gone;
            manager.registerUploadDevice(&gone);
            manager.registerUploadDevice(&kept);
            manager.registerDownloadJob(&job);
            manager.relativeUploadDelayTimerExpired(); // measures `gone`
            manager.relativeDownloadDelayTimerExpired(); // measures `job`
            QVERIFY(gone.fullSpeed());
        } // destroyed without unregistering
        job.progress(100000);
        // The download window never clears the upload measurement, nor the other way round.
        manager.relativeDownloadMeasuringTimerExpired();
        // With a single job, 75000 − 20480 = 54520 is not divided, and one is added.
        QCOMPARE(job.quotas, QList<qint64>{54521});
        manager.relativeUploadMeasuringTimerExpired();
        // With the measured transfer gone there is no speed to work from, so no quota is given and
        // the delay falls back to one second instead of being calculated.
        QCOMPARE(timer(manager, "relativeUploadDelayTimer")->interval(), 1000);
        QVERIFY(kept.quotas.isEmpty());

        manager.unregisterDownloadJob(&job);
        manager.absoluteLimitTimerExpired();
        manager.relativeDownloadDelayTimerExpired();
        // Both cycles are run once more after unregistering; the list keeps its single old entry,
        // so the job is no longer reached by either.
        QCOMPARE(job.quotas, QList<qint64>{54521});
    }

    void limitChangesArriveThroughThePoll()
    {
        Limits limits;
        BandwidthManager manager(&limits);
        RecordingUpload upload;
        RecordingDownload download;
        manager.registerUploadDevice(&upload);
        manager.registerDownloadJob(&download);
        // A change made right after construction is taken by the poll queued there.
        limits.upload = -60;
        limits.download = 70000;
        // Runs the queued poll without waiting ten seconds. The limits were still zero when the
        // transfers were registered, so the states below can only come from this poll.
        QCoreApplication::processEvents();
        QVERIFY(upload.waiting());
        QVERIFY(download.limited && !download.choked);
        download.quotas.clear(); // the rest of the second the change came in
        manager.absoluteLimitTimerExpired();
        QCOMPARE(download.quotas, QList<qint64>{70000});

        limits.upload = 0;
        limits.download = 0;
        // Going back to zero must also release the upload that was choked and waiting, otherwise
        // it would stay stopped with no window left to free it.
        manager.switchingTimerExpired();
        QVERIFY(upload.fullSpeed());
        QVERIFY(download.fullSpeed());
        manager.absoluteLimitTimerExpired();
        // The one entry is the 70000 from before; a tick without a limit adds none.
        QCOMPARE(download.quotas.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "tst_bandwidthmanager.moc"
