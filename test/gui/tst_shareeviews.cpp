// The sharee search field on the real model and the test server: the popup follows its rows, the keys,
// the disabled results row, a selection; screenshots of the open popup, light and dark. Any QML warning fails.
#include "filedetails/sharee.h"
#include "folderfixture.h"
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "tarnwickgui.h"
#include "tray/svgimageprovider.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// One directory entry in the server's JSON form. The type is 0 for a user and 1 for a group, and
// the lookup flag marks an entry that only the global search finds.
QJsonObject sharee(const QString &label, const QString &shareWith, int type, bool lookup = false)
{
    return {{"label", label}, {"shareWith", shareWith}, {"shareType", type}, {"lookup", lookup}};
}

} // namespace

class TestShareeViews : public QObject {
    Q_OBJECT

    FolderFixture _f;
    tarnWickGui *_hub = nullptr;
    std::unique_ptr<QQmlEngine> _engine;
    // Declared after the engine, so it is also destroyed first: the window's QML objects must not
    // outlive the engine that made them.
    std::unique_ptr<QQuickWindow> _host;

    // Searches the visual tree below the window. The popup is found through QObject children
    // instead, and its list and rows are reached from there, so these helpers need a host loaded
    // by loadHost.
    QQuickItem *item(const QString &name) const { return TestHelpers::findVisualItem(_host->contentItem(), name); }
    QQuickItem *field() const { return item(QStringLiteral("shareeSearchField")); }
    QObject *popup() const { return field()->findChild<QObject *>(QStringLiteral("shareesPopup")); }
    bool popupOpen() const { return popup()->property("visible").toBool(); }
    QQuickItem *list() const { return popup()->findChild<QQuickItem *>(QStringLiteral("shareeListView")); }
    // A ListView creates its delegates in its own time, so this can be null just after the rows
    // arrive. Tests wait with QTRY_VERIFY(row(n)) before they use a row.
    QQuickItem *row(int index) const
    {
        return TestHelpers::findVisualItem(list(), QStringLiteral("shareeDelegate%1").arg(index));
    }

    // Gives each test a fresh window on the shared engine. The account state is passed as an
    // initial property, so bindings see it already while the component is being created.
    void loadHost()
    {
        _host.reset();
        QQmlComponent component(_engine.get(), QUrl::fromLocalFile(QFINDTESTDATA("data/ShareeSearchHost.qml")));
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(_f.state.data())}});
        QVERIFY2(object, qPrintable(component.errorString()));
        _host.reset(qobject_cast<QQuickWindow *>(object));
        QVERIFY(_host);
        _host->show();
        QVERIFY(QTest::qWaitForWindowExposed(_host.get()));
    }

    // Sends one key click per character, as a user would, so the field sees every intermediate
    // text. Only Latin-1 characters survive the conversion.
    void type(const QString &text)
    {
        field()->forceActiveFocus(Qt::MouseFocusReason);
        for (const QChar c : text)
            QTest::keyClick(_host.get(), c.toLatin1());
    }

    int rowCount() const { return list()->property("count").toInt(); }

private Q_SLOTS:
    // The order matters: test mode has to redirect the standard paths before anything reads them,
    // and the Controls style has to be chosen before QML loads the first control.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _hub = new tarnWickGui(nullptr);
        TestHelpers::failOnQmlWarnings();
        QVERIFY(_f.start());
        _f.server.server.setShareeDirectory(QJsonArray{sharee("Team", "team", 1), sharee("team", "team", 0),
            sharee("Teams <b>bold</b>", "teams", 0), sharee("Globe", "globe@lookup", 0, true)});
        // Long enough to see the busy indicator.
        _f.server.server.setShareeDelay(QStringLiteral("tea"), 800);
        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        // The engine takes ownership of the provider, so nothing here deletes it.
        _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    }

    // Runs after each test and each data row. The palette belongs to the whole application, so a
    // dark row would otherwise colour the tests after it.
    void cleanup()
    {
        _host.reset();
        QGuiApplication::setPalette(QPalette());
    }

    void cleanupTestCase()
    {
        _engine.reset();
        delete _hub;
    }

    // The field as a view places it before it has an account: no rows, no warning.
    void testDefaults()
    {
        QQmlComponent component(_engine.get());
        component.setData("import QtQuick\nimport \"qrc:/qml/src/gui/filedetails\"\nShareeSearchField { text: \"abc\" }\n",
            QUrl(QStringLiteral("qrc:/defaults.qml")));
        std::unique_ptr<QObject> field(component.create());
        QVERIFY2(field, qPrintable(component.errorString()));
        // Gives a delayed search time to start: the text is set but there is no account, and the
        // model must still be empty afterwards.
        QTest::qWait(700);
        auto *model = field->property("shareeModel").value<QAbstractItemModel *>();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 0);
    }

    // The popup opens with the rows and closes without them; the texts stay plain.
    void testPopupFollowsRows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void testPopupFollowsRows()
    {
        QFETCH(bool, dark);
        // Set before the host is created, so the window is built with the dark colours from the
        // start.
        if (dark)
            QGuiApplication::setPalette(TestHelpers::darkWidgetPalette());
        loadHost();
        QVERIFY(!popupOpen());
        QCOMPARE(field()->property("placeholderText").toString(), QStringLiteral("Search for users or groups…"));
        type(QStringLiteral("tea"));
        // The delay of 800 ms set for "tea" in initTestCase keeps the fetch running long enough
        // for this and the indicator check to catch it.
        QTRY_VERIFY(field()->property("isShareeFetchOngoing").toBool());
        QVERIFY(item(QStringLiteral("shareeBusyIndicator"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(), 5000);
        // Three entries contain "tea" (the group Team and the users team and Teams); the fourth
        // row is the one that searches globally. Globe is not among them.
        QCOMPARE(rowCount(), 4);
        QTRY_VERIFY(row(3));
        QVERIFY(!item(QStringLiteral("shareeBusyIndicator"))->isVisible());
        QVERIFY(item(QStringLiteral("shareeClearButton"))->isVisible());
        // The label holds markup on purpose: the tags must come through as text, unchanged.
        QCOMPARE(row(1)->property("text").toString(), QStringLiteral("Teams <b>bold</b>"));
        QTest::qWait(250);
        QVERIFY(!TestHelpers::saveScreenshot(_host->grabWindow(),
            QStringLiteral("filedetails/sharee-popup-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());

        // Emptying the field drops the rows, and the popup closes because of that; nothing here
        // closes it directly.
        QMetaObject::invokeMethod(field(), "clear");
        QTRY_VERIFY(!popupOpen());
        QCOMPARE(rowCount(), 0);
    }

    // Down and Up move the current row; Return selects it, emits the sharee and clears the field; Escape closes.
    void testKeys()
    {
        loadHost();
        type(QStringLiteral("team"));
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(), 5000);
        // An opened popup has no current row, so the two Down keys go from -1 to 0 to 1, and Up
        // goes back to 0.
        QCOMPARE(list()->property("currentIndex").toInt(), -1);
        QTest::keyClick(_host.get(), Qt::Key_Down);
        QTest::keyClick(_host.get(), Qt::Key_Down);
        QCOMPARE(list()->property("currentIndex").toInt(), 1);
        QTest::keyClick(_host.get(), Qt::Key_Up);
        QCOMPARE(list()->property("currentIndex").toInt(), 0);
        // Hovering a row makes it the current one.
        QTRY_VERIFY(row(1));
        // The point lies 20 pixels into the row at half its height, mapped to window coordinates
        // because the mouse event goes to the window.
        QTest::mouseMove(_host.get(), row(1)->mapToScene(QPointF(20, row(1)->height() / 2)).toPoint());
        QTRY_COMPARE(list()->property("currentIndex").toInt(), 1);
        QTest::keyClick(_host.get(), Qt::Key_Escape);
        QVERIFY(!popupOpen());
        QCOMPARE(list()->property("currentIndex").toInt(), -1);
        // After Escape the first Down only reopens the popup. The three that follow move the
        // current row from -1 to 0, 1 and 2.
        QTest::keyClick(_host.get(), Qt::Key_Down);
        QVERIFY(popupOpen());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(_host.get(), Qt::Key_Down);
        QCOMPARE(list()->property("currentIndex").toInt(), 2);
        QTest::keyClick(_host.get(), Qt::Key_Return);
        const QVariantList selected = _host->property("selected").toList();
        QCOMPARE(selected.size(), 1);
        const auto chosen = selected.first().value<ShareePtr>();
        QVERIFY(chosen);
        QCOMPARE(chosen->shareWith(), QStringLiteral("team"));
        // A user and a group both have "team" as shareWith, so only the type proves that row 2,
        // the group, was chosen.
        QCOMPARE(chosen->type(), Sharee::Group);
        QCOMPARE(field()->property("text").toString(), QString());
        QVERIFY(!popupOpen());
    }

    // The search-globally row asks the lookup; the results row that follows ignores clicks.
    void testGlobalRows()
    {
        loadHost();
        type(QStringLiteral("glob"));
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(), 5000);
        // Globe is a lookup entry, so the local search finds nothing and the single row is the one
        // that searches globally.
        QCOMPARE(rowCount(), 1);
        QTRY_VERIFY(row(0));
        QTest::mouseClick(_host.get(), Qt::LeftButton, {}, row(0)->mapToScene(QPointF(20, row(0)->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(), 2, 5000);
        QTRY_VERIFY(row(1));
        QCOMPARE(row(1)->property("text").toString(), QStringLiteral("Global search results"));
        QVERIFY(!row(1)->isEnabled());
        QTest::mouseClick(_host.get(), Qt::LeftButton, {}, row(1)->mapToScene(QPointF(20, row(1)->height() / 2)).toPoint());
        // Leaves time for a wrong reaction to the click to show before the unchanged state is
        // checked.
        QTest::qWait(100);
        QCOMPARE(rowCount(), 2);
        QVERIFY(_host->property("selected").toList().isEmpty());
        QCOMPARE(field()->property("text").toString(), QStringLiteral("glob"));
        // Row 0 can be chosen now: the same click position that started the lookup before, leaving
        // the text alone, now selects a sharee and clears the field.
        QTest::mouseClick(_host.get(), Qt::LeftButton, {}, row(0)->mapToScene(QPointF(20, row(0)->height() / 2)).toPoint());
        QCOMPARE(_host->property("selected").toList().size(), 1);
        QCOMPARE(field()->property("text").toString(), QString());
    }
};

// Supplies main() with an application object and runs the private slots in the order they are
// declared. The moc include after it is needed because the Q_OBJECT class lives in this source
// file.
QTEST_MAIN(TestShareeViews)
#include "tst_shareeviews.moc"
