// The account page's folder list view: the add-folder row reacts on its button alone, and an open
// tool tip follows its row's progress texts. Real folders of an account on the test server.
#include "settings/folderstatusview.h"
#include "folderstatuspage.h"
#include "progressdispatcher.h"
#include "screenshot.h"
#include "settings/tooltipupdater.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>

using namespace TWC;

namespace {

// A tool-tip request at `at` in the viewport, with the mouse there, as the user's hovering gives it.
void requestToolTip(QTreeView &view, const QPoint &at)
{
    const QPoint global = view.viewport()->mapToGlobal(at);
    QCursor::setPos(global);
    QHelpEvent event(QEvent::ToolTip, at, global);
    QApplication::sendEvent(view.viewport(), &event);
}

void reportProgress(Folder *folder, const QString &listedFolder)
{
    ProgressInfo info;
    info._status = ProgressInfo::Discovery;
    info._folderBeingListedOnServer = listedFolder;
    Q_EMIT folder->progressInfo(info);
}

// The page with the shown tool tip drawn where it floats over it.
QImage withToolTip(QWidget &page)
{
    QImage image = page.grab().toImage();
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *tip : widgets) {
        if (!tip->inherits("QTipLabel") || !tip->isVisible())
            continue;
        QPainter painter(&image);
        painter.drawPixmap(tip->pos() - page.mapToGlobal(QPoint(0, 0)), tip->grab());
    }
    return image;
}

} // namespace

class TestFolderStatusView : public QObject {
    Q_OBJECT

    static void useFolderStatusView(FolderStatusPage &p)
    {
        p.makeView = [] { return new FolderStatusView; };
    }

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void cleanup()
    {
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void addRowOnlyOnItsButton_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("onButton");
        QTest::newRow("left to right, button") << Qt::LeftToRight << true;
        QTest::newRow("left to right, beside") << Qt::LeftToRight << false;
        QTest::newRow("right to left, button") << Qt::RightToLeft << true;
        QTest::newRow("right to left, beside") << Qt::RightToLeft << false;
    }

    // Where the row is no item, there is no tool tip and a click selects nothing; the button is mirrored.
    void addRowOnlyOnItsButton()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, onButton);
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        QVERIFY(folder);
        p.attach();
        useFolderStatusView(p);
        QTreeView &view = p.showView(direction);
        QVERIFY(QTest::qWaitForWindowExposed(&p.page));
        const QModelIndex add = p.model->index(p.model->rowCount() - 1, 0);
        QVERIFY(add.data(FolderStatusModel::AddButtonRole).toBool());

        const QRect row = view.QTreeView::visualRect(add);
        const QRect button = view.visualRect(add);
        QCOMPARE(button, FolderStatusDelegate::addFolderButtonRect(row, direction));
        QVERIFY(row.contains(button) && row.width() > 2 * button.width());
        // The button sits at the row's leading edge.
        if (direction == Qt::LeftToRight)
            QCOMPARE(button.left(), row.left());
        else
            QCOMPARE(button.right(), row.right());
        // The middle of the row's far half: empty space in either direction.
        const QPoint beside = direction == Qt::LeftToRight ? QPoint(row.right() - row.width() / 4, row.center().y())
                                                           : QPoint(row.left() + row.width() / 4, row.center().y());
        const QPoint at = onButton ? button.center() : beside;
        QCOMPARE(view.indexAt(at), onButton ? QModelIndex(add) : QModelIndex());
        // Other rows are items across their whole width.
        const QRect top = view.visualRect(p.top(folder));
        QCOMPARE(view.indexAt(QPoint(top.right() - 2, top.center().y())), p.top(folder));

        requestToolTip(view, at);
        QCOMPARE(QToolTip::isVisible(), onButton);
        if (onButton)
            QCOMPARE(QToolTip::text(), add.data(Qt::ToolTipRole).toString());

        QSignalSpy clicked(&view, &QAbstractItemView::clicked);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(clicked.size(), onButton ? 1 : 0);
        if (onButton) {
            QCOMPARE(view.currentIndex(), QModelIndex(add));
        } else {
            QVERIFY(view.currentIndex() != QModelIndex(add));
            QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());
        }
        if (onButton && direction == Qt::LeftToRight) {
            requestToolTip(view, at);
            QVERIFY(QToolTip::isVisible());
            TestHelpers::saveScreenshot(withToolTip(p.page), QStringLiteral("settings/folderlist-add-row"));
        }
    }

    // The shown tip follows each progress text of its row, and nothing else.
    void liveToolTip()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *first = p.add(QStringLiteral("first"), QStringLiteral("/a"));
        Folder *second = p.add(QStringLiteral("second"), QStringLiteral("/b"));
        QVERIFY(first && second);
        p.attach();
        useFolderStatusView(p);
        QTreeView &view = p.showView();
        QVERIFY(QTest::qWaitForWindowExposed(&p.page));
        new ToolTipUpdater(&view);
        const QModelIndex a = p.top(first);
        const QModelIndex b = p.top(second);
        const QPoint overA = view.visualRect(a).center();

        // Before any tool-tip request on the list, a shown tip is not the list's to update.
        QCursor::setPos(view.viewport()->mapToGlobal(overA));
        QToolTip::showText(view.viewport()->mapToGlobal(overA), QStringLiteral("someone else's"));
        QVERIFY(QToolTip::isVisible());
        reportProgress(first, QStringLiteral("one"));
        QCOMPARE(QToolTip::text(), QStringLiteral("someone else's"));
        QToolTip::hideText();

        requestToolTip(view, overA);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), a.data(Qt::ToolTipRole).toString());
        for (const QString &listed : { QStringLiteral("two"), QStringLiteral("three") }) {
            reportProgress(first, listed);
            QCOMPARE(QToolTip::text(), QStringLiteral("Checking for changes in remote \"%1\"").arg(listed));
        }

        // Another single row's change leaves the tip; so do changes without the tool-tip role.
        reportProgress(second, QStringLiteral("elsewhere"));
        QCOMPARE(QToolTip::text(), QStringLiteral("Checking for changes in remote \"three\""));
        QToolTip::showText(view.viewport()->mapToGlobal(overA), QStringLiteral("stale"));
        Q_EMIT p.model->dataChanged(b, b, { Qt::ToolTipRole });
        Q_EMIT p.model->dataChanged(a, b, {});
        Q_EMIT p.model->dataChanged(a, b, { Qt::DisplayRole });
        QCOMPARE(QToolTip::text(), QStringLiteral("stale"));
        // A range of rows may hold the one under the mouse: its text is read again.
        Q_EMIT p.model->dataChanged(a, b, { Qt::ToolTipRole });
        QCOMPARE(QToolTip::text(), QStringLiteral("Checking for changes in remote \"three\""));

        // A hidden tip is not brought back.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        reportProgress(first, QStringLiteral("five"));
        QVERIFY(!QToolTip::isVisible());
    }
};

QTEST_MAIN(TestFolderStatusView)
#include "tst_folderstatusview.moc"
