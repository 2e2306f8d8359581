/*
 * Tests the Theme singleton: its preset values, setters and change signals, texts, icons, colours
 * and reaction to palette changes. The test slots share one Theme object, and Qt Test runs them in
 * declaration order, so the check of the start values has to come before the slots that call
 * setters. Some slots put back what they changed because later ones depend on it. The same
 * executable also has a second mode, chosen by an environment variable in main, in which it prints
 * the version text without a GUI and exits; the version test starts it that way as a child
 * process.
 */
#include "theme.h"

#include "childprocess.h"
#include "testfiles.h"
#include "utility.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace TWC;

namespace {

// Starts from the application's current palette and changes one role. setColor without a colour
// group sets the role for active, inactive and disabled alike, so the result does not depend on
// which group is read.
QPalette paletteWith(QPalette::ColorRole role, const QColor &color)
{
    QPalette p = QGuiApplication::palette();
    p.setColor(role, color);
    return p;
}

} // namespace

// Reaches the protected icon lookup.
class ThemeProbe : public Theme
{
public:
    // Returns the cache key and not the icon, because copies of one QIcon share a key while icons
    // loaded separately get different ones. Equal keys therefore show that both lookups ended at
    // the same cached icon.
    static qint64 iconKey(const QString &name, bool sysTray)
    {
        // A member pointer named through the subclass applies to the real theme object.
        const auto themeIcon = &ThemeProbe::themeIcon;
        return (Theme::instance()->*themeIcon)(name, sysTray).cacheKey();
    }
};

// Slots ending in _data supply the rows for the test of the same name, which then runs once per
// row.
class TestTheme : public QObject
{
    Q_OBJECT

    Theme *_theme = nullptr;

private slots:
    void initTestCase()
    {
        // Must precede the first Theme::instance() call, so that standard paths looked up from
        // then on lead to Qt's test locations and not to the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        _theme = Theme::instance();
    }

    // Valid only while no setter has run, so keep it as the first test. The override URL, for
    // example, ends up as "[]" once testOverrideServerUrl has been through its rows.
    void testStartState()
    {
        QVERIFY(_theme->forceOverrideServerUrl());
        // The build's preset server: none in the generic build, so the wizard asks for one.
        QCOMPARE(_theme->overrideServerUrl(), QStringLiteral(VELDORA_EDITION_SERVER_URL));
        QVERIFY(!_theme->multipleOverrideServers());
        QVERIFY(_theme->isBranded());
        QCOMPARE(_theme->appName(), QStringLiteral("Veldora"));
        QCOMPARE(_theme->configFileName(), QStringLiteral("veldora.cfg"));
        QCOMPARE(_theme->version(), QStringLiteral("3.17.5 (build 20260122)"));
        QCOMPARE(_theme->newBigFolderSizeLimit(), 500);
        QVERIFY(_theme->wizardUrlHint().startsWith(QStringLiteral("https://")));
        QCOMPARE(_theme->updateCheckUrl().right(8), QStringLiteral("/client/"));
        QVERIFY(_theme->conflictHelpUrl().endsWith(QStringLiteral("/conflicts.html")));
        // Guards the join between base address and page name against a doubled slash.
        QVERIFY(!_theme->conflictHelpUrl().contains(QStringLiteral("//conflicts")));
    }

    // Each row must store a value different from the row before it, since the test expects exactly
    // one change signal per row and the Theme object keeps its value between rows.
    void testOverrideServerUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("multiple");
        QTest::newRow("wrapped in quotes") << "\"https://a.example\"" << "https://a.example" << false;
        QTest::newRow("leading quote only") << "\"https://b.example" << "https://b.example" << false;
        QTest::newRow("trailing quote only") << "https://c.example\"" << "https://c.example" << false;
        // The text ends in a slash, so neither quote is at an end of the string and both survive.
        QTest::newRow("quotes inside stay") << "https://d.example/\"x\"/" << "https://d.example/\"x\"/" << false;
        QTest::newRow("two servers") << "[{\"name\":\"a\",\"url\":\"https://a\"},{\"name\":\"b\",\"url\":\"https://b\"}]"
                                     << "[{\"name\":\"a\",\"url\":\"https://a\"},{\"name\":\"b\",\"url\":\"https://b\"}]" << true;
        // A JSON array alone does not count as several servers: two entries give true, none gives
        // false.
        QTest::newRow("empty array") << "[]" << "[]" << false;
    }

    void testOverrideServerUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(bool, multiple);
        QSignalSpy spy(_theme, &Theme::overrideServerUrlChanged);
        _theme->setOverrideServerUrl(input);
        _theme->setOverrideServerUrl(input);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(_theme->overrideServerUrl(), stored);
        QCOMPARE(_theme->multipleOverrideServers(), multiple);
        QCOMPARE(_theme->property("overrideServerUrl").toString(), stored);
    }

    void testRunTimeFlags()
    {
        QSignalSpy mono(_theme, &Theme::systrayUseMonoIconsChanged);
        _theme->setSystrayUseMonoIcons(false);
        _theme->setSystrayUseMonoIcons(false);
        // This setter signals on every call, even when the value stays the same, unlike the
        // virtual files setter below, which signals only on a real change.
        QCOMPARE(mono.size(), 2);
        QCOMPARE(mono[0][0].toBool(), false);

        QSignalSpy vfs(_theme, &Theme::vfsEnabledChanged);
        _theme->setVfsEnabled(true);
        _theme->setVfsEnabled(true);
        // One signal from two calls also relies on the flag being false beforehand, which is why
        // it is switched back right after.
        QCOMPARE(vfs.size(), 1);
        _theme->setVfsEnabled(false);

        QSignalSpy force(_theme, &Theme::forceOverrideServerUrlChanged);
        // Going through setProperty shows that the property is writable by name; it returns false
        // for a property that has no setter.
        QVERIFY(_theme->setProperty("forceOverrideServerUrl", false));
        QCOMPARE(force.size(), 1);
        QVERIFY(!_theme->forceOverrideServerUrl());
        // Puts back the start value for the slots that follow.
        _theme->setForceOverrideServerUrl(true);
    }

    void testMetaObject()
    {
        const QMetaObject *mo = &Theme::staticMetaObject;
        QStringList properties;
        // Starting at propertyOffset leaves out what QObject itself declares, such as objectName.
        // The positions checked below therefore count from Theme's own first property, and adding,
        // removing or moving a property means updating them.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
            properties.append(QString::fromLatin1(mo->property(i).name()));
        QCOMPARE(properties.first(), QStringLiteral("branded"));
        QCOMPARE(properties.size(), 25);
        QCOMPARE(properties.indexOf(QStringLiteral("overrideServerUrl")), 15);
        QCOMPARE(properties.last(), QStringLiteral("darkMode"));
        QStringList signalNames;
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            if (mo->method(i).methodType() == QMetaMethod::Signal)
                signalNames.append(QString::fromLatin1(mo->method(i).name()));
        }
        // The meta-object lists signals in declaration order, so this comparison fixes their order
        // as well as their names.
        QCOMPARE(signalNames,
                 (QStringList{QStringLiteral("systrayUseMonoIconsChanged"), QStringLiteral("systemPaletteChanged"), QStringLiteral("darkModeChanged"),
                              QStringLiteral("overrideServerUrlChanged"), QStringLiteral("forceOverrideServerUrlChanged"),
                              QStringLiteral("vfsEnabledChanged"), QStringLiteral("startLoginFlowAutomaticallyChanged")}));
        // indexOfMethod needs the normalized signature, without const or reference signs, and
        // gives -1 when the method is not known to the meta-object.
        QVERIFY(mo->indexOfMethod("isDarkColor(QColor)") >= 0);
    }

    void testTexts()
    {
        QCOMPARE(_theme->statusHeaderText(SyncResult::Problem), QStringLiteral("Sync was successful but some files were ignored"));
        QCOMPARE(_theme->statusHeaderText(SyncResult::Paused), QStringLiteral("Sync is paused"));
        // Numbers outside the handled states, above or below, give an empty text and not a
        // fallback sentence.
        QCOMPARE(_theme->statusHeaderText(SyncResult::Status(10)), QString());
        QCOMPARE(_theme->statusHeaderText(SyncResult::Status(-1)), QString());
        const QString firstWord = Utility::platformName().split(QLatin1Char(' ')).first();
        QCOMPARE(_theme->about(), QStringLiteral("Veldora Desktop Client Version 3.17.5 (%1)").arg(firstWord));
        QVERIFY(_theme->aboutInfo().contains(QStringLiteral("Using virtual files plugin: ")));
        QVERIFY(_theme->aboutDetails().contains(QStringLiteral("<p>This release was supplied by Veldora.</p>")));
        // The link address carries the full 40-digit revision while the visible text shows only 6
        // digits.
        QVERIFY(QRegularExpression(QStringLiteral("Built from Git revision <a href=\"[^\"]+[0-9a-f]{40}\">[0-9a-f]{6}</a> on "))
                    .match(_theme->gitSHA1()).hasMatch());
    }

    void testVersionSwitchOutput()
    {
        const QStringList lines = _theme->versionSwitchOutput().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7); // six lines, each ended by a line feed
        QCOMPARE(lines[0], QStringLiteral("Veldora version 3.17.5 (build 20260122)"));
        QVERIFY(QRegularExpression(QStringLiteral("^Git revision [0-9a-f]{40}$")).match(lines[1]).hasMatch());
        // qVersion() is the library loaded at run time and QT_VERSION_STR the one compiled
        // against, so the two can differ.
        QCOMPARE(lines[2], QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        // Holds only when the test is run with Qt's offscreen platform plugin.
        QCOMPARE(lines[3], QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QVERIFY(lines[4].startsWith(QStringLiteral("Using '")));
        QCOMPARE(lines[5], QStringLiteral("Running on %1, %2").arg(Utility::platformName(), QSysInfo::currentCpuArchitecture()));

        // A program without a GUI platform prints no platform-plugin line.
        const auto child = ChildProcess::runSelf({}, {{QStringLiteral("VELDORA_PRINT_VERSION"), QStringLiteral("1")}});
        QVERIFY(child.finished);
        const QStringList childLines = QString::fromUtf8(child.output).split(QLatin1Char('\n'));
        // Five lines plus the empty piece after the last line feed, one less than in the GUI
        // process.
        QCOMPARE(childLines.size(), 6);
        QVERIFY(!childLines.join(QLatin1Char('\n')).contains(QStringLiteral("platform plugin")));
        QCOMPARE(childLines[0], lines[0]);
    }

    // Compares cache keys to show which states share an icon. Unknown numbers such as 42 fall back
    // to the error icon.
    void testStateIcons()
    {
        const auto key = [this](SyncResult::Status s) { return _theme->syncStateIcon(s).cacheKey(); };
        QCOMPARE(key(SyncResult::Undefined), key(SyncResult::Problem));
        QCOMPARE(key(SyncResult::NotYetStarted), key(SyncResult::SyncRunning));
        QCOMPARE(key(SyncResult::SyncPrepare), key(SyncResult::Success));
        QCOMPARE(key(SyncResult::Paused), key(SyncResult::SyncAbortRequested));
        QCOMPARE(key(SyncResult::Status(42)), key(SyncResult::Error));
        QCOMPARE(key(SyncResult::SetupError), key(SyncResult::Error));
        QVERIFY(key(SyncResult::Success) != key(SyncResult::Error));
        QCOMPARE(key(SyncResult::Success), ThemeProbe::iconKey(QStringLiteral("state-ok"), false));
        QCOMPARE(_theme->folderDisabledIcon().cacheKey(), key(SyncResult::Paused));

        // Tray flavours are cached apart.
        _theme->setSystrayUseMonoIcons(true);
        // With mono icons on, the tray lookup takes another flavour than the window lookup, so the
        // keys differ. With them off, both use the coloured flavour and must meet in the same
        // cache entry.
        QVERIFY(ThemeProbe::iconKey(QStringLiteral("state-ok"), true) != ThemeProbe::iconKey(QStringLiteral("state-ok"), false));
        QCOMPARE(_theme->systrayIconFlavor(true), Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black"));
        _theme->setSystrayUseMonoIcons(false);
        QCOMPARE(ThemeProbe::iconKey(QStringLiteral("state-ok"), true), ThemeProbe::iconKey(QStringLiteral("state-ok"), false));
        QCOMPARE(_theme->systrayIconFlavor(false), QStringLiteral("colored"));
    }

    void testImageSources()
    {
        QCOMPARE(_theme->stateOnlineImageSource(), QUrl(QStringLiteral("qrc:/client/theme/colored/state-ok.svg")));
        QCOMPARE(_theme->statusInvisibleImageSource(), QUrl(QStringLiteral("qrc:/client/theme/colored/user-status-invisible.svg")));
        QCOMPARE(_theme->syncStatusError(), QUrl(QStringLiteral("qrc:/client/theme/colored/state-error.svg")));
        QVERIFY(!_theme->customMedia(Theme::tWSetupTop).isValid());
        QCOMPARE(_theme->wizardHeaderBanner().size(), QSize(750, 78));
    }

    // The image stands in for a screen: its pixel ratio is 1 at first and then 2. The @2x name is
    // returned only if the ratio calls for it, the name has a dot to insert it before, and such a
    // file exists.
    void testHidpiFileName()
    {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("logo.png"));
        const QString hidpi = dir.filePath(QStringLiteral("logo@2x.png"));
        QImage screen(4, 4, QImage::Format_ARGB32);
        QCOMPARE(Theme::hidpiFileName(plain, &screen), plain);
        screen.setDevicePixelRatio(2);
        QVERIFY(Theme::isHidpi(&screen));
        QCOMPARE(Theme::hidpiFileName(plain, &screen), plain); // no @2x file yet
        // An empty file is enough, as only its existence matters here.
        QVERIFY(TestFiles::writeFile(hidpi, {}));
        QCOMPARE(Theme::hidpiFileName(plain, &screen), hidpi);
        QCOMPARE(Theme::hidpiFileName(dir.filePath(QStringLiteral("nodot")), &screen), dir.filePath(QStringLiteral("nodot")));
        // A black background selects the white icon folder.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("x.png"), QColor(Qt::black), nullptr), QStringLiteral(":/client/theme/white/x.png"));
    }

    // The rows are all grey, with equal red, green and blue, so darkness is 1 - value / 255. Mid
    // grey gives about 0.498 and is not dark; 42 gives about 0.835 and is dark.
    void testColors_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");
        QTest::newRow("black") << QColor(0, 0, 0) << 1.0 << true;
        QTest::newRow("white") << QColor(255, 255, 255) << 0.0 << false;
        QTest::newRow("mid grey") << QColor(128, 128, 128) << 1.0 - 128.0 / 255.0 << false;
        QTest::newRow("dark base") << QColor(42, 42, 42) << 1.0 - 42.0 / 255.0 << true;
    }

    void testColors()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // Allows for rounding in floating-point arithmetic, which exact equality would not.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 1e-9);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    // The text is edited in place. A link without a style gains one, a single-quoted colour style
    // is replaced, and a double-quoted style is left alone. On a dark background the link colour
    // is a fixed light blue, on a light one the palette's own.
    void testLinkColors()
    {
        QString text = QStringLiteral("<a href=\"x\">x</a> and <a style='color:#123abc;' href=\"y\">y</a> and <a style=\"color:red\" href=\"z\">z</a>");
        Theme::replaceLinkColorString(text, QColor(0xAA, 0xBB, 0xCC));
        QCOMPARE(text, QStringLiteral("<a style='color:#aabbcc;' href=\"x\">x</a> and <a style='color:#aabbcc;' href=\"y\">y</a> and <a style=\"color:red\" href=\"z\">z</a>"));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(0, 0, 0)), QColor(0x61, 0x93, 0xDC));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(255, 255, 255)), QGuiApplication::palette().color(QPalette::Link));
    }

    void testDarkModeFollowsThePalette()
    {
        // The palette belongs to the whole application, so it is saved here and put back at the
        // end; paletteWith in the next test builds on it.
        const QPalette original = QGuiApplication::palette();
        QSignalSpy changed(_theme, &Theme::darkModeChanged);
        QGuiApplication::setPalette(paletteWith(QPalette::Window, QColor(30, 30, 30)));
        QVERIFY(_theme->darkMode());
        // A lower bound, because one palette change may signal more than once.
        QVERIFY(changed.size() >= 1);
        QGuiApplication::setPalette(paletteWith(QPalette::Window, QColor(240, 240, 240)));
        QVERIFY(!_theme->darkMode());
        QVERIFY(changed.size() >= 2);

        const QVariantMap map = _theme->systemPalette();
        QCOMPARE(map.size(), 20);
        QCOMPARE(map.value(QStringLiteral("window")).value<QColor>(), QColor(240, 240, 240));
        QVERIFY(!map.contains(QStringLiteral("accent")));
        QGuiApplication::setPalette(original);
    }

    void testColorAwareIcon()
    {
        QTemporaryDir dir;
        const QString svg = dir.filePath(QStringLiteral("square.svg"));
        QVERIFY(TestFiles::writeFile(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\" fill=\"#000000\"/></svg>"));

        // Samples the middle of the 64 x 64 square, away from edges that smoothing could blend.
        const auto centre = [](const QIcon &icon, QIcon::State state) {
            return icon.pixmap(QSize(64, 64), QIcon::Normal, state).toImage().pixelColor(32, 32);
        };
        const QIcon onLight = Theme::createColorAwareIcon(svg, paletteWith(QPalette::Base, Qt::white));
        QCOMPARE(centre(onLight, QIcon::Off), QColor(Qt::black));
        // The black square comes out white on a dark base. The palette is passed as an argument,
        // so the application's own stays untouched.
        const QIcon onDark = Theme::createColorAwareIcon(svg, paletteWith(QPalette::Base, QColor(20, 20, 20)));
        QCOMPARE(centre(onDark, QIcon::Off), QColor(Qt::white));
    }
};

int main(int argc, char *argv[])
{
    // Only the presence of the variable counts, not its value. QCoreApplication loads no platform
    // plugin, which is what makes the plugin line disappear from the output.
    if (qEnvironmentVariableIsSet("VELDORA_PRINT_VERSION")) {
        QCoreApplication app(argc, argv);
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while fputs reads it.
        std::fputs(Theme::instance()->versionSwitchOutput().toUtf8().constData(), stdout);
        return 0;
    }
    // Palettes, pixmaps and icons need a GUI application object, so it is created before the tests
    // and outlives them.
    QGuiApplication app(argc, argv);
    TestTheme test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme.moc"
