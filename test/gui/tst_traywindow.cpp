// The tray window's QML on the real hub registration, Systray and engine, with an account of the test
// server and a real sync folder: hostile server and user text, the keyboard, accessible names.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderman.h"
#include "qmlwarnings.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testkeychain.h"
#include "theme.h"
#include "tray/usermodel.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// A login at hand, so a connection check never waits for the keychain.
class KnownCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    void fetchFromKeychain(const QString & = QString()) override { Q_EMIT fetched(); }
};

const QString rtlText = QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645");

QQuickItem *findItem(QObject *root, const QString &objectName)
{
    return root ? root->findChild<QQuickItem *>(objectName) : nullptr;
}

QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

class TestTrayWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _localDir;
    TestKeychain _keychain;
    std::unique_ptr<ServerFixture<KnownCredentials>> _f;
    std::unique_ptr<FolderMan> _folderMan;
    QQmlApplicationEngine *_engineParent = nullptr;
    AccountStatePtr _state;

    QQuickWindow *window() const { return Systray::instance()->trayWindow(); }

    QQuickItem *item(const QString &objectName) const
    {
        QQuickItem *found = findItem(window(), objectName);
        if (!found)
            qWarning() << "no item" << objectName;
        return found;
    }

    // An account of the test server, connected, with one sync folder; the tray window loaded.
    bool startAccount(const std::function<void(TestServer &)> &serverSetUp = {})
    {
        _f = std::make_unique<ServerFixture<KnownCredentials>>();
        if (!_f->start())
            return false;
        if (serverSetUp)
            serverSetUp(_f->server);
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f->account));
        if (!waitUntil([&] { return _state->isConnected(); }, 20000))
            return false;
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = _localDir.filePath(QStringLiteral("docs")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        if (!QDir().mkpath(definition.localPath) || !_folderMan->addFolder(_state.data(), definition))
            return false;
        return loadWindow();
    }

    bool loadWindow()
    {
        Systray::instance()->setTrayEngine(_engineParent);
        Systray::instance()->create();
        return window() != nullptr;
    }

    bool showWindow()
    {
        Systray::instance()->showWindow();
        return window() && QTest::qWaitForWindowExposed(window());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QAccessible::setActive(true);
        // A normal window: offscreen activation comes and goes, and a frameless one would hide itself.
        Systray::setSystemTrayAvailableForTest(false);
        TestHelpers::failOnQmlWarnings();
        tarnWickGui::registerQmlTypes();
        _engineParent = new QQmlApplicationEngine(this);
    }

    void init()
    {
        _keychain.install();
        _folderMan = std::make_unique<FolderMan>();
    }

    void cleanup()
    {
        if (window())
            Systray::instance()->hideWindow();
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        _state.reset();
        _f.reset();
        QFile::remove(ConfigFile().configFile());
    }

    void hostileText_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        const QStringList places { QStringLiteral("user"), QStringLiteral("status"), QStringLiteral("app") };
        const QList<std::pair<const char *, QString>> texts {
            { "image", QStringLiteral("<img src=\"file:///etc/hostname\"> Alice") },
            { "link", QStringLiteral("<a href=\"https://example.invalid/\">click</a> Alice") },
            { "500 characters", QString(500, QLatin1Char('W')) },
            { "right to left", rtlText },
        };
        for (const QString &where : places) {
            for (const auto &[tag, text] : texts)
                QTest::addRow("%s, %s", qPrintable(where), tag) << where << text;
        }
    }

    // Server and user text shows as it stands, on one line, elided where it is too long.
    void hostileText()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QVERIFY(startAccount([&](TestServer &server) {
            if (where == QLatin1String("status"))
                server.setUserStatus(QStringLiteral("alice"),
                    QJsonObject { { QStringLiteral("status"), QStringLiteral("online") }, { QStringLiteral("message"), text },
                        { QStringLiteral("icon"), QStringLiteral("\U0001F600") } });
            if (where == QLatin1String("app"))
                server.setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("hostile") },
                                             { QStringLiteral("name"), text },
                                             { QStringLiteral("href"), QStringLiteral("/apps/hostile/") },
                                             { QStringLiteral("icon"), QStringLiteral("/apps/hostile/img/app.svg") } } },
                    "\"apps-hostile\"");
        }));
        if (where == QLatin1String("user"))
            _f->account->setDavDisplayName(text);
        QVERIFY(showWindow());

        QStringList labels;
        if (where == QLatin1String("user"))
            labels << QStringLiteral("currentAccountUser") << QStringLiteral("userLineName");
        else if (where == QLatin1String("status"))
            labels << QStringLiteral("currentAccountStatusMessage") << QStringLiteral("userLineStatusMessage");
        else
            labels << QStringLiteral("appName");

        // The menus show their entries.
        const QString menu = where == QLatin1String("app") ? QStringLiteral("appsMenu") : QStringLiteral("accountMenu");
        QObject *popup = window()->findChild<QObject *>(menu);
        QVERIFY(popup);
        QVERIFY(waitUntil([&] { return popup->property("count").toInt() > (where == QLatin1String("app") ? 0 : 3); }));
        QMetaObject::invokeMethod(popup, "open");
        QVERIFY(waitUntil([&] { return popup->property("opened").toBool(); }));
        TestHelpers::saveScreenshot(window()->grabWindow(),
            QStringLiteral("tray/hostile-%1-%2").arg(where, QString::fromLatin1(QTest::currentDataTag()).section(QLatin1String(", "), 1)));

        for (const QString &name : std::as_const(labels)) {
            QQuickItem *label = nullptr;
            QVERIFY2(waitUntil([&] {
                label = item(name);
                return label && label->property("text").toString().contains(text.right(5));
            }),
                qPrintable(name));
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            QVERIFY2(label->property("text").toString().endsWith(text), qPrintable(name));
            QCOMPARE(label->property("lineCount").toInt(), 1);
            if (text.size() >= 500 && label->isVisible())
                QVERIFY2(label->property("truncated").toBool(), qPrintable(name));
            QVERIFY(label->property("contentWidth").toReal() <= label->width() + 1 || !label->isVisible());
        }
    }
};

QTEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
