// Edit locally from a qm link, against the test server: the checks before any
// request, the server's verdict, one job per token, finding the folder, the
// single-item sync, the token lock and opening the file (through the recorded
// desktop hand-over).
#include "integration/editlocallyjob.h"
#include "integration/editlocallymanager.h"

#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "folderfixture.h"
#include "guiutility.h"
#include "logcapture.h"
#include "screenshot.h"
#include "platform/registry.h"
#include "serverhelpers.h"
#include "syncjournalfilerecord.h"
#include "systray.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {
// The refusal cases look for this text as a balloon title. refusedBeforeAnyRequest also expects it
// as the text of the message box.
const QString validationTitle = QStringLiteral("Could not validate the request to open a file from server.");

// Gives size copies of c. The cases treat 128 letters or digits as a well-formed token, so
// tokenOf(127) and tokenOf(129) are one short and one too long.
QString tokenOf(int size, QChar c = QLatin1Char('a'))
{
    return QString(size, c);
}
} // namespace

// Each case gets a fresh server, account and folder manager from init(), while the edit manager,
// the account manager and the tray are single instances that outlive a case. What a link led to is
// read from three places: _opened for files handed to the desktop, _asked for message boxes and
// the tray's record for balloons. init() empties all three, so a case can count from zero.
class TestEditLocally : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Made by init() and dropped last in cleanup(), since the folder manager and the server's
    // account are reached through it.
    std::unique_ptr<FolderFixture> _f;
    // Comes from the account manager and is handed back to it in cleanup(), so it may be used only
    // between init() and cleanup().
    AccountState *_state = nullptr;
    // Filled by the opener set in initTestCase(), so no desktop program starts during the test.
    QList<QUrl> _opened;
    QStringList _asked; // the texts of the message boxes, in order
    // The answer the dialog handler gives to a question with several buttons. It is read when the
    // box shows, so a case must set it before it sends the link.
    bool _allowRun = false;
    // Not emptied by init(): a kind of box is captured once for the whole run, not once for each
    // case.
    QSet<QString> _shots;

    // The three values go in with a single arg() call, so a percent sequence inside the path or
    // token is not taken for a marker. The path is put in as it is, and a space in it is left to
    // the URL parser.
    QString link(const QString &relPath, const QString &token) const
    {
        return QStringLiteral("qm://open/%1/%2?token=%3")
            .arg(_f->server.account->userIdAtHostWithPort(), relPath, token);
    }

    void setLocking(bool on)
    {
        // When on is false the object stays empty, so neither locking key is passed on.
        QJsonObject files;
        if (on) {
            files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        }
        // Set straight on the client's account, so the new value holds for the next link without a
        // request to the server.
        _f->server.account->setCapabilities(capabilitiesWith({ { QStringLiteral("files"), files } }));
    }

    // Returns the list by value, so a loop over it is not disturbed by a balloon that is added
    // meanwhile.
    QList<Systray::Balloon> balloons() const { return Systray::instance()->record().balloons; }

    // Compares the whole title and ignores the icon and the position, so an older balloon with the
    // same title counts too. Clear the record first when only a new one should match.
    bool hasBalloon(const QString &title) const
    {
        for (const Systray::Balloon &b : balloons())
            if (b.title == title)
                return true;
        return false;
    }

    // Opens the link as the application does and waits for the file to open or an error to show.
    bool openLink(const QString &relPath, int timeoutMs = 20000, QString *issued = nullptr)
    {
        // The token is issued for this user and path, so the server accepts it and the outcome
        // depends on what comes after the check.
        const QString token = _f->server.server.issueEditLocallyToken(ServerFixture<>::user, relPath);
        if (issued)
            *issued = token;
        EditLocallyManager::instance()->handleRequest(QUrl::fromUserInput(link(relPath, token)));
        // An error ends the wait with true as well, so callers must look at _opened or the
        // balloons to learn which it was. Only Critical balloons count: a lock notice with an
        // Information or Warning icon does not end it. An error or an opened file left from an
        // earlier link ends the wait at once.
        return waitUntil([&] {
            for (const Systray::Balloon &b : balloons())
                if (b.icon == QSystemTrayIcon::Critical)
                    return true;
            return !_opened.isEmpty();
        }, timeoutMs);
    }

    // The token is the last part of this path, so matching what lies below it finds the checks for
    // whatever token was sent.
    QList<LoggedRequest> verifications() const
    {
        return requestsBelow(_f->server.server, "/ocs/v2.php/apps/files/api/v1/openlocaleditor/");
    }

private slots:
    void initTestCase()
    {
        // A fixed style keeps the screenshots from depending on the desktop the test runs on.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Settings and registry go below the temporary home, so a run neither reads nor changes
        // those of the person who starts it.
        qputenv("XDG_CONFIG_HOME", _home.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("veldora"))));
        Platform::Registry::setRoot(Platform::Registry::Hive::CurrentUser, _home.filePath(QStringLiteral("registry")));
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        // Answers dialogs that would otherwise wait for a person and hang the run. A dialog that
        // is not a message box is rejected and leaves no trace in _asked.
        AskHook::setHandler([this](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            if (!box)
                return int(QDialog::Rejected);
            _asked.append(box->text());
            // Each kind of box once, for a person to look at.
            const QString shot = box->text().startsWith(QLatin1String("Open ")) ? QStringLiteral("editlocally/run-question")
                                                                                 : QStringLiteral("editlocally/error");
            if (!_shots.contains(shot)) {
                _shots.insert(shot);
                TestHelpers::saveLightAndDarkScreenshots(*box, shot);
            }
            // Clicks the first button whose role fits _allowRun: with false, an accept button
            // gives true == false and is passed over, and the next one with another role is
            // clicked. A lone button is clicked whatever its role, because an error box with just
            // an accept button would otherwise stay unanswered while _allowRun is false.
            for (QAbstractButton *button : box->buttons()) {
                const bool accept = box->buttonRole(button) == QMessageBox::AcceptRole;
                if (accept == _allowRun || box->buttons().size() == 1) {
                    button->click();
                    break;
                }
            }
            return box->result();
        });
    }

    void init()
    {
        _f = std::make_unique<FolderFixture>();
        QVERIFY(_f->start());
        _state = AccountManager::instance()->addAccount(_f->server.account);
        // Set by hand, so the cases start with an account that counts as connected and need not
        // wait for it.
        _state->setState(AccountState::Connected);
        // Locking is on by default. Cases that are not about locks turn it off again, so no lock
        // request or notice mixes with what they check.
        setLocking(true);
        _opened.clear();
        _asked.clear();
        _allowRun = false;
        // The tray outlives the case, and an old Critical balloon would end the next openLink()
        // before its link was handled.
        Systray::instance()->clearRecord();
    }

    void cleanup()
    {
        // Jobs of a failed case end before the next case's folders come.
        QTest::qWait(50);
        // Account and folders go while the fixture still lives. Resetting _f first would leave the
        // next line without a folder manager to call.
        AccountManager::instance()->deleteAccount(_state);
        _f->folderMan->unloadAndDeleteAllFolders();
        _f.reset();
    }

    // Each row has one defect and is otherwise well formed, so a refusal can be put down to that
    // defect.
    void refusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("link"); // %1: the account's id, %2: a valid token
        QTest::newRow("127 characters") << QString(QStringLiteral("qm://open/%1/a.txt?token=") + tokenOf(127));
        QTest::newRow("129 characters") << QString(QStringLiteral("qm://open/%1/a.txt?token=") + tokenOf(129));
        // 127 letters and the hyphen make 128 characters, so the length is right and only the
        // character can be the cause.
        QTest::newRow("not a letter or digit") << QString(QStringLiteral("qm://open/%1/a.txt?token=") + tokenOf(127) + QLatin1Char('-'));
        // The character is é, which Qt's own letter test accepts. The row fails if the check asks
        // for letters in general and not for ASCII ones.
        QTest::newRow("non-ASCII letter") << QString(QStringLiteral("qm://open/%1/a.txt?token=") + tokenOf(127) + QChar(0xe9));
        QTest::newRow("no token") << QStringLiteral("qm://open/%1/a.txt");
        // From here on the rows take the well-formed token through %2, so the path or the account
        // has to be what is refused.
        QTest::newRow("dot-dot segment") << QStringLiteral("qm://open/%1/a/../b.txt?token=%2");
        QTest::newRow("leading dot-dot") << QStringLiteral("qm://open/%1/../b.txt?token=%2");
        QTest::newRow("dot segment") << QStringLiteral("qm://open/%1/a/./b.txt?token=%2");
        QTest::newRow("no path") << QStringLiteral("qm://open/%1?token=%2");
        QTest::newRow("unknown account") << QStringLiteral("qm://open/bob@nowhere.example/a.txt?token=%2");
    }

    // Each gives the validation pair and sends nothing to the server.
    void refusedBeforeAnyRequest()
    {
        // The local link hides the method of the same name. The rows hold whole links because the
        // method could not build one without a token or a path.
        QFETCH(QString, link);
        // Plain replacement fits because some rows lack %2, and arg() would warn about a missing
        // marker. The token of 128 times Z has the right form but was not issued, which does not
        // matter as long as nothing is sent.
        link = link.replace(QLatin1String("%1"), _f->server.account->userIdAtHostWithPort())
                   .replace(QLatin1String("%2"), tokenOf(128, QLatin1Char('Z')));
        EditLocallyManager::instance()->handleRequest(QUrl::fromUserInput(link));
        QVERIFY(waitUntil([&] { return hasBalloon(validationTitle); }));
        QCOMPARE(balloons().constLast().text, QStringLiteral("Please try again."));
        QCOMPARE(balloons().constLast().icon, QSystemTrayIcon::Critical);
        // Comparing the whole list also shows that the refusal brought up exactly one box.
        QCOMPARE(_asked, QStringList { validationTitle });
        QVERIFY(verifications().isEmpty());
    }

    void serverRefuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
    }

    void serverRefuses()
    {
        QFETCH(int, status);
        // The status is not passed to the server for 403: a well-formed token that was not issued
        // makes it refuse by itself. For 404 the token is a valid one, and the scripted reply
        // answers in place of the normal check.
        const QString token = status == 403 ? tokenOf(128) // issued for no one
                                            : _f->server.server.issueEditLocallyToken(ServerFixture<>::user, QStringLiteral("a.txt"));
        if (status == 404)
            _f->server.server.addScriptedReply(
                scripted("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token, 404));
        EditLocallyManager::instance()->handleRequest(QUrl::fromUserInput(link(QStringLiteral("a.txt"), token)));
        QVERIFY(waitUntil([&] { return hasBalloon(validationTitle); }));
        // Exactly one request also means that a refusal is not followed by another try.
        QCOMPARE(verifications().size(), 1);
        QVERIFY(_opened.isEmpty());
    }

    // The whole way for a file in a sub-folder: verification with the encoded path, the
    // parent listed, the token lock on the right path, the notice, the file opened.
    void opensAndLocks()
    {
        // The file has to be on the server before addAt(): the cases use the local copy and its
        // journal record as soon as that call returns.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/a/b c.txt"), "text"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("root"));
        QVERIFY(folder);
        // Drops the requests made while the folder was set up, so the counts below belong to the
        // link alone.
        _f->server.server.clearRequests();
        QString token;
        // Starts before the link is handled and takes in debug lines too, or the check for the
        // token at the end would cover only part of the log.
        LogCapture log(QString(), LogCapture::allDebugRules());
        QVERIFY(openLink(QStringLiteral("a/b c.txt"), 20000, &token));
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(folder->path() + QStringLiteral("a/b c.txt")) });
        const QList<LoggedRequest> checks = verifications();
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().method, QByteArray("POST"));
        // The query item, which a POST without a body of its own sends as its form body.
        QCOMPARE(checks.first().body, QByteArray("path=/a%2Fb%20c.txt"));
        QCOMPARE(checks.first().header("OCS-APIREQUEST"), QByteArray("true"));
        const QList<LoggedRequest> locks = requestsTo(_f->server.server, "LOCK");
        QCOMPARE(locks.size(), 1);
        // Here the slash between folder and file stays a separator and only the space is encoded,
        // unlike the form body above, where the same slash becomes %2F.
        QCOMPARE(locks.first().target, QByteArray("/remote.php/dav/files/alice/a/b%20c.txt"));
        QCOMPARE(locks.first().header("X-User-Lock-Type"), QByteArray("2"));
        // The notice names the file without its folder.
        QVERIFY(waitUntil([&] { return hasBalloon(QStringLiteral("File b c.txt now locked.")); }));
        QVERIFY(_asked.isEmpty());
        // The one-time token is in no log line, at any level.
        QVERIFY(log.contains(QStringLiteral("openlocaleditor/<hidden>")));
        // The line with <hidden> was found just before, so the log did capture the request and
        // this check cannot pass merely because the log is empty.
        QVERIFY(!log.contains(token));
    }

    // The link's path counts from the user's files, not from the synced folder. With a /Docs
    // folder, a lock built from the path inside the folder would go to alice/a.txt and miss the
    // Docs part.
    void lockPath_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("relPath"); // below the user's files
        QTest::addColumn<QByteArray>("lockTarget");
        QTest::newRow("root folder, top file") << "/" << "top.txt" << QByteArray("/remote.php/dav/files/alice/top.txt");
        QTest::newRow("/Docs folder") << "/Docs" << "Docs/a.txt" << QByteArray("/remote.php/dav/files/alice/Docs/a.txt");
        QTest::newRow("/Docs folder, deeper") << "/Docs" << "Docs/x/a.txt" << QByteArray("/remote.php/dav/files/alice/Docs/x/a.txt");
    }

    void lockPath()
    {
        QFETCH(QString, remote);
        QFETCH(QString, relPath);
        QFETCH(QByteArray, lockTarget);
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/") + relPath, "text"));
        Folder *folder = _f->addAt(remote, QStringLiteral("f"));
        QVERIFY(folder);
        _f->server.server.clearRequests();
        QVERIFY(openLink(relPath));
        // The remote path starts with a slash and relPath does not, so its size also covers the
        // slash after the folder name: /Docs has 5 characters, and Docs/a.txt from position 5 is
        // a.txt. The root is a case of its own, because cutting 1 character would turn top.txt
        // into op.txt.
        const QString inFolder = remote == QLatin1String("/") ? relPath : relPath.mid(remote.size());
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(folder->path() + inFolder) });
        const QList<LoggedRequest> locks = requestsTo(_f->server.server, "LOCK");
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().target, lockTarget);
        // The lock's journal record is the file's own.
        SyncJournalFileRecord record;
        // The journal is asked by the path inside the folder. Had the lock been stored under
        // relPath, this record would stay unlocked and the wait would run out.
        QVERIFY(waitUntil([&] {
            return folder->journalDb().getFileRecord(inFolder, &record) && record._lockstate._locked;
        }));
    }

    // /Doc does not hold /Documents/x.txt; the folder of /Documents does.
    void segmentBoundary()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Documents/x.txt"), "text"));
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Doc/y.txt"), "text"));
        // /Doc is added first and is a plain string prefix of /Documents, so a search that
        // compares characters and takes the first hit would choose the wrong folder.
        QVERIFY(_f->addAt(QStringLiteral("/Doc"), QStringLiteral("A")));
        Folder *documents = _f->addAt(QStringLiteral("/Documents"), QStringLiteral("B"));
        QVERIFY(documents);
        // Asks the lookup directly first, so a wrong choice shows here and not only as a wrong
        // file opened later.
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Documents/x.txt"), _f->server.account->userIdAtHostWithPort()),
            documents);
        QVERIFY(openLink(QStringLiteral("Documents/x.txt")));
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(documents->path() + QStringLiteral("x.txt")) });
    }

    void noFolderOrExcluded()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/skip/a.txt"), "text"));
        Folder *folder = _f->addAt(QStringLiteral("/Docs"), QStringLiteral("f"));
        QVERIFY(folder);
        // The entry counts from the synced folder and ends with a slash: Docs/skip/a.txt on the
        // server is skip/a.txt in the folder of /Docs. It is set after the folder was added, so
        // the refusal has to come from the list.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("skip/") });
        const QString title = QStringLiteral("Could not find a file for local editing. Make sure it is not excluded via selective sync.");
        QVERIFY(openLink(QStringLiteral("Docs/skip/a.txt")));
        QVERIFY(hasBalloon(title));
        // Without this the first error would end the second wait at once and also satisfy the
        // title check, and the second link would prove nothing.
        Systray::instance()->clearRecord();
        QVERIFY(openLink(QStringLiteral("Other/a.txt")));
        QVERIFY(hasBalloon(title));
        QVERIFY(_opened.isEmpty());
        QVERIFY(requestsTo(_f->server.server, "LOCK").isEmpty());
    }

    // A server without locking, a lock this user already holds for 90 minutes, a lock the
    // server refuses: each opens the file, with its notice or none.
    void lockCases_data()
    {
        // An empty title means that no balloon may show, and the text and icon of that row are
        // then not looked at. A title with an empty text means that the text comes from the server
        // and only has to be there.
        QTest::addColumn<QString>("lockCase");
        QTest::addColumn<int>("lockRequests");
        QTest::addColumn<QString>("noticeTitle");
        QTest::addColumn<QString>("noticeText");
        QTest::addColumn<int>("icon");
        QTest::newRow("no locking") << "none" << 0 << "" << "" << 0;
        QTest::newRow("already locked") << "held" << 0 << "File report.odt already locked."
                                        << "Lock will last for 90 minutes. You can also unlock this file manually once you are finished editing."
                                        << int(QSystemTrayIcon::Information);
        QTest::newRow("lock fails") << "other" << 1 << "File report.odt could not be locked." << "" << int(QSystemTrayIcon::Warning);
    }

    void lockCases()
    {
        QFETCH(QString, lockCase);
        QFETCH(int, lockRequests);
        QFETCH(QString, noticeTitle);
        QFETCH(QString, noticeText);
        QFETCH(int, icon);
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/report.odt"), "office"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        if (lockCase == QLatin1String("none")) {
            setLocking(false);
        } else if (lockCase == QLatin1String("held")) {
            SyncJournalFileRecord record;
            // Starts from the record the sync wrote, so storing it again changes the lock fields
            // and keeps the rest. The server is not told of this lock, and no LOCK request is
            // expected.
            QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Docs/report.odt"), &record) && record.isValid());
            record._lockstate._locked = true;
            record._lockstate._lockOwnerType = 2;
            record._lockstate._lockOwnerId = ServerFixture<>::user;
            record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
            // 5430 seconds. The extra 30 keep the remaining time at 90 whole minutes while the
            // case runs; with exactly 5400, one second later only 89 would be left.
            record._lockstate._lockTimeout = 90 * 60 + 30;
            QVERIFY(folder->journalDb().setFileRecord(record));
        } else {
            // Set on the server after the folder was added, so the client learns of bob's lock
            // only when its own LOCK request is refused.
            ServerLock lock;
            lock.owner = QStringLiteral("bob");
            lock.ownerDisplayName = QStringLiteral("Bob");
            QVERIFY(_f->server.server.setLock(QStringLiteral("alice/Docs/report.odt"), lock));
        }
        _f->server.server.clearRequests();
        QVERIFY(openLink(QStringLiteral("Docs/report.odt")));
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(requestsTo(_f->server.server, "LOCK").size(), lockRequests);
        if (noticeTitle.isEmpty()) {
            // Gives a late notice time to show before the empty list is taken as proof.
            QTest::qWait(100);
            QVERIFY(balloons().isEmpty());
            return;
        }
        QVERIFY(hasBalloon(noticeTitle));
        // hasBalloon() has just found the title, so at least one balloon gets past the comparison
        // below.
        for (const Systray::Balloon &b : balloons()) {
            if (b.title != noticeTitle)
                continue;
            QCOMPARE(int(b.icon), icon);
            if (!noticeText.isEmpty())
                QCOMPARE(b.text, noticeText);
            else
                QVERIFY(!b.text.isEmpty()); // the server's reason
        }
    }

    // A link to a directory opens it, without a lock.
    void directoryOpens()
    {
        // Locking stays on from init(), so the missing LOCK request is due to the target being a
        // directory.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/sub/a.txt"), "text"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        _f->server.server.clearRequests();
        QVERIFY(openLink(QStringLiteral("Docs/sub")));
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(folder->path() + QStringLiteral("Docs/sub")) });
        QVERIFY(requestsTo(_f->server.server, "LOCK").isEmpty());
    }

    // A file that would run is opened only when the user says so.
    void executableAsksFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allow");
        QTest::newRow("exec bit, declined") << "tool" << false;
        QTest::newRow("desktop entry, declined") << "app.desktop" << false;
        QTest::newRow("script, allowed") << "run.sh" << true;
    }

    void executableAsksFirst()
    {
        QFETCH(QString, name);
        QFETCH(bool, allow);
        // The three files have the same content, so the rows differ only in the name and, for
        // tool, in the permission.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/") + name, "#!/bin/sh\necho hi\n"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        const QString local = folder->path() + name;
        // The name tool says nothing about running, so this file gets the execute bit. The other
        // two keep the permissions they came with.
        if (name == QLatin1String("tool"))
            QVERIFY(QFile::setPermissions(local, QFile::permissions(local) | QFile::ExeUser));
        setLocking(false);
        _allowRun = allow;
        const QString token = _f->server.server.issueEditLocallyToken(ServerFixture<>::user, name);
        EditLocallyManager::instance()->handleRequest(QUrl::fromUserInput(link(name, token)));
        // openLink() does not fit here: a declined question gives neither an opened file nor a
        // Critical balloon, and it would wait until its time-out.
        QVERIFY(waitUntil([&] { return !_asked.isEmpty(); }, 20000));
        QCOMPARE(_asked, QStringList { QStringLiteral("Open %1?").arg(name) });
        // The handler notes the text before it clicks a button, so the file may open only after
        // the wait above has ended. The pause also gives a declined file time to open wrongly.
        QTest::qWait(100);
        QCOMPARE(_opened.size(), allow ? 1 : 0);
    }

    // The same token twice while its job runs: one job, one file opened.
    void repeatedLinkOneJob()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/a.txt"), "text"));
        QVERIFY(_f->addAt(QStringLiteral("/"), QStringLiteral("f")));
        setLocking(false);
        const AccountStatePtr state = AccountManager::instance()->accountFromUserId(_f->server.account->userIdAtHostWithPort());
        QVERIFY(state);
        const QString token = tokenOf(128, QLatin1Char('q'));
        // Goes past the server's check: this token was not issued, and handleRequest() would get
        // it refused as in serverRefuses(). The second call follows before the event loop runs
        // again, so the first job is still there.
        EditLocallyManager::instance()->editLocally(state, QStringLiteral("Docs/a.txt"), token);
        EditLocallyManager::instance()->editLocally(state, QStringLiteral("Docs/a.txt"), token);
        QVERIFY(waitUntil([&] { return !_opened.isEmpty(); }, 20000));
        // A second job would need some time to open the file again, so the count is taken after a
        // pause.
        QTest::qWait(300);
        QCOMPARE(_opened.size(), 1);
        // Done: the token makes a new job again.
        EditLocallyManager::instance()->editLocally(state, QStringLiteral("Docs/a.txt"), token);
        // _opened is not emptied in between, so the file opened by the new job is the second one.
        QVERIFY(waitUntil([&] { return _opened.size() == 2; }, 20000));
    }

    // A sync that runs when the link comes is stopped, and started again once the file is open.
    void runningSyncRestarts()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/a.txt"), "text"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        setLocking(false);
        // Written after the folder was added, so the forced sync has something new to fetch.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/new.txt"), "more"));
        ScriptedReply slow;
        slow.method = "PROPFIND";
        slow.path = QStringLiteral("/remote.php/dav/files/alice*");
        // Holds the folder listing back for 3 seconds, so the sync is still busy when the link
        // comes. The reply must be in place before the sync is forced.
        slow.delayMs = 3000;
        _f->server.server.addScriptedReply(slow);
        _f->folderMan->forceSyncForFolder(folder);
        QVERIFY(waitUntil([&] { return folder->isBusy(); }));
        // Made once the sync is under way, so the two starts awaited below are later ones.
        QSignalSpy started(folder, &Folder::syncStarted);
        QVERIFY(openLink(QStringLiteral("Docs/a.txt")));
        QCOMPARE(_opened.size(), 1);
        // The single-item sync, then the folder's own again.
        QVERIFY(waitUntil([&] { return started.size() >= 2; }, 20000));
    }
};

QTEST_MAIN(TestEditLocally)
#include "tst_editlocally.moc"
