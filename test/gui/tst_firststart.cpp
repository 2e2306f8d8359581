// A first start as a new user meets it, on a real X server (Xvfb): the real veldora with an empty
// home and no options. The keys go in through xdotool, the login flow is granted through the test
// server's control, and every step's screen is grabbed from the X server into
// build/screenshots/firststart/. The desktop's opener is a recording xdg-open first in PATH.
#include "childprocess.h"
#include "screenshot.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace TWC;

namespace {

constexpr int windowTimeoutMs = 60000;
// A sync run, and a server change that reaches the client by its poll.
constexpr int syncTimeoutMs = 180000;

const QString user = QStringLiteral("alice");

} // namespace

class TestFirstStart : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    QProcess _program;
    QByteArray _output;
    int _shot = 0;

    QString home() const { return _dir.filePath(QStringLiteral("home")); }
    QString syncFolder() const { return home() + QStringLiteral("/Veldora"); }
    QString openRecord() const { return _dir.filePath(QStringLiteral("opened.txt")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = TWC::ChildProcess::programEnvironment(home(), _dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"), _dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("VELDORA_OPEN_RECORD"), openRecord());
        // No desktop of its own: the opener is xdg-open.
        for (const char *name : { "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "BROWSER", "DEFAULT_BROWSER" })
            env.remove(QString::fromLatin1(name));
        return env;
    }

    QStringList opened() const
    {
        return QString::fromUtf8(TestFiles::readFile(openRecord())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits with the event loop running, so that the server in this process answers meanwhile.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || _program.state() == QProcess::NotRunning)
                return done();
            QTest::qWait(100);
            _output += _program.readAll();
        }
        return true;
    }

    QByteArray xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000))
            qWarning() << "xdotool did not finish" << arguments;
        return tool.readAllStandardOutput().trimmed();
    }

    // The visible window titled exactly `title`; empty when none came up in time.
    QString window(const QString &title)
    {
        QString id;
        const QStringList search { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$') };
        waitFor([&] {
            id = QString::fromLatin1(xdotool(search)).section(QLatin1Char('\n'), 0, 0);
            return !id.isEmpty();
        }, windowTimeoutMs);
        return id;
    }

    // Keyboard focus to the window, as a click into it gives; there is no window manager.
    bool focus(const QString &id)
    {
        xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), id });
        return waitFor([&] { return xdotool({ QStringLiteral("getwindowfocus") }) == id.toLatin1(); }, 10000);
    }

    QSize windowSize(const QString &id)
    {
        const QByteArray shell = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
        const QRegularExpression width(QStringLiteral("WIDTH=(\\d+)")), height(QStringLiteral("HEIGHT=(\\d+)"));
        const QString text = QString::fromLatin1(shell);
        return QSize(width.match(text).captured(1).toInt(), height.match(text).captured(1).toInt());
    }

    void type(const QString &text) { xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text }); }
    void key(const QString &name) { xdotool({ QStringLiteral("key"), name }); }

    // The whole screen of the X server, as build/screenshots/firststart/<n>-<name>.png.
    void shoot(const QString &name)
    {
        QTest::qWait(300); // the last key's repaint
        // A window just mapped may not have drawn yet: the screen is then all one colour.
        QImage screen;
        waitFor([&] {
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return !uniform(screen);
        }, 20000);
        QVERIFY(!TestHelpers::saveScreenshot(screen, QStringLiteral("firststart/%1-%2").arg(++_shot, 2, 10, QLatin1Char('0')).arg(name)).isEmpty());
    }

    static bool uniform(const QImage &image)
    {
        if (image.isNull())
            return true;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 8) {
            for (int x = 0; x < image.width(); x += 8) {
                if (image.pixel(x, y) != first)
                    return false;
            }
        }
        return true;
    }

    bool requested(const QByteArray &method, const QByteArray &targetPart) const
    {
        const QList<LoggedRequest> requests = _server->requests();
        return std::any_of(requests.cbegin(), requests.cend(),
            [&](const LoggedRequest &r) { return r.method == method && r.target.contains(targetPart); });
    }

    QByteArray log() { return _output + _program.readAll(); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(home()));
        const QString runtime = _dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString opener = _dir.filePath(QStringLiteral("bin/xdg-open"));
        QVERIFY(TestFiles::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VELDORA_OPEN_RECORD\"; done\n"));
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        _server = std::make_unique<TestServer>(_dir.filePath(QStringLiteral("server")));
        _server->addUser(user, QStringLiteral("secret-pw"), QStringLiteral("Alice"));
        SearchProvider files;
        files.id = QStringLiteral("files");
        files.name = QStringLiteral("Files");
        files.order = 10;
        files.isPaginated = false;
        files.entries = QJsonArray { QJsonObject { { "title", "Quarterly report.pdf" }, { "subline", "In /Documents" },
            { "resourceUrl", "/index.php/f/42" }, { "icon", "icon-folder" }, { "thumbnailUrl", "" }, { "rounded", false } } };
        _server->setSearchProviders({ files });
        QVERIFY(_server->start());
    }

    void cleanupTestCase()
    {
        if (_program.state() == QProcess::NotRunning)
            return;
        // Ended as a user ends it: a later start asks the running one to quit.
        QProcess quit;
        quit.setProcessEnvironment(environment());
        quit.start(QStringLiteral(VELDORA_PROGRAM), { QStringLiteral("--quit") });
        quit.waitForFinished(30000);
        if (!waitFor([this] { return _program.state() == QProcess::NotRunning; }, 30000)) {
            _program.kill();
            _program.waitForFinished();
        }
    }

    // From the wizard's first page to a synced folder and a search in the tray window.
    void firstStart()
    {
        _program.setProcessEnvironment(environment());
        _program.setProcessChannelMode(QProcess::MergedChannels);
        _program.start(QStringLiteral(VELDORA_PROGRAM), QStringList());
        QVERIFY2(_program.waitForStarted(), qPrintable(_program.errorString()));

        // The address page, the field empty and editable.
        const QString wizard = window(QStringLiteral("Add Veldora account"));
        QVERIFY2(!wizard.isEmpty(), log().constData());
        QVERIFY(focus(wizard));
        shoot(QStringLiteral("address-page"));
        QString address = _server->url().toString();
        if (address.endsWith(QLatin1Char('/')))
            address.chop(1);
        type(address);
        shoot(QStringLiteral("address-typed"));
        key(QStringLiteral("Return"));

        // The login flow opens the browser at the server's login page.
        QVERIFY2(waitFor([&] { return opened().join(QLatin1Char(' ')).contains(QStringLiteral("/index.php/login/v2/flow/")); }, windowTimeoutMs),
            log().constData());
        QVERIFY(opened().constFirst().startsWith(address));
        shoot(QStringLiteral("login-flow"));
        QString appPassword;
        QVERIFY(waitFor([&] { return !(appPassword = _server->grantLoginFlow(user)).isEmpty(); }, windowTimeoutMs));
        _server->clearRequests();

        // The last page: once it has asked the server for the folder's size, a click on Connect, the
        // last button of the wizard's bottom row.
        QVERIFY2(waitFor([&] {
            const QList<LoggedRequest> requests = _server->requests();
            return std::any_of(requests.cbegin(), requests.cend(),
                [](const LoggedRequest &r) { return r.method == "PROPFIND" && r.body.contains("<size "); });
        }, syncTimeoutMs),
            log().constData());
        QVERIFY(focus(wizard));
        shoot(QStringLiteral("advanced-page"));
        const QSize size = windowSize(wizard);
        QVERIFY(size.isValid());
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), wizard, QString::number(size.width() - 45),
            QString::number(size.height() - 24), QStringLiteral("click"), QStringLiteral("1") });

        // The folder made here, and both ways of a change.
        QVERIFY2(waitFor([&] { return QFileInfo(syncFolder()).isDir(); }, windowTimeoutMs), log().constData());
        QVERIFY(TestFiles::writeFile(syncFolder() + QStringLiteral("/made-here.txt"), "from the desktop"));
        QVERIFY2(waitFor([&] { return TestFiles::readFile(_server->localPath(QStringLiteral("alice/made-here.txt"))) == "from the desktop"; },
                     syncTimeoutMs),
            log().constData());
        QVERIFY(TestFiles::writeFile(_server->localPath(QStringLiteral("alice/made-there.txt")), "from the server"));
        QVERIFY2(waitFor([&] { return TestFiles::readFile(syncFolder() + QStringLiteral("/made-there.txt")) == "from the server"; },
                     syncTimeoutMs),
            log().constData());

        // The tray window (no tray on this display: a normal window), and a search in it.
        const QString tray = window(QStringLiteral("Veldora"));
        QVERIFY2(!tray.isEmpty(), log().constData());
        QVERIFY(focus(tray));
        shoot(QStringLiteral("tray-window"));
        _server->clearRequests();
        type(QStringLiteral("report"));
        QVERIFY2(waitFor([&] { return requested("GET", "/search/providers/files/search") && requested("GET", "term=report"); }, windowTimeoutMs),
            log().constData());
        shoot(QStringLiteral("search-typed"));
        // The result row is the one Down reaches and Enter opens: its link goes to the browser.
        const int before = opened().size();
        QVERIFY(waitFor([&] {
            key(QStringLiteral("Down"));
            key(QStringLiteral("Return"));
            return waitFor([&] { return opened().size() > before; }, 2000);
        }, windowTimeoutMs));
        QCOMPARE(opened().constLast(), address + QStringLiteral("/index.php/f/42"));
        shoot(QStringLiteral("search-result"));
    }
};

QTEST_MAIN(TestFirstStart)
#include "tst_firststart.moc"
