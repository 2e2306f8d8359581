// The installer updater: the download and its signature, the file names a feed may give, the start-up
// prompt and dialogs, the installer start, and the installer commands.
#include "updater/installerlauncher.h"
#include "updater/installerverifier.h"
#include "updater/nsisupdater.h"

#include "askhook.h"
#include "configfile.h"
#include "guiutility.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The one name behind both the address on the test server and the stored file in the configuration
// folder. The signature goes under the same name plus ".sig" in both places.
const QString installerName = QStringLiteral("setup-9.0.exe");

// Needs the openssl command line tool on the PATH. True only for a normal exit with code 0 within
// 20 seconds: a tool that can't start makes waitForFinished() false, and the exit status is asked
// before the exit code because the code means nothing after a crash.
bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that is missing or can't be opened reads as an empty array, so a comparison with bytes
// that aren't empty also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each call opens the same ini file anew, and a temporary such as clientSettings().setValue(...)
// writes its change out when it is destroyed at the end of the statement. QSettings can't be
// copied, so the object has to be returned straight from the return expression.
QSettings clientSettings()
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
}

// The settings file is left out because reading and writing settings may create it at any point;
// what remains is what a download or a test put there. The listing comes sorted by name, so two
// calls can be compared directly.
QStringList configFiles()
{
    QStringList files = QDir(ConfigFile().configPath()).entryList(QDir::Files);
    files.removeAll(QFileInfo(ConfigFile().configFile()).fileName());
    return files;
}

// QDir::tempPath() looks at TMPDIR on every call, so this lists the folder that initTestCase()
// sets up and not the shared one of the system.
QStringList leftoverDownloads()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("veldora-installer-*")}, QDir::Files);
}

struct Probe : NSISUpdater {
    using NSISUpdater::NSISUpdater;
    using NSISUpdater::setDownloadState;
};

} // namespace

// Runs a real updater against the local test server and judges it by four things: its state, the
// files in the configuration folder, the "Updater/" settings and the requests the server saw.
// Server, keys and installer bytes are made once in initTestCase(); dialogs, opened addresses,
// settings and stored files belong to one test or data row and are reset by cleanup().
class TestNSISUpdater : public QObject
{
    Q_OBJECT

    ServerFixture<> _f;
    // Separate folders, so that a listing of one is not disturbed by the others: sign() leaves its
    // working files in _keys, where neither configFiles() nor leftoverDownloads() looks.
    QTemporaryDir _confDir;
    QTemporaryDir _keys;
    QTemporaryDir _tmp;
    QByteArray _installer;
    // Titles of the dialogs in the order they came up, and below them the addresses handed to the
    // browser. Both are filled by the hooks set in initTestCase().
    QStringList _dialogs;
    QList<QUrl> _opened;
    // What the current test does with a dialog. Left empty, a dialog is only recorded and keeps
    // its initial result, which is the same as rejected.
    std::function<void(QDialog &)> _answer;

    QString keyPath(const QString &name) const { return _keys.filePath(name); }

    // Makes a detached SHA-256 signature with the named private key, or returns an empty array
    // when writing or signing fails. The signed bytes stay behind in the file "data" until the
    // next call overwrites them, and verifierRefusesOtherKeys() reads them there. Two signatures
    // of the same bytes can differ, so a test that compares one must keep the bytes it served.
    QByteArray sign(const QByteArray &bytes, const QString &key)
    {
        const QString data = _keys.filePath(QStringLiteral("data"));
        QFile file(data);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        // Closing writes out what is still buffered; openssl reads the file by its name and would
        // otherwise see only part of it.
        file.close();
        if (!openssl({"dgst", "-sha256", "-sign", keyPath(key), "-out", data + ".sig", data}))
            return {};
        return readFile(data + ".sig");
    }

    // The address is escaped so that an "&" or "<" in it can't break the XML. The two-argument
    // arg() fills both markers in one pass, so a "%1" inside the address would stay as text.
    QByteArray feed(const QString &download, const QString &version = QStringLiteral("9.0.0.1")) const
    {
        return QStringLiteral("<tarnwickclient><version>%1</version><versionstring>Veldora 9.0</versionstring>"
                              "<web>https://example.invalid/download</web><downloadurl>%2</downloadurl></tarnwickclient>")
            .arg(version, download.toHtmlEscaped())
            .toUtf8();
    }

    // An empty name gives the bare folder address ending in a slash, which one of the rows of
    // hostileDownloadAddress() uses.
    QString fileUrl(const QString &name) const { return _f.at(QStringLiteral("/updates/files/") + name).toString(); }

    // A check that finds the installer on the server; the updater ends in a settled state.
    void checkAndWait(NSISUpdater &updater)
    {
        updater.checkForUpdate();
        // Both states are passing ones, and any other ends the wait. On a timeout the macro leaves
        // only this helper, not the test that called it, so each caller goes on to check the state
        // it expects.
        QTRY_VERIFY_WITH_TIMEOUT(updater.downloadState() != TWUpdater::CheckingServer && updater.downloadState() != TWUpdater::Downloading, 20000);
    }

    // Sets up the case in which everything fits: installer, a publisher's signature over the same
    // bytes, and a feed that names the installer. cleanup() clears only scripted replies and
    // logged requests on the server, so a test that needs other files or another feed has to set
    // them itself.
    void serveSignedInstaller()
    {
        _f.server.addUpdateFile(installerName, _installer);
        _f.server.addUpdateFile(installerName + ".sig", sign(_installer, QStringLiteral("publisher.pem")));
        _f.server.setUpdateFeed(feed(fileUrl(installerName)));
    }

private slots:
    void initTestCase()
    {
        // Fusion comes with Qt on every platform, so the saved screenshots and the dialog sizes
        // don't follow the style of the desktop.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Has to come before the first use of ConfigFile: cleanup() empties the settings and
        // removes the files beside them, and that must hit the temporary folder, not a real
        // profile.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Downloads go to the temporary folder: ours alone, so that what is left there is ours.
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        QVERIFY(_f.start());
        // Both pairs are proper P-256 keys, but only the publisher's public half is configured
        // below. A signature by the stranger is therefore well formed and fails for its key alone.
        for (const QString &name : {QStringLiteral("publisher"), QStringLiteral("stranger")}) {
            QVERIFY(openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", keyPath(name + ".pem")}));
            QVERIFY(openssl({"ec", "-in", keyPath(name + ".pem"), "-pubout", "-out", keyPath(name + ".pub")}));
        }
        Theme::setUpdaterPublicKeyForTests(readFile(keyPath(QStringLiteral("publisher.pub"))));
        // 300 * 1024 + 16 = 307216 bytes. That is well over the 102400 bytes after which the
        // "installer cut" row breaks off, and the distinct ending shows whether the last bytes
        // arrived.
        _installer = QByteArray(300 * 1024, 'i') + "end of installer";
        // Stands in for showing a dialog, so no test blocks on a user. The title is recorded
        // first, then _answer may click or reject, and the result this leaves in the dialog is
        // handed back as the user's choice.
        AskHook::setHandler([this](QDialog &dialog) {
            _dialogs.append(dialog.windowTitle());
            if (_answer)
                _answer(dialog);
            return dialog.result();
        });
        // Returning true reports the page as opened, while no browser starts.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // The two handlers hold a pointer to this object, so they are taken back before it is
    // destroyed.
    void cleanupTestCase()
    {
        Theme::setUpdaterPublicKeyForTests(std::nullopt);
        AskHook::setHandler({});
        Utility::setBrowserOpenerForTests({});
    }

    // Runs after every test function and every data row, failed ones included, so a row can count
    // on starting without pending settings, stored installers or scripted faults.
    void cleanup()
    {
        _dialogs.clear();
        _opened.clear();
        _answer = {};
        _f.server.clearScriptedReplies();
        _f.server.clearRequests();
        clientSettings().clear();
        // The folder path and the name are joined without a separator, so configPath() must end in
        // one; the tests build their target paths the same way.
        for (const QString &file : configFiles())
            QFile::remove(ConfigFile().configPath() + file);
    }

    // "signature" is a key name or one of two special words, "truncated" and "other"; empty means
    // the server has none. In "installerStatus" 200 adds no fault, 500 is an error reply, and -1
    // is no HTTP status but the mark for a body that breaks off.
    void download_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<int>("installerStatus");
        QTest::addColumn<bool>("good");
        QTest::newRow("good") << "publisher" << 200 << true;
        QTest::newRow("wrong key") << "stranger" << 200 << false;
        QTest::newRow("no signature") << "" << 200 << false;
        QTest::newRow("truncated") << "truncated" << 200 << false;
        QTest::newRow("another file's") << "other" << 200 << false;
        QTest::newRow("installer 500") << "publisher" << 500 << false;
        QTest::newRow("installer cut") << "publisher" << -1 << false;
    }

    // Only a verified installer lands in the configuration folder, with its signature and the keys.
    void download()
    {
        QFETCH(QString, signature);
        QFETCH(int, installerStatus);
        QFETCH(bool, good);
        _f.server.addUpdateFile(installerName, _installer);
        // The first 20 bytes of a real signature are malformed, while "other" is a sound signature
        // by the right key over different bytes. Any other word is taken as a key name, so
        // "stranger" signs with stranger.pem.
        QByteArray sig;
        if (signature == QLatin1String("truncated"))
            sig = sign(_installer, QStringLiteral("publisher.pem")).left(20);
        else if (signature == QLatin1String("other"))
            sig = sign("another file", QStringLiteral("publisher.pem"));
        else if (!signature.isEmpty())
            sig = sign(_installer, signature + QStringLiteral(".pem"));
        _f.server.addUpdateFile(installerName + QStringLiteral(".sig"), sig);
        if (signature.isEmpty())
            _f.server.addUpdateFile(installerName + QStringLiteral(".sig"), {});
        ScriptedReply fault;
        fault.method = "GET";
        // The fault goes where the row needs it: without a signature the ".sig" request gets the
        // 404 and the installer itself arrives whole; otherwise the installer request is the one
        // that fails.
        fault.path = QStringLiteral("/updates/files/") + (signature.isEmpty() ? installerName + ".sig" : installerName);
        if (signature.isEmpty()) {
            fault.status = 404;
            _f.server.addScriptedReply(fault);
        }
        if (installerStatus == 500) {
            fault.status = 500;
            _f.server.addScriptedReply(fault);
        } else if (installerStatus == -1) {
            // 102400 of 307216 bytes are sent, so the transfer starts well and ends early.
            fault.cutAfterBodyBytes = 100 * 1024;
            _f.server.addScriptedReply(fault);
        }
        _f.server.setUpdateFeed(feed(fileUrl(installerName)));

        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        QList<int> states;
        // Keeps each state as it is announced. Looking at the updater only at the end would not
        // show whether it passed through Downloading.
        connect(&updater, &TWUpdater::downloadStateChanged, this, [&] { states.append(updater.downloadState()); });
        QSignalSpy announced(&updater, &TWUpdater::newUpdateAvailable);
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        checkAndWait(updater);

        auto settings = clientSettings();
        const QString target = ConfigFile().configPath() + installerName;
        // Holds for all rows: a good download has been moved to its target by now, and a failed
        // one must not leave its temporary file behind.
        QVERIFY(leftoverDownloads().isEmpty());
        if (good) {
            // The whole sequence is compared here. Failing rows look at the last state only,
            // because they may give up at different points on the way.
            QCOMPARE(states, (QList<int>{TWUpdater::CheckingServer, TWUpdater::Downloading, TWUpdater::DownloadComplete}));
            QCOMPARE(announced.size(), 1);
            QCOMPARE(readFile(target), _installer);
            // Compared with the bytes that were served, not with a new signature, which could
            // differ for the same installer.
            QCOMPARE(readFile(target + ".sig"), sig);
            QCOMPARE(settings.value("Updater/updateAvailable").toString(), target);
            QCOMPARE(settings.value("Updater/updateTargetVersion").toString(), QStringLiteral("9.0.0.1"));
            QCOMPARE(settings.value("Updater/updateTargetVersionString").toString(), QStringLiteral("Veldora 9.0"));
            QVERIFY(log.contains(QStringLiteral("Downloaded")));
        } else {
            QCOMPARE(states.last(), int(TWUpdater::DownloadFailed));
            QCOMPARE(announced.size(), 0);
            // Neither the installer nor its signature may stay, and the settings below must name
            // no pending update; otherwise the next start would offer a file that never passed.
            QCOMPARE(configFiles(), QStringList());
            QVERIFY(!settings.contains("Updater/updateAvailable"));
            QVERIFY(!settings.contains("Updater/updateTargetVersion"));
            QVERIFY(log.contains(QStringLiteral("The update could not be downloaded:")));
        }
    }

    // The rows may call fileUrl() because QtTest runs initTestCase(), which starts the server,
    // before it asks for any data.
    void hostileDownloadAddress_data()
    {
        QTest::addColumn<QString>("download");
        QTest::newRow("not an address") << "::not a url::";
        QTest::newRow("file scheme") << "file:///tmp/setup.exe";
        QTest::newRow("ends in a slash") << fileUrl(QString());
        // A download stored under this name would replace the client's own settings.
        QTest::newRow("settings file") << fileUrl(QFileInfo(ConfigFile().configFile()).fileName());
        QTest::newRow("with a query") << fileUrl(QStringLiteral("setup.exe?x=1"));
        QTest::newRow("backslash") << "a\\setup.msi";
        QTest::newRow("not an installer") << fileUrl(QStringLiteral("setup.sh"));
        // The ending is acceptable here; what rules the name out is a file that is already there
        // and is not a recorded pending installer. existingInstaller() covers the occupied name
        // that is accepted.
        QTest::newRow("taken name") << fileUrl(QStringLiteral("taken.exe"));
    }

    // A download address we would not store under its name: the user is told where to get the update.
    void hostileDownloadAddress()
    {
        QFETCH(QString, download);
        QVERIFY(clientSettings().isWritable());
        // Brings the settings file onto the disk, so that the "settings file" row names something
        // that exists.
        clientSettings().setValue("General/marker", 1);
        QFile taken(ConfigFile().configPath() + QStringLiteral("taken.exe"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone's file");
        taken.close();
        // Taken after taken.exe was written, so the later comparison shows both that nothing was
        // added and that this file was not removed. Its content is checked apart, since a list of
        // names would not notice an overwrite.
        const QStringList before = configFiles();
        _f.server.setUpdateFeed(feed(download));
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        LogCapture log(QStringLiteral("quillmere.gui.updater"));
        checkAndWait(updater);
        QCOMPARE(updater.downloadState(), int(TWUpdater::NewVersionNoDownload));
        QCOMPARE(_dialogs, QStringList{QStringLiteral("New Version Available")});
        QVERIFY(log.contains(QStringLiteral("Ignoring the download address")));
        QCOMPARE(configFiles(), before);
        QCOMPARE(readFile(ConfigFile().configPath() + QStringLiteral("taken.exe")), QByteArray("someone's file"));
        // No installer or signature was even asked for: the address is turned down before a
        // download begins, not after one was fetched.
        for (const LoggedRequest &request : _f.server.requests())
            QVERIFY(!request.target.startsWith("/updates/files/"));
    }

    // The whole path on Linux: downloaded and verified, then refused at the start, and reported at the next one.
    void refusedStartIsReportedNextTime()
    {
        serveSignedInstaller();
        int quits = 0;
        {
            // The block ends the first updater before the second is built, as a restart would. The
            // second knows only what the settings and the configuration folder carry over.
            NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")), [&] { ++quits; });
            checkAndWait(updater);
            QCOMPARE(updater.downloadState(), int(TWUpdater::DownloadComplete));
            LogCapture log(QStringLiteral("quillmere.gui.updater"));
            updater.slotStartInstaller();
            QCOMPARE(updater.downloadState(), int(TWUpdater::DownloadFailed));
            QVERIFY(log.contains(QStringLiteral("Refusing to start")));
            QCOMPARE(quits, 0);
            // The attempt is on record although nothing was started. This mark is what makes the
            // next start show "Update Failed" instead of the install prompt.
            QVERIFY(clientSettings().value("Updater/autoUpdateAttempted").toBool());
        }

        NSISUpdater next(_f.at(QStringLiteral("/updates/client/")), [&] { ++quits; });
        QString text;
        _answer = [&](QDialog &dialog) {
            // Copied while the handler runs, because the dialog need not outlive handleStartup().
            text = dialog.findChild<QLabel *>(QStringLiteral("text"))->text();
            dialog.adjustSize();
            TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("updater/update-failed"));
            // The button is found by its visible text. With no match nothing is clicked and the
            // dialog counts as rejected, so a changed label shows up only through what is checked
            // afterwards.
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Ask again later"))
                    button->click();
        };
        QVERIFY(!next.handleStartup());
        QCOMPARE(_dialogs, QStringList{QStringLiteral("Update Failed")});
        QVERIFY2(text.contains(QStringLiteral("<b>Veldora 9.0</b> has been downloaded")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("The installed version is 3.17.5.20260122.")));
        // Asked again later: everything stays for the next start.
        QVERIFY(clientSettings().contains("Updater/updateAvailable"));
        QVERIFY(QFileInfo::exists(ConfigFile().configPath() + installerName));

        // "Update manually" opens the feed's page once a check has answered.
        checkAndWait(next);
        _dialogs.clear();
        _answer = [&](QDialog &dialog) {
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Update manually"))
                    button->click();
        };
        QVERIFY(!next.handleStartup());
        // The address is the "web" entry of the feed, not the download address. The updater can
        // know it only from a check it made itself, which is why one runs before this second
        // start-up.
        QCOMPARE(_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/download"))});
        QCOMPARE(quits, 0);
    }

    // What runs is checked again at the start; the program quits only once something started.
    void startChecksAgain_data()
    {
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("quits");
        QTest::newRow("changed after download") << true << true << false;
        QTest::newRow("launcher failed") << false << false << false;
        QTest::newRow("started") << false << true << true;
    }

    void startChecksAgain()
    {
        QFETCH(bool, tamper);
        QFETCH(bool, launched);
        QFETCH(bool, quits);
        serveSignedInstaller();
        int quitCount = 0;
        QList<InstallerCommand> commands;
        // The third argument takes the place of the real installer start: it keeps the command for
        // inspection and returns the row's verdict.
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")), [&] { ++quitCount; }, [&](const InstallerCommand &command) {
            commands.append(command);
            return launched;
        });
        checkAndWait(updater);
        QCOMPARE(updater.downloadState(), int(TWUpdater::DownloadComplete));
        const QString target = ConfigFile().configPath() + installerName;
        // One byte more, after the state has already reached DownloadComplete. The signature check
        // made during the download can't notice this; only a fresh one at the start can.
        if (tamper) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::Append));
            file.write("x");
        }
        updater.slotStartInstaller();
        QCOMPARE(commands.size(), tamper ? 0 : 1);
        if (!tamper)
            QCOMPARE(commands.first().arguments, (QStringList{"/S", "/launch"}));
        QCOMPARE(quitCount, quits ? 1 : 0);
        // A successful start leaves the state at DownloadComplete; a refused file and a failed
        // launcher both end in DownloadFailed.
        QCOMPARE(updater.downloadState(), int(quits ? TWUpdater::DownloadComplete : TWUpdater::DownloadFailed));
    }

    // "file" puts an installer on the disk, "target" is the version it would bring, "skip" names a
    // setting that silences the start-up, and "cleared" says whether the pending update is
    // forgotten and its file removed.
    void startup_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("skip");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<bool>("cleared");
        // The settings still name an installer, but the file is missing. That alone means no
        // dialog, and the entries are left as they are.
        QTest::newRow("nothing pending") << false << false << "9.0.0.1" << "" << QStringList() << false;
        QTest::newRow("pending") << true << false << "9.0.0.1" << "" << QStringList{"New Veldora update ready"} << false;
        QTest::newRow("attempt failed") << true << true << "9.0.0.1" << "" << QStringList{"Update Failed"} << false;
        // The target equals the version that is installed, as the text in
        // refusedStartIsReportedNextTime() shows it. An attempt is on record and its version is
        // running, so it worked and the leftovers go.
        QTest::newRow("attempt succeeded") << true << true << "3.17.5.20260122" << "" << QStringList() << true;
        QTest::newRow("skip update check") << true << false << "9.0.0.1" << "skipUpdateCheck" << QStringList() << false;
        QTest::newRow("no auto check") << true << true << "9.0.0.1" << "autoUpdateCheck" << QStringList() << false;
    }

    void startup()
    {
        QFETCH(bool, file);
        QFETCH(bool, attempted);
        QFETCH(QString, target);
        QFETCH(QString, skip);
        QFETCH(QStringList, dialogs);
        QFETCH(bool, cleared);
        const QString installer = ConfigFile().configPath() + installerName;
        // The signature is a real one, since the file is verified again before the launcher gets
        // it; without it the "pending" row would never produce a command.
        if (file) {
            QFile out(installer);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(_installer);
            out.close();
            QFile sig(installer + ".sig");
            QVERIFY(sig.open(QIODevice::WriteOnly));
            sig.write(sign(_installer, QStringLiteral("publisher.pem")));
        }
        {
            // The block destroys the settings object, so the values are written out before the
            // updater is built.
            auto settings = clientSettings();
            settings.setValue("Updater/updateAvailable", installer);
            settings.setValue("Updater/updateTargetVersion", target);
            settings.setValue("Updater/updateTargetVersionString", "Veldora 9.0");
            if (attempted)
                settings.setValue("Updater/autoUpdateAttempted", true);
            // The two switches work in opposite directions: skipUpdateCheck silences the start-up
            // when true, autoUpdateCheck when false. Both are written only in their own row, so
            // the others run with the defaults.
            if (skip == QLatin1String("skipUpdateCheck"))
                settings.setValue(skip, true);
            if (skip == QLatin1String("autoUpdateCheck"))
                settings.setValue(skip, false);
        }
        QList<InstallerCommand> commands;
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")), [] {}, [&](const InstallerCommand &command) {
            commands.append(command);
            return false;
        });
        // An install prompt gets its pictures taken and no answer, which equals closing it; the
        // failure dialog is rejected outright.
        _answer = [&](QDialog &dialog) {
            dialog.adjustSize();
            if (dialog.windowTitle().startsWith(QLatin1String("New ")))
                TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("updater/install-prompt"));
            else
                dialog.reject();
        };
        QVERIFY(!updater.handleStartup());
        QCOMPARE(_dialogs, dialogs);
        // Closing the install prompt in any way starts the installer.
        QCOMPARE(commands.size(), dialogs == QStringList{"New Veldora update ready"} ? 1 : 0);
        QCOMPARE(!clientSettings().contains("Updater/updateAvailable"), cleared);
        // For "attempt succeeded" this is true && !true, so the file must be gone; for "nothing
        // pending" it was never there; in the other rows it must still be in place.
        QCOMPARE(QFileInfo::exists(installer), file && !cleared);
    }

    // A file already at the target counts only as the pending installer that verifies; else it is fetched afresh.
    void existingInstaller_data()
    {
        QTest::addColumn<bool>("intact");
        QTest::newRow("pending and verified") << true;
        QTest::newRow("pending but changed") << false;
    }

    void existingInstaller()
    {
        QFETCH(bool, intact);
        serveSignedInstaller();
        const QString target = ConfigFile().configPath() + installerName;
        {
            // The first updater leaves the installer, its signature and the pending entry in the
            // settings. The second is a new object and has nothing else to judge the file by.
            NSISUpdater first(_f.at(QStringLiteral("/updates/client/")));
            checkAndWait(first);
            QCOMPARE(first.downloadState(), int(TWUpdater::DownloadComplete));
        }
        if (!intact) {
            QFile file(target);
            // Opening for writing empties the file, so five bytes are left under the recorded
            // name, while the signature beside it and the settings stay as they were.
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("stale");
        }
        // Drops the requests of the first download, so that the count below belongs to the second
        // check alone.
        _f.server.clearRequests();
        NSISUpdater second(_f.at(QStringLiteral("/updates/client/")));
        checkAndWait(second);
        QCOMPARE(second.downloadState(), int(TWUpdater::DownloadComplete));
        int downloads = 0;
        for (const LoggedRequest &request : _f.server.requests())
            downloads += request.target.startsWith("/updates/files/") ? 1 : 0;
        // A fresh fetch asks for two files, the installer and its ".sig". An intact one asks for
        // none: the stored signature is enough to accept it.
        QCOMPARE(downloads, intact ? 0 : 2);
        QCOMPARE(readFile(target), _installer);
    }

    void newVersionDialog()
    {
        // Without a downloadurl there is nothing to fetch, so the check ends in a dialog that
        // leads to the web page. Parsing the XML turns the version string into "9.0 <b>x</b>",
        // markup that the dialog must show as plain text.
        _f.server.setUpdateFeed(QByteArray("<tarnwickclient><version>9.0.0.1</version><versionstring>9.0 &lt;b&gt;x&lt;/b&gt;</versionstring>"
                                           "<web>https://example.invalid/download</web></tarnwickclient>"));
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        QString text;
        // Has to be set before the check, since the dialog comes up while the check is running.
        _answer = [&](QDialog &dialog) {
            text = dialog.findChild<QLabel *>(QStringLiteral("text"))->text();
            dialog.adjustSize();
            TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("updater/new-version"));
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Get update"))
                    button->click();
        };
        checkAndWait(updater);
        QCOMPARE(updater.downloadState(), int(TWUpdater::NewVersionNoDownload));
        // The outer bold tags are the dialog's own; the inner ones were escaped again before they
        // went into the label. Unescaped, the feed could format the text of the dialog.
        QVERIFY2(text.contains(QStringLiteral("<b>9.0 &lt;b&gt;x&lt;/b&gt;</b> is available for download")), qPrintable(text));
        QCOMPARE(_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/download"))});
    }

    // A second check during a download ends the first; only the second writes.
    void secondCheckAbortsDownload()
    {
        serveSignedInstaller();
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/updates/files/") + installerName;
        // Holds the installer back long enough for the test to see Downloading and to start the
        // second check in the middle of it.
        slow.delayMs = 800;
        _f.server.addScriptedReply(slow);
        NSISUpdater updater(_f.at(QStringLiteral("/updates/client/")));
        QSignalSpy announced(&updater, &TWUpdater::newUpdateAvailable);
        updater.checkForUpdate();
        QTRY_COMPARE(updater.downloadState(), int(TWUpdater::Downloading));
        checkAndWait(updater);
        QCOMPARE(updater.downloadState(), int(TWUpdater::DownloadComplete));
        // Longer than the delay of 800 ms. Had the first download survived, its late reply would
        // arrive within this wait and show up as a second announcement or a leftover file.
        QTest::qWait(1000);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(readFile(ConfigFile().configPath() + installerName), _installer);
        QVERIFY(leftoverDownloads().isEmpty());
    }

    void verifierRefusesOtherKeys()
    {
        const QString path = _keys.filePath(QStringLiteral("payload"));
        const QByteArray signature = sign("payload", QStringLiteral("publisher.pem"));
        // sign() left the signed bytes in "data", so this is the file the signature belongs to.
        QVERIFY(InstallerVerifier(readFile(keyPath(QStringLiteral("publisher.pub")))).verify(_keys.filePath(QStringLiteral("data")), signature));
        QString error;
        QVERIFY(!InstallerVerifier(QByteArray()).verify(path, signature, &error));
        // An empty key has a message of its own, which tells a build without a publisher key apart
        // from an installer that fails its check.
        QCOMPARE(error, QStringLiteral("no usable publisher key is configured"));
        QVERIFY(!InstallerVerifier("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n").verify(path, signature));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // commands() passes these same two paths as literals, so a change here has to be made
        // there as well; the expected arguments contain both.
        const QString log = QStringLiteral("C:/cfg/msi.log");
        const QString self = QStringLiteral("C:/Program Files/Veldora/veldora.exe");
        QTest::addColumn<bool>("none");
        QTest::newRow("exe") << "C:/cfg/setup.exe" << "C:/cfg/setup.exe" << QStringList{"/S", "/launch"} << false;
        // The ending is matched without regard to case. An MSI goes through PowerShell with
        // backslashes and single-quoted paths; the pipe to Out-Null makes PowerShell wait for
        // msiexec, so the client starts again only after the installation has ended.
        QTest::newRow("capital MSI") << "C:/cfg/setup.MSI" << "powershell.exe"
                                     << QStringList{"-Command", "&{msiexec /i 'C:\\cfg\\setup.MSI' /L*V 'C:\\cfg\\msi.log'| Out-Null ; &'C:\\Program Files\\Veldora\\veldora.exe'}"}
                                     << false;
        // PowerShell takes the typographic quotes U+2018 to U+201B for single quotes too, so each
        // of them is doubled just like the plain one: O'Brien becomes O''Brien. A quote left
        // single would end the path early and turn the rest into commands.
        QTest::newRow("quotes") << QString::fromUtf8("C:/O'Brien/\u2018a\u2019\u201a\u201b/setup.msi") << "powershell.exe"
                                << QStringList{"-Command", QString::fromUtf8("&{msiexec /i 'C:\\O''Brien\\\u2018\u2018a\u2019\u2019\u201a\u201a\u201b\u201b\\setup.msi' /L*V 'C:\\cfg\\msi.log'| Out-Null ; &'C:\\Program Files\\Veldora\\veldora.exe'}")}
                                << false;
        // In single quotes PowerShell does not expand "$(x)", and "%1" must not be taken for a
        // marker when the other paths are filled into the command.
        QTest::newRow("place markers stay text") << "C:/$(x)/%1/setup.msi" << "powershell.exe"
                                                 << QStringList{"-Command", "&{msiexec /i 'C:\\$(x)\\%1\\setup.msi' /L*V 'C:\\cfg\\msi.log'| Out-Null ; &'C:\\Program Files\\Veldora\\veldora.exe'}"}
                                                 << false;
        QTest::newRow("other ending") << "C:/cfg/setup.zip" << "" << QStringList() << true;
    }

    void commands()
    {
        QFETCH(QString, installer);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, none);
        const auto command = installerCommand(installer, QStringLiteral("C:/cfg/msi.log"), QStringLiteral("C:/Program Files/Veldora/veldora.exe"));
        // An ending that is neither exe nor msi yields no command at all, so the program and
        // arguments of that row are never looked at.
        QCOMPARE(!command, none);
        if (command) {
            QCOMPARE(command->program, program);
            QCOMPARE(command->arguments, arguments);
        }
    }
};

// The tests build widgets, so the main function has to create a full QApplication.
QTEST_MAIN(TestNSISUpdater)
#include "tst_nsisupdater.moc"
