#include "theme.h"

#include "qmlwarnings.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {

// The few user colours the style reads; the tray's user model takes this place in the program.
class StyleUser : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accentColor MEMBER accentColor CONSTANT)
    Q_PROPERTY(QColor headerColor MEMBER headerColor CONSTANT)
    Q_PROPERTY(QColor headerTextColor MEMBER headerTextColor CONSTANT)
public:
    using QObject::QObject;
    QColor accentColor { 0x12, 0x34, 0x56 };
    QColor headerColor { 0x80, 0x20, 0x20 };
    QColor headerTextColor { Qt::yellow };
};

class StyleUserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser MEMBER currentUser NOTIFY currentUserChanged)
public:
    using QObject::QObject;
    QObject *currentUser = nullptr;
signals:
    void currentUserChanged();
};

StyleUserModel *userModel()
{
    static auto *model = new StyleUserModel;
    return model;
}

} // namespace

class TestStyle : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QObject> _probe;

    // A fresh engine reads the application font as it is now.
    QObject *loadStyle()
    {
        _probe.reset();
        _engine.reset();
        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        QQmlComponent component(_engine.get());
        component.setData("import QtQuick\nimport Style\nQtObject { readonly property QtObject style: Style }", QUrl("qrc:/probe.qml"));
        _probe.reset(component.create());
        if (!_probe) {
            qWarning() << component.errors();
            return nullptr;
        }
        return _probe->property("style").value<QObject *>();
    }

    static QVariant call(QObject *style, const char *function, const QVariant &argument)
    {
        QVariant result;
        QMetaObject::invokeMethod(style, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
        return result;
    }

private slots:
    void initTestCase()
    {
        TestHelpers::failOnQmlWarnings();
        // Each test builds its own engine; the singletons outlive them all.
        qmlRegisterSingletonType<Theme>("com.quillmere.desktopclient", 1, 0, "Theme", [](QQmlEngine *, QJSEngine *) -> QObject * {
            QJSEngine::setObjectOwnership(Theme::instance(), QJSEngine::CppOwnership);
            return Theme::instance();
        });
        qmlRegisterSingletonType<StyleUserModel>("com.quillmere.desktopclient", 1, 0, "UserModel", [](QQmlEngine *, QJSEngine *) -> QObject * {
            QJSEngine::setObjectOwnership(userModel(), QJSEngine::CppOwnership);
            return userModel();
        });
    }

    void cleanup()
    {
        QGuiApplication::setFont(QFont());
        QGuiApplication::setPalette(QPalette());
        userModel()->currentUser = nullptr;
    }

    void variableSize_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<qreal>("pointSize");
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("13 px") << 13 << -1.0 << 400 << 452.0;
        QTest::newRow("20 px") << 20 << -1.0 << 50 << 60.0;
        QTest::newRow("100 px: doubled") << 100 << -1.0 << 400 << 800.0;
        QTest::newRow("150 px: at most doubled") << 150 << -1.0 << 400 << 800.0;
        // Set in points, the font still has a size: 9 pt is 12 px at 96 dpi.
        QTest::newRow("9 pt") << -1 << 9.0 << 400 << 448.0;
    }

    void variableSize()
    {
        QFETCH(int, pixelSize);
        QFETCH(qreal, pointSize);
        QFETCH(int, size);
        QFETCH(qreal, expected);
        QFont font;
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        else
            font.setPointSizeF(pointSize);
        QGuiApplication::setFont(font);
        QObject *style = loadStyle();
        QVERIFY(style);
        QCOMPARE(call(style, "variableSize", size).toReal(), expected);
        QCOMPARE(style->property("trayWindowWidth").toReal(), 400 * expected / size);
        QCOMPARE(style->property("subLinePixelSize").toInt(), style->property("pixelSize").toInt() - 2);
    }

    void colorWithoutTransparency()
    {
        QObject *style = loadStyle();
        QVERIFY(style);
        const QColor opaque = call(style, "colorWithoutTransparency", QColor(10, 20, 30, 40)).value<QColor>();
        QCOMPARE(opaque, QColor(10, 20, 30));
    }

    void headerColours_data()
    {
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<bool>("dark");
        QTest::newRow("no user, light") << false << false;
        QTest::newRow("no user, dark") << false << true;
        QTest::newRow("user, light") << true << false;
        QTest::newRow("user, dark") << true << true;
    }

    // The current user's colours when there is one, the theme's otherwise; lighter on a dark palette.
    void headerColours()
    {
        QFETCH(bool, withUser);
        QFETCH(bool, dark);
        StyleUser user;
        userModel()->currentUser = withUser ? &user : nullptr;
        QObject *style = loadStyle();
        QVERIFY(style);
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
        QGuiApplication::setPalette(palette);
        QTRY_COMPARE(style->property("darkMode").toBool(), dark);

        const QColor themeBlue = Theme::instance()->wizardHeaderBackgroundColor();
        const QColor header = withUser ? user.headerColor : themeBlue;
        QCOMPARE(style->property("accentColor").value<QColor>(), withUser ? user.accentColor : themeBlue);
        QCOMPARE(style->property("currentUserHeaderColor").value<QColor>(), header);
        QCOMPARE(style->property("currentUserHeaderTextColor").value<QColor>(),
            withUser ? user.headerTextColor : Theme::instance()->wizardHeaderTitleColor());
        QCOMPARE(style->property("adjustedCurrentUserHeaderColor").value<QColor>(), dark ? header.lighter(200) : header.darker(150));
        QCOMPARE(style->property("stateOnlineImageSource").toUrl(), Theme::instance()->stateOnlineImageSource());
        _probe.reset(); // before the user it binds to goes
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
