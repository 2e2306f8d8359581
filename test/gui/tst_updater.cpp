// The update feed, the update address and version numbers, the update check with its states and
// texts, and the scheduler that starts checks.
#include "updater/nsisupdater.h"
#include "updater/updateinfo.h"

#include "askhook.h"
#include "configfile.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "theme.h"

#include <QApplication>
#include <QDialog>
#include <QDomDocument>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

QByteArray feed(const QString &version, const QString &web = QStringLiteral("https://example.invalid/get"), const QString &download = {})
{
    QString xml = QStringLiteral("<tarnwickclient><version>%1</version><versionstring>Veldora %1</versionstring><web>%2</web>")
                      .arg(version.toHtmlEscaped(), web.toHtmlEscaped());
    // Without a download address the element is left out, which takes a newer version to
    // NewVersionNoDownload instead of a download.
    if (!download.isEmpty())
        xml += QStringLiteral("<downloadurl>%1</downloadurl>").arg(download.toHtmlEscaped());
    return (xml + QStringLiteral("</tarnwickclient>")).toUtf8();
}

// Counts by path prefix, so a query after the path makes no difference. The log is emptied in
// cleanup(), so the count covers the running test or data row.
int feedRequests(const TestServer &server)
{
    int count = 0;
    for (const LoggedRequest &request : server.requests())
        count += request.target.startsWith("/updates/client/") ? 1 : 0;
    return count;
}

// The theme's application name is the settings group, so the key follows the branding instead of
// being fixed here.
QString intervalKey()
{
    return Theme::instance()->appName() + QStringLiteral("/updateCheckInterval");
}

// Writes straight to the settings file through a QSettings of its own. An invalid QVariant removes
// the key, which is how tests restore the default.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    // Written out before returning, because the code under test reads the setting right
    // afterwards.
    settings.sync();
}

} // namespace

// One fixture server and one settings directory serve all tests. The installed updater,
// TWC_UPDATE_URL, the dialog hook and the settings file are global state: whatever a test changes
// there must be put back by cleanup() or by the test itself.
class TestUpdater : public QObject
{
    Q_OBJECT

    ServerFixture<> _f;
    // Keeps the settings file away from the user's own configuration, and starts empty.
    QTemporaryDir _confDir;

    // The next feed request is answered after delayMs.
    void slowFeed(int delayMs)
    {
        // The feed names the running version, so the delayed answer ends in UpToDate and opens no
        // dialog.
        _f.server.setUpdateFeed(feed("3.17.5.20260122"));
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/updates/client");
        slow.delayMs = delayMs;
        _f.server.addScriptedReply(slow);
    }

private slots:
    // Runs once before the tests. If a check fails here, Qt Test runs none of them.
    void initTestCase()
    {
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QVERIFY(_f.start());
        // Default answer for dialogs: rejected without user input. A test that installs another
        // handler has to put this one back, since cleanup() leaves the hook alone.
        AskHook::setHandler([](QDialog &) { return int(QDialog::Rejected); });
    }

    // Runs after each test function and also after each data row, so rows can't influence one
    // another.
    void cleanup()
    {
        // Tests install updaters that live on their stack and are gone by now. Installing nullptr
        // counts as a choice of its own: instance() then returns nullptr until
        // clearInstanceForTests() is called.
        Updater::setInstance(nullptr);
        qunsetenv("TWC_UPDATE_URL");
        _f.server.clearScriptedReplies();
        _f.server.clearRequests();
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).clear();
    }

    void parseFeed_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("ok");
        // Expected values in the order version, version string, web, download address.
        QTest::addColumn<QStringList>("fields");
        const QString full = QStringLiteral("<tarnwickclient><version>4.0.0.1</version><versionstring>4.0.0</versionstring>"
                                            "<web>https://w</web><downloadurl>https://d/setup.exe</downloadurl></tarnwickclient>");
        QTest::newRow("all four") << full << true << QStringList{"4.0.0.1", "4.0.0", "https://w", "https://d/setup.exe"};
        // XML names are case-sensitive, so both elements are ignored like unknown ones. The feed
        // itself still counts as parsed.
        QTest::newRow("case of names counts") << "<tarnwickclient><Version>1</Version><VERSION>2</VERSION></tarnwickclient>" << true
                                              << QStringList{"", "", "", ""};
        QTest::newRow("last one wins") << "<tarnwickclient><web>a</web><web>b</web></tarnwickclient>" << true << QStringList{"", "", "b", ""};
        QTest::newRow("blanks kept") << "<tarnwickclient><version> 1.2\n</version></tarnwickclient>" << true
                                     << QStringList{" 1.2\n", "", "", ""};
        // Text of nested elements is joined in document order: "1." + "2" + ".3" gives "1.2.3".
        QTest::newRow("nested text") << "<tarnwickclient><version>1.<b>2</b>.3</version></tarnwickclient>" << true
                                     << QStringList{"1.2.3", "", "", ""};
        QTest::newRow("cdata") << "<tarnwickclient><web><![CDATA[<b>x</b>]]></web></tarnwickclient>" << true
                               << QStringList{"", "", "<b>x</b>", ""};
        QTest::newRow("no children") << "<tarnwickclient/>" << true << QStringList{"", "", "", ""};
        QTest::newRow("byte order mark") << QString(QChar(0xFEFF)) + full << true
                                         << QStringList{"4.0.0.1", "4.0.0", "https://w", "https://d/setup.exe"};
        // The parser has no limit at this size. The limit belongs to the check: the "over 1 MiB"
        // row of checkAnswers_data is refused there.
        QTest::newRow("2 MiB") << "<tarnwickclient><web>" + QString(2 * 1024 * 1024, QLatin1Char('w')) + "</web></tarnwickclient>" << true
                               << QStringList{"", "", QString(2 * 1024 * 1024, QLatin1Char('w')), ""};
        QTest::newRow("empty text") << "" << false << QStringList{"", "", "", ""};
        QTest::newRow("other root") << "<feed><version>9</version></feed>" << false << QStringList{"", "", "", ""};
        QTest::newRow("unclosed") << "<tarnwickclient><version>9</tarnwickclient>" << false << QStringList{"", "", "", ""};
        // Fully expanded this is 2 x 4 x 4 = 32 letters, so the refusal has nothing to do with
        // size.
        QTest::newRow("nested entities") << "<!DOCTYPE t [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                            "<tarnwickclient><web>&b;&b;</web></tarnwickclient>"
                                         << false << QStringList{"", "", "", ""};
    }

    void parseFeed()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, fields);
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        // Starts as the opposite of the expected result, so the test fails if parseString() never
        // sets the flag.
        bool parsed = !ok;
        const UpdateInfo info = UpdateInfo::parseString(xml, &parsed);
        QCOMPARE(parsed, ok);
        // A failed parse must leave all four fields empty, even where a version was present, as in
        // "other root". The extra parentheses keep the commas inside the braces from splitting the
        // macro's arguments.
        QCOMPARE((QStringList{info.version(), info.versionString(), info.web(), info.downloadUrl()}), fields);
        if (QByteArray(QTest::currentDataTag()) == "other root")
            QVERIFY(log.contains(QStringLiteral("Expected 'tarnwickclient', got 'feed'.")));
        // A good feed logs nothing, a bad one at least one line.
        QCOMPARE(log.lines().isEmpty(), ok);
    }

    // The warning points at the offending line and column of the input.
    void parseErrorShowsPlace()
    {
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        // The mismatched closing tag is on the second line, so the message has to pick that line
        // out of several.
        const QString xml = QStringLiteral("<tarnwickclient>\n  <web>a</wbe>\n</tarnwickclient>");
        UpdateInfo::parseString(xml);
        QCOMPARE(log.lines().size(), 1);
        const QString message = log.lines().first().message;
        // The same text is parsed here directly to get Qt's own error wording and column, which
        // the test then needn't hard-code.
        QDomDocument document;
        QString error;
        int line = 0;
        int column = 0;
        QVERIFY(!document.setContent(xml, false, &error, &line, &column));
        QCOMPARE(line, 2);
        const QString expected = error + QStringLiteral(" at 2,%1\n").arg(column) + xml.split('\n').at(1) + '\n'
            + QString(column - 1, ' ') + QStringLiteral("^\n->") + xml + QStringLiteral("<-");
        QCOMPARE(message, expected);
    }

    // A version packs into 63 bits: major from bit 56, minor from bit 48, the third part from bit
    // 40, the build in the low 40 bits. Plain integer comparison then orders versions part by
    // part.
    void versionNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("number");
        // Read in hex: 03 is 3, 11 is 17, 05 is 5, and 000135251A is 20260122.
        QTest::newRow("current") << "3.17.5.20260122" << qint64(0x031105000135251A);
        QTest::newRow("two parts") << "3.17" << (qint64(3) << 56 | qint64(17) << 48);
        QTest::newRow("three parts") << "3.17.5" << (qint64(3) << 56 | qint64(17) << 48 | qint64(5) << 40);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("letters") << "abc" << qint64(0);
        // Reading stops at the first character that doesn't fit. The 1 before the x still counts,
        // the 5 after it is lost.
        QTest::newRow("stops at a letter") << "3.1x.5" << (qint64(3) << 56 | qint64(1) << 48);
        // All fields full gives 2^63 - 1, the largest qint64. Major ends at 127 because a higher
        // value would reach the sign bit.
        QTest::newRow("highest fields") << "127.255.255.1099511627775" << (qint64(127) << 56 | qint64(255) << 48 | qint64(255) << 40 | ((qint64(1) << 40) - 1));
        QTest::newRow("major too big") << "128.0.0.0" << qint64(0);
        // A field out of range makes the whole number 0. Shifted in as it is, 256 would carry into
        // the major part and turn 2.256 into 3.0.
        QTest::newRow("minor too big") << "2.256.0.0" << qint64(0);
        QTest::newRow("build too big") << "1.0.0.1099511627776" << qint64(0);
        QTest::newRow("overflowing") << "99999999999.0" << qint64(0);
        QTest::newRow("negative") << "-1.0.0.0" << qint64(0);
        QTest::newRow("negative build") << "3.17.5.-1" << qint64(0);
    }

    void versionNumbers()
    {
        QFETCH(QString, version);
        QFETCH(qint64, number);
        QCOMPARE(Updater::versionToNumber(version), number);
    }

    void versionOrder()
    {
        // The running version is spelled out here, in address() and in several feeds. When the
        // version is raised, these must change together.
        QCOMPARE(Updater::currentVersionString(), QStringLiteral("3.17.5.20260122"));
        QCOMPARE(Updater::currentVersionNumber(), Updater::versionToNumber(QStringLiteral("3.17.5.20260122")));
        // The higher minor part decides, although build 1 is far below 20260122.
        QVERIFY(Updater::currentVersionNumber() < Updater::versionToNumber(QStringLiteral("3.18.0.1")));
        QVERIFY(Updater::currentVersionNumber() > Updater::versionToNumber(QStringLiteral("3.17.4.9")));
        // An out-of-range version counts as 0 and so is older than the running one, never an
        // update.
        QVERIFY(Updater::currentVersionNumber() > Updater::versionToNumber(QStringLiteral("2.256.0.0")));
    }

    void address_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("base");
        // The generic build names no update server of its own.
        QTest::newRow("unset") << QByteArray() << QString();
        // The query in the variable is dropped as a whole. address() compares the full list of
        // query items, so a leftover "old" or the "x" channel would fail there.
        QTest::newRow("with a query") << QByteArray("https://updates.example.invalid/client/?old=1&channel=x")
                                      << "https://updates.example.invalid/client/";
        QTest::newRow("host dot") << QByteArray("https://./client/") << QString();
        QTest::newRow("invalid") << QByteArray("http://[::1/") << QString();
    }

    void address()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, base);
        if (!variable.isEmpty())
            qputenv("TWC_UPDATE_URL", variable);
        const QUrl url = Updater::updateUrl();
        QCOMPARE(url.toString(QUrl::RemoveQuery), base);
        if (base.isEmpty()) {
            // Makes instance() look at the address again. Otherwise the nullptr installed by
            // cleanup() would be returned and nothing logged.
            Updater::clearInstanceForTests();
            LogCapture log(QStringLiteral("quillmere.gui.updater"));
            QCOMPARE(Updater::instance(), nullptr);
            // Asked twice on purpose: a failed attempt isn't remembered, so each call tries again
            // and logs again, two lines in all.
            QCOMPARE(Updater::instance(), nullptr);
            QCOMPARE(log.startingWith(QStringLiteral("Not a valid updater URL, will not do update check")).size(), 2);
            return;
        }
        // Compared as a list, so order matters and an extra item fails. The channel comes from the
        // settings, not from the address.
        const QList<QPair<QString, QString>> expected{{"version", "3.17.5.20260122"}, {"platform", "win32"},
            {"osRelease", QSysInfo::productType()}, {"osVersion", QSysInfo::productVersion()},
            {"kernelVersion", QSysInfo::kernelVersion()}, {"oem", Theme::instance()->appName()},
            {"buildArch", QSysInfo::buildCpuArchitecture()}, {"currentArch", QSysInfo::currentCpuArchitecture()},
            {"versionsuffix", ""}, {"channel", ConfigFile().currentUpdateChannel()}, {"msi", "true"}};
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);
    }

    // Updaters installed by tests win, also none; the address's own updater is made once.
    void instanceIsMadeOnce()
    {
        qputenv("TWC_UPDATE_URL", _f.at(QStringLiteral("/updates/client/")).toString().toUtf8());
        // The address is valid, but the cleanup() before this test installed nullptr, and an
        // installed value wins over the address.
        QCOMPARE(Updater::instance(), nullptr);
        Updater::clearInstanceForTests();
        Updater *made = Updater::instance();
        QVERIFY(qobject_cast<NSISUpdater *>(made));
        QCOMPARE(Updater::instance(), made);
        QCOMPARE(qobject_cast<TWUpdater *>(made)->checkUrl(), Updater::updateUrl());
        // The test deletes the updater itself; cleanup() then replaces the stale pointer.
        delete made;
    }

    void checkAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404") << 404 << QByteArray("<html/>") << int(TWUpdater::CheckFailed) << "Failed to reach version check url: ";
        QTest::newRow("not a feed") << 200 << QByteArray("<html></html>") << int(TWUpdater::CheckFailed) << "Could not parse update information.";
        // An empty version isn't an error: the feed parsed, there is just nothing to offer.
        QTest::newRow("no version") << 200 << QByteArray("<tarnwickclient/>") << int(TWUpdater::UpToDate)
                                    << "No version information available at the moment";
        QTest::newRow("same version") << 200 << feed("3.17.5.20260122") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        QTest::newRow("downgrade") << 200 << feed("3.16.0.1") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        // Unreadable or out-of-range versions become number 0, which is below the running version.
        // They end as up to date, not as a failed check.
        QTest::newRow("abc") << 200 << feed("abc") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        QTest::newRow("overflowing") << 200 << feed("99999999999.0") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        QTest::newRow("negative") << 200 << feed("-1.0.0.0") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        QTest::newRow("spilling minor") << 200 << feed("2.256.0.0") << int(TWUpdater::UpToDate) << "Client is on latest version!";
        QTest::newRow("newer, no download") << 200 << feed("9.0.0.0") << int(TWUpdater::NewVersionNoDownload) << "Version info arrived:";
        // The document is well formed and names a newer version. The document type declaration
        // alone gets it refused.
        QTest::newRow("doctype") << 200 << QByteArray("<!DOCTYPE x><tarnwickclient><version>9.0</version></tarnwickclient>")
                                 << int(TWUpdater::CheckFailed) << "Could not parse update information.";
        // 1100 x 1024 = 1126400 bytes, just above the 1048576 of 1 MiB.
        QTest::newRow("over 1 MiB") << 200 << "<tarnwickclient><web>" + QByteArray(1100 * 1024, 'w') + "</web></tarnwickclient>"
                                    << int(TWUpdater::CheckFailed) << "Update feed larger than";
    }

    void checkAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, state);
        QFETCH(QString, logged);
        _f.server.setUpdateFeed(body, status);
        int dialogs = 0;
        QStringList titles;
        AskHook::setHandler([&](QDialog &dialog) {
            ++dialogs;
            titles.append(dialog.windowTitle());
            return int(QDialog::Rejected);
        });
        // The handler above refers to local variables, so it must be gone before they are.
        // Declared after them, the guard runs first, also when a failing QCOMPARE returns early.
        const auto restore = qScopeGuard([] { AskHook::setHandler([](QDialog &) { return int(QDialog::Rejected); }); });
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        QSignalSpy changed(&updater, &TWUpdater::downloadStateChanged);
        updater.checkForUpdate();
        // The state changes within checkForUpdate() itself, before any answer. The wait below
        // depends on that, or it could end at once on the initial state.
        QCOMPARE(updater.downloadState(), int(TWUpdater::CheckingServer));
        QTRY_VERIFY(updater.downloadState() != TWUpdater::CheckingServer);
        QCOMPARE(updater.downloadState(), state);
        QVERIFY2(log.contains(logged), qPrintable(log.formatted().join('\n')));
        // Of these answers, a newer version without a download is the one that opens a dialog, and
        // it opens exactly one.
        QCOMPARE(dialogs, state == TWUpdater::NewVersionNoDownload ? 1 : 0);
        if (dialogs)
            QCOMPARE(titles, QStringList{QStringLiteral("New Version Available")});
        const QStringList files = QDir(ConfigFile().configPath()).entryList(QDir::Files);
        QVERIFY2(files.size() <= 1, qPrintable(files.join(' '))); // the settings file at most
    }

    // A late answer: failed once the time-out passed, then the answer counts after all.
    void lateAnswerStillCounts()
    {
        slowFeed(600);
        // The time-out of 400 ms ends before the answer at 600 ms. The 200 ms between them are
        // what QTRY_COMPARE has to catch the failed state, so the two values shouldn't move closer
        // together.
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")), {}, {}, std::chrono::milliseconds(400));
        QSignalSpy changed(&updater, &TWUpdater::downloadStateChanged);
        updater.checkForUpdate();
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::CheckFailed));
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::UpToDate));
        // checking, failed, up to date: one time-out, however often checks were made before
        QCOMPARE(changed.size(), 3);
    }

    // A new check ends the open one: only one answer arrives.
    void newCheckAbortsOpenOne()
    {
        slowFeed(500);
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        updater.checkForUpdate();
        // Waits until the server has the first request, so the second check really interrupts an
        // open one. The delay applies to the first request alone.
        QTRY_COMPARE(feedRequests(_f.server), 1);
        updater.checkForUpdate();
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::UpToDate));
        // Longer than the 500 ms delay, so an answer to the aborted request would have shown up by
        // now.
        QTest::qWait(700);
        QCOMPARE(log.startingWith(QStringLiteral("Client is on latest version!")).size(), 1);
        // Ending a check on purpose must not be reported as a failure.
        QVERIFY(!log.contains(QStringLiteral("Failed to reach")));
    }

    void backgroundGating_data()
    {
        QTest::addColumn<int>("state");
        // Whether a background check in this state sends a request.
        QTest::addColumn<bool>("checks");
        QTest::addColumn<QString>("logged");
        QTest::newRow("not checked") << int(TWUpdater::NotChecked) << true << "Checking for available update";
        QTest::newRow("up to date") << int(TWUpdater::UpToDate) << true << "Checking for available update";
        // Failures don't block later checks; the next background check simply tries again.
        QTest::newRow("download failed") << int(TWUpdater::DownloadFailed) << true << "Checking for available update";
        QTest::newRow("check failed") << int(TWUpdater::CheckFailed) << true << "Checking for available update";
        // A finished download or an announced version stops further checks, so the user isn't told
        // again at each interval.
        QTest::newRow("complete") << int(TWUpdater::DownloadComplete) << false << "Update is downloaded, skip new check.";
        QTest::newRow("no download") << int(TWUpdater::NewVersionNoDownload) << false << "A new version was announced already, skip new check.";
        // An empty text means that nothing at all may be logged.
        QTest::newRow("checking") << int(TWUpdater::CheckingServer) << false << "";
        QTest::newRow("downloading") << int(TWUpdater::Downloading) << false << "";
    }

    void backgroundGating()
    {
        QFETCH(int, state);
        QFETCH(bool, checks);
        QFETCH(QString, logged);
        _f.server.setUpdateFeed(feed("3.17.5.20260122"));
        // Inherits the constructors and makes the two members callable from the test, so any state
        // can be set without playing through a download.
        struct Probe : NSISUpdater {
            using NSISUpdater::NSISUpdater;
            using NSISUpdater::backgroundCheckForUpdate;
            using NSISUpdater::setDownloadState;
        } updater(_f.at(QStringLiteral("/updates/client/")));
        updater.setDownloadState(TWUpdater::DownloadState(state));
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        updater.backgroundCheckForUpdate();
        // The second half covers the "checking" row: its state stays CheckingServer although no
        // check starts. The request count below tells the two cases apart.
        QCOMPARE(updater.downloadState() == TWUpdater::CheckingServer, checks || state == TWUpdater::CheckingServer);
        if (logged.isEmpty())
            QVERIFY(log.lines().isEmpty());
        else
            QCOMPARE(log.lines().first().message, logged);
        // Gives a request time to reach the server, which matters most for the rows that expect
        // none.
        QTest::qWait(200);
        QCOMPARE(feedRequests(_f.server), checks ? 1 : 0);
    }

    // Feed values reach rich text escaped, plain text as they are.
    void statusTexts()
    {
        // The quote would end the single-quoted href attribute and the tags would become markup if
        // the value were inserted unescaped.
        const QString web = QStringLiteral("https://x.invalid/'><b>bold</b>");
        _f.server.setUpdateFeed(feed("9.0.0.0", web));
        struct Probe : NSISUpdater {
            using NSISUpdater::NSISUpdater;
            using NSISUpdater::setDownloadState;
        } updater(_f.at(QStringLiteral("/updates/client/")));
        QCOMPARE(updater.statusString(), QStringLiteral("Update status is unknown: Did not check for new updates."));
        updater.checkForUpdate();
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::NewVersionNoDownload));
        QCOMPARE(updater.statusString(), QStringLiteral("Veldora 9.0.0.0 is available. Please open %1 to get it.").arg(web));
        // The single quote has to be escaped too. QString::toHtmlEscaped() leaves it alone, so
        // that call by itself wouldn't give this text.
        const QString escaped = QStringLiteral("https://x.invalid/&#39;&gt;&lt;b&gt;bold&lt;/b&gt;");
        QCOMPARE(updater.statusString(TWUpdater::Html),
            QStringLiteral("Veldora 9.0.0.0 is available. Please open <a href='%1'>%1</a> to get it.").arg(escaped));
        // The states set by hand from here on reuse the version and web address that the check
        // above stored.
        updater.setDownloadState(TWUpdater::DownloadFailed);
        QCOMPARE(updater.statusString(), QStringLiteral("Could not download update. Please open %1 to download the update manually.").arg(web));
        QCOMPARE(updater.statusString(TWUpdater::Html),
            QStringLiteral("Could not download update. Please open <a href='%1'>%1</a> to download the update manually.").arg(escaped));
        updater.setDownloadState(TWUpdater::Downloading);
        QCOMPARE(updater.statusString(), QStringLiteral("Downloading Veldora 9.0.0.0 \u2026"));
        QSignalSpy announced(&updater, &TWUpdater::newUpdateAvailable);
        updater.setDownloadState(TWUpdater::DownloadComplete);
        // Setting the same state again announces again: the signal isn't tied to a change of
        // state.
        updater.setDownloadState(TWUpdater::DownloadComplete);
        QCOMPARE(announced.size(), 2);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(announced.first().at(1).toString(), QStringLiteral("Veldora 9.0.0.0 available. Restart application to start the update."));
    }

    void schedulerFirstCheckAndInterval()
    {
        _f.server.setUpdateFeed(feed("3.17.5.20260122"));
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        Updater::setInstance(&updater);
        // One minute is below the shortest interval allowed, so the scheduler uses 300000 ms
        // instead.
        setSetting(intervalKey(), 60000);
        // The timer is a coarse one: it may fire up to 5 % early.
        QElapsedTimer clock;
        clock.start();
        // Installed updater and setting must be in place before this, since the constructor
        // already uses both.
        UpdaterScheduler scheduler(nullptr);
        QCOMPARE(scheduler.interval(), 300000);
        QTRY_COMPARE_WITH_TIMEOUT(feedRequests(_f.server), 1, 6000);
        // The window fits a first check about 3 s after construction: 5 % early is 2850 ms, just
        // above the lower bound. The clock starts before the scheduler, so it can't measure too
        // little.
        QVERIFY2(clock.elapsed() >= 2800 && clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));

        // A changed setting takes effect at the next firing.
        setSetting(intervalKey(), 600000);
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        // While the first check is still open, the next firing would be skipped and the second
        // request never sent.
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::UpToDate));
        // Called by name through the meta-object, which spares the test the five-minute wait.
        QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired"));
        QCOMPARE(scheduler.interval(), 600000);
        QVERIFY(log.contains(QStringLiteral("Setting new update check interval 600000")));
        QTRY_COMPARE(feedRequests(_f.server), 2);

        // Too long for the timer: the longest it takes.
        setSetting(intervalKey(), qint64(1) << 31);
        QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired"));
        QCOMPARE(scheduler.interval(), 2147483647);
        setSetting(intervalKey(), QVariant());
    }

    void schedulerSendsNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("skip update check") << "skipUpdateCheck" << QVariant(true);
        QTest::newRow("no auto check") << "autoUpdateCheck" << QVariant(false);
        // The empty key selects the case without a usable address instead of a setting.
        QTest::newRow("host dot") << "" << QVariant();
    }

    void schedulerSendsNothing()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        if (key.isEmpty()) {
            // The address names no server: no updater, asked for again at every firing.
            qputenv("TWC_UPDATE_URL", "https://./client/");
            Updater::clearInstanceForTests();
        } else {
            Updater::setInstance(&updater);
            setSetting(key, value);
        }
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        // With a delay of 0 the timer fires as soon as events are processed, during the wait
        // below. Together with the direct call that makes two firings.
        UpdaterScheduler scheduler(nullptr, std::chrono::milliseconds(0));
        QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired"));
        QTest::qWait(300);
        QCOMPARE(feedRequests(_f.server), 0);
        // The requests might have failed to arrive for other reasons; the untouched state shows
        // that no check was begun.
        QCOMPARE(updater.downloadState(), int(TWUpdater::NotChecked));
        if (key.isEmpty()) {
            // the scheduler's construction, the first firing and the one above
            QCOMPARE(log.startingWith(QStringLiteral("Not a valid updater URL")).size(), 3);
        } else {
            QVERIFY(log.contains(QStringLiteral("Skipping update check because of config file")));
            setSetting(key, QVariant());
        }
    }

    void schedulerForwards()
    {
        struct Probe : NSISUpdater {
            using NSISUpdater::NSISUpdater;
            using NSISUpdater::setDownloadState;
        } updater(_f.at(QStringLiteral("/updates/client/")));
        Updater::setInstance(&updater);
        // The long first delay keeps the timer from starting a check of its own during the test.
        // The updater is installed first because the constructor looks it up.
        UpdaterScheduler scheduler(nullptr, std::chrono::hours(1));
        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        QSignalSpy restart(&scheduler, &UpdaterScheduler::requestRestart);
        // Reaching this state makes the updater announce the update, and the scheduler passes that
        // on with the same title.
        updater.setDownloadState(TWUpdater::DownloadComplete);
        emit updater.requestRestart();
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(restart.size(), 1);
    }
};

// Creates a QApplication, which the dialogs need. The include after it is required because a
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
