// The folder cards of the settings page: sizes, the static hit rectangles in
// both directions, the pressed add button, the drawn boxes and bar by pixels,
// and the screenshots of the page's main states.
#include "folderstatuspage.h"

#include "progressdispatcher.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "syncfileitem.h"

#include <QApplication>
#include <QStandardPaths>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTest>

using namespace TWC;

namespace {

// The card's parts where the delegate draws them, for a row rectangle and font.
struct Card
{
    QRect row;
    int headerMargin;
    int margin;
    int subHeight;
    int iconLeft;
    int iconBottom;
    int nextToIcon;
    int secondTop;

    // Works the delegate's layout out again from font heights alone. With a sub-line height of 16,
    // a header height of 20 and a row at 0,0: headerMargin 10, margin 4, secondTop 34, iconBottom
    // 70, iconHeight 61, nextToIcon 80. A changed layout in the delegate has to be followed here,
    // or the pixel tests sample the wrong places.
    Card(const QRect &r, const QFont &font)
        : row(r)
    {
        const QFontMetrics sub(font);
        const QFontMetrics header(FolderStatusDelegate::headerFont(font));
        subHeight = sub.height();
        headerMargin = header.height() / 2;
        margin = subHeight / 4;
        iconLeft = r.left() + headerMargin;
        const int headerBottom = r.top() + headerMargin + header.height();
        secondTop = headerBottom + margin;
        iconBottom = secondTop + subHeight + margin + subHeight;
        const int iconHeight = iconBottom - (r.top() + headerMargin) + 1;
        nextToIcon = iconLeft + iconHeight - 1 + headerMargin;
    }

    // The n-th message box (0-based) when the boxes before it hold `linesBefore` lines.
    QRect box(int n, int linesBefore, int lines) const
    {
        // Every box above adds its lines plus 3 * margin - 1. With height 16, margin 4 and
        // iconBottom 70, a one-line box 0 covers 74 to 97 and box 1 starts at 101, which leaves
        // three free pixel rows.
        const int top = iconBottom + margin + linesBefore * subHeight + n * (3 * margin - 1);
        return QRect(QPoint(iconLeft, top), QPoint(row.right() - margin, top + lines * subHeight + 2 * margin - 1));
    }

    QRect bar() const
    {
        const QRect more = FolderStatusDelegate::optionsButtonRect(row, Qt::LeftToRight);
        // Worked out for left to right only, so just the tests that show the view that way crop
        // with it.
        return QRect(nextToIcon, secondTop, row.right() - nextToIcon - headerMargin - more.width() - 2 * margin, 7);
    }

    QPoint mirrored(const QPoint &p, Qt::LayoutDirection direction) const
    {
        if (direction == Qt::LeftToRight)
            return p;
        // QRect::right() is the last pixel inside, so left + right - x maps the edges onto each
        // other: in a row from 0 to 499, x 10 becomes 489.
        return QPoint(row.left() + row.right() - p.x(), p.y());
    }
};

// The tests write into the records directly, which announces no change, so the repaint is asked
// for here before the grab.
QImage viewImage(QTreeView &view)
{
    view.viewport()->update();
    QApplication::processEvents();
    return view.viewport()->grab().toImage();
}

// Goes through the engine's own signal, as an error from a run would. The texts are numbered from
// 1 and so differ; with 0 lines nothing is emitted.
void addErrors(Folder *folder, int lines)
{
    for (int i = 0; i < lines; ++i)
        Q_EMIT folder->syncEngine().syncError(QStringLiteral("Error %1 in a sync run").arg(i + 1), ErrorCategory::GenericError);
}

void addConflict(Folder *folder)
{
    // Addressed by alias through the shared dispatcher. However many files are named, the card
    // gets one conflict line.
    ProgressDispatcher::instance()->folderConflicts(folder->alias(), { QStringLiteral("a (conflicted copy).txt") });
}

QStyleOptionViewItem optionFor(QTreeView &view, const QModelIndex &index)
{
    QStyleOptionViewItem option;
    // initFrom() fills in the viewport's whole rectangle and state, so the row's rectangle and the
    // enabled flag have to be set after it.
    option.initFrom(view.viewport());
    option.widget = &view;
    option.font = view.font();
    option.rect = view.visualRect(index);
    option.state |= QStyle::State_Enabled;
    return option;
}

} // namespace

class TestFolderStatusDelegate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Sizes and pixels depend on the style, so one that exists on every platform is fixed.
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    void sizeHints_data()
    {
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<int>("errorLines");
        QTest::addColumn<bool>("info");
        QTest::newRow("no messages") << false << 0 << false;
        QTest::newRow("three errors") << false << 3 << false;
        QTest::newRow("an error and information") << false << 1 << true;
        QTest::newRow("all three lists") << true << 2 << true;
    }

    void sizeHints()
    {
        QFETCH(bool, conflicts);
        QFETCH(int, errorLines);
        QFETCH(bool, info);

        FolderStatusPage p;
        QVERIFY(p.start());
        // Virtual files with a suffix are what gives the row its single information line.
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/F"), info ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(folder);
        if (conflicts)
            addConflict(folder);
        addErrors(folder, errorLines);
        p.attach();
        QTreeView &view = p.showView();
        const QModelIndex top = p.top(folder);

        const QFontMetrics sub(view.font());
        const QFontMetrics header(FolderStatusDelegate::headerFont(view.font()));
        int expected = FolderStatusDelegate::folderHeaderHeight(sub, header);
        // Each list that is not empty adds three margins and its lines; an empty one adds nothing.
        // With height 16, three errors add 12 + 48 = 60. The division comes before the
        // multiplication: height 18 gives 12, not 13.
        for (const int lines : { conflicts ? 1 : 0, errorLines, info ? 1 : 0 }) {
            if (lines > 0)
                expected += (sub.height() / 4) * 3 + lines * sub.height();
        }
        const QSize hint = p.delegate->sizeHint(optionFor(view, top), top);
        // The width stays 0, as only the height comes from the delegate.
        QCOMPARE(hint, QSize(0, expected));
        QCOMPARE(view.visualRect(top).height(), expected);
        if (errorLines == 3)
            QCOMPARE(expected - FolderStatusDelegate::folderHeaderHeight(sub, header), (sub.height() / 4) * 3 + 3 * sub.height());

        // The add-folder row is the button and a header line.
        const QModelIndex add = p.model->index(p.model->rowCount() - 1);
        QStyleOptionButton button;
        // Assigns the QStyleOption base alone, so the state, rectangle and palette come over while
        // the button's own fields stay; the text is set afterwards.
        static_cast<QStyleOption &>(button) = optionFor(view, add);
        button.text = QStringLiteral("Add Folder Sync Connection");
        QSize size = QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button,
            QFontMetrics(QApplication::font("QPushButton")).size(Qt::TextSingleLine, button.text));
        size.rheight() += header.height();
        QCOMPARE(p.delegate->sizeHint(optionFor(view, add), add), size);

        // Sub-folder rows are plain items.
        QVERIFY(p.mkdir(QStringLiteral("F/sub")));
        p.model->reloadSubFolders(top);
        QVERIFY(p.listed(top));
        const QModelIndex subRow = p.model->index(0, 0, top);
        // The qualified call skips the override and reaches the base class, which gives the plain
        // item's size to compare with.
        QCOMPARE(p.delegate->sizeHint(optionFor(view, subRow), subRow),
            p.delegate->QStyledItemDelegate::sizeHint(optionFor(view, subRow), subRow));
    }

    void staticRects_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void staticRects()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // The origin is not 0,0, so a rectangle that forgets to add the row's position fails.
        const QRect within(10, 20, 500, 120);
        const QFont font;
        const int headerHeight
            = FolderStatusDelegate::folderHeaderHeight(QFontMetrics(font), QFontMetrics(FolderStatusDelegate::headerFont(font)));
        QStyle *style = QApplication::style();

        const QRect add = FolderStatusDelegate::addFolderButtonRect(within, direction);
        QStyleOptionButton button;
        button.text = QStringLiteral("Add Folder Sync Connection");
        const QSize buttonSize = style->sizeFromContents(QStyle::CT_PushButton, &button,
            QFontMetrics(QApplication::font("QPushButton")).size(Qt::TextSingleLine, button.text));
        QCOMPARE(add.size(), buttonSize);
        // Centred in the whole row: with a button 24 high that is 20 + 60 - 12 = 68.
        QCOMPARE(add.top(), within.top() + within.height() / 2 - buttonSize.height() / 2);
        if (direction == Qt::LeftToRight)
            QCOMPARE(add.left(), within.left());
        else
            QCOMPARE(add.right(), within.right());

        const QRect more = FolderStatusDelegate::optionsButtonRect(within, direction);
        const int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
        // Centred in the header part only, so message boxes below do not move the button. With
        // spacing 6 and width 30 its left edge is 509 - 36 = 473, and mirrored its right edge is
        // 10 + 36 = 46.
        QCOMPARE(more.top(), within.top() + headerHeight / 2 - more.height() / 2);
        QVERIFY(more.width() >= style->pixelMetric(QStyle::PM_ButtonIconSize));
        // Its left edge is the row's right edge less the spacing and its width; mirrored in right to left.
        if (direction == Qt::LeftToRight)
            QCOMPARE(more.left(), within.right() - spacing - more.width());
        else
            QCOMPARE(more.right(), within.left() + spacing + more.width());

        // Takes no direction: the area spans the full row width from below the header down.
        const QRect errors = FolderStatusDelegate::errorsListRect(within);
        QCOMPARE(errors, within.adjusted(0, headerHeight, 0, 0));
    }

    // The pressed state lives in the delegate between editorEvent() and paint(), so each step
    // sends an event and then compares a fresh drawing with the raised and the sunken one.
    void pressedAddButton()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        p.attach();
        QTreeView &view = p.showView();
        const QModelIndex add = p.model->index(p.model->rowCount() - 1);
        const QModelIndex top = p.top(folder);
        QStyleOptionViewItem option = optionFor(view, add);
        // Hovering is the same in every drawing, so that only the pressed state can change the
        // pixels.
        option.state |= QStyle::State_MouseOver;

        // Paints straight through the delegate with the option the events use, without the view in
        // between.
        const auto drawn = [&] {
            QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            p.delegate->paint(&painter, option, add);
            return image.copy(FolderStatusDelegate::addFolderButtonRect(option.rect, option.direction));
        };
        // The button argument stays the left one; what tells a drag from a plain move is the set
        // of buttons held.
        const auto mouse = [&](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            p.delegate->editorEvent(&event, p.model, option, add);
        };

        const QImage raised = drawn();
        const QPoint onButton = FolderStatusDelegate::addFolderButtonRect(option.rect, option.direction).center();
        mouse(QEvent::MouseButtonPress, onButton, Qt::LeftButton);
        const QImage sunken = drawn();
        QVERIFY(sunken != raised);
        // Moved off the row with the button held: raised again.
        mouse(QEvent::MouseMove, view.visualRect(top).center(), Qt::LeftButton);
        QCOMPARE(drawn(), raised);
        mouse(QEvent::MouseMove, onButton, Qt::LeftButton);
        QCOMPARE(drawn(), sunken);
        mouse(QEvent::MouseButtonRelease, onButton, Qt::NoButton);
        QCOMPARE(drawn(), raised);
        // Moving without a button pressed never sinks it.
        mouse(QEvent::MouseMove, onButton, Qt::NoButton);
        QCOMPARE(drawn(), raised);
    }

    void drawnBoxes_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void drawnBoxes()
    {
        QFETCH(Qt::LayoutDirection, direction);
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/F"), Vfs::WithSuffix);
        addConflict(folder);
        addErrors(folder, 3);
        p.attach();
        QTreeView &view = p.showView(direction);
        const QModelIndex top = p.top(folder);
        const Card card(view.visualRect(top), view.font());
        const QImage image = viewImage(view);

        // linesBefore adds up the lines of the boxes above: 0, then 1, then 1 + 3 = 4. The order
        // is conflicts, errors, information.
        const struct {
            int linesBefore;
            int lines;
            QColor fill;
        } boxes[] = { { 0, 1, QColor(186, 186, 77) }, { 1, 3, QColor(187, 77, 77) }, { 4, 1, QColor(77, 77, 186) } };
        for (int n = 0; n < 3; ++n) {
            const QRect box = card.box(n, boxes[n].linesBefore, boxes[n].lines);
            // A box reaching past its row would be sampled in the row below.
            QVERIFY(box.bottom() <= card.row.bottom());
            // Inside the box, left of the text.
            const QPoint inside = card.mirrored(QPoint(box.left() + 2, box.center().y()), direction);
            QCOMPARE(image.pixelColor(inside), boxes[n].fill);
            // The outline, and nothing past it.
            const QPoint outside = card.mirrored(QPoint(box.left() - 2, box.center().y()), direction);
            QVERIFY(image.pixelColor(outside) != boxes[n].fill);
        }
    }

    void barOnlyWithText()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        p.attach();
        QTreeView &view = p.showView();
        const QModelIndex top = p.top(folder);
        const Card card(view.visualRect(top), view.font());
        // A reference into the model's record: it holds only as long as the rows are not rebuilt.
        auto &texts = p.record(top)->_progressTexts;

        const QImage idle = viewImage(view).copy(card.bar());
        texts._warnings = 2;
        // Warnings alone, without a text, bring no bar.
        QCOMPARE(viewImage(view).copy(card.bar()), idle);
        // The badge a running sync with warnings gets is one of ours.
        QVERIFY(!QIcon(QStringLiteral(":/client/theme/warning")).pixmap(QSize(16, 16)).isNull());
        texts._itemText = QStringLiteral("Downloading report.pdf");
        texts._percent = 60;
        const QImage withBar = viewImage(view).copy(card.bar());
        QVERIFY(withBar != idle);
        texts = {};
        texts._overallText = QStringLiteral("File 1 of 3");
        QVERIFY(viewImage(view).copy(card.bar()) != idle);

        // The drawn bar follows the percentage and the palette, however it is kept.
        texts._percent = 60;
        // The text differs from the one withBar was taken with, but only the bar's rectangle is
        // compared and the percentage is 60 in both.
        QCOMPARE(viewImage(view).copy(card.bar()), withBar);
        texts._percent = 20;
        const QImage fifth = viewImage(view).copy(card.bar());
        QVERIFY(fifth != withBar);
        const QPalette palette = QApplication::palette();
        QPalette other = palette;
        other.setColor(QPalette::Highlight, Qt::darkGreen);
        QApplication::setPalette(other);
        const QImage green = viewImage(view).copy(card.bar());
        // Restored before the checks, because a failing one returns at once and would leave the
        // changed palette to later tests. The last comparison shows that the old colours come
        // back.
        QApplication::setPalette(palette);
        QVERIFY(green != fifth);
        QCOMPARE(viewImage(view).copy(card.bar()), fifth);
    }

    void screenshots()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        for (const char *file : { "Documents/Reports/q1.pdf", "Documents/Letters/a.txt", "Documents/Archive/old.zip",
                 "Photos/2024/img.jpg", "Photos/2025/img.jpg" })
            QVERIFY(p.f.writeFile(QStringLiteral("alice/") + QLatin1String(file), QByteArray(4096, 'x')));
        Folder *documents = p.add(QStringLiteral("Documents"), QStringLiteral("/Documents"));
        Folder *photos = p.add(QStringLiteral("Photos"), QStringLiteral("/Photos"), Vfs::WithSuffix);
        QVERIFY(documents && photos);
        // Synced once by the scheduler, which also runs the follow-ups the first runs ask for.
        for (Folder *folder : { documents, photos })
            p.folderMan.scheduleFolder(folder);
        // Switched on only after both folders are queued. Waiting for an empty queue as well as
        // both results covers the follow-up runs.
        p.folderMan.setSyncEnabled(true);
        QVERIFY(waitUntil([&] { return p.folderMan.scheduleQueue().isEmpty() && !p.folderMan.isAnySyncRunning()
                                    && documents->syncResult().status() == SyncResult::Success
                                    && photos->syncResult().status() == SyncResult::Success; },
            30000));
        // No further run may change the cards between the screenshots.
        p.folderMan.setSyncEnabled(false);
        FolderStatusModel &m = p.attach();
        QTreeView &view = p.showView();
        p.page.resize(640, 480);
        QVERIFY(p.listed(p.top(documents)) && p.listed(p.top(photos)));

        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-idle")).isEmpty());

        auto &texts = p.record(p.top(documents))->_progressTexts;
        texts._itemText = QStringLiteral("Downloading Reports/q1.pdf (1 MB of 4 MB)");
        texts._overallText = QStringLiteral("1 MB of 4 MB, file 1 of 3");
        texts._percent = 30;
        view.viewport()->update();
        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-syncing")).isEmpty());
        texts = {};

        addConflict(photos);
        addErrors(photos, 2);
        // Rebuilds the rows, so indexes and the texts reference from before are not used past this
        // point.
        m.resetFolders();
        // Both folders are listed anew; the rows below Documents are looked up further on.
        QVERIFY(p.listed(p.top(documents)) && p.listed(p.top(photos)));
        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-messages")).isEmpty());

        p.showView(Qt::RightToLeft);
        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-rtl")).isEmpty());
        p.showView(Qt::LeftToRight);

        // The tree: check boxes, a listing still running and one that failed.
        const auto listedBelow = [&](Folder *folder, const char *path) {
            return p.listed(m.indexOfPath(folder, QLatin1String(path)));
        };
        QVERIFY(listedBelow(documents, "Reports") && listedBelow(documents, "Letters") && listedBelow(documents, "Archive"));
        // Status 0 leaves the server's usual answer in place and only delays it. Twelve seconds
        // outlast the ten-second wait below, so the row is still listing when it is captured.
        ScriptedReply slow = scripted("PROPFIND", FolderStatusPage::davRoot + QStringLiteral("/Documents/Reports"), 0);
        slow.delayMs = 12000;
        p.f.server.addScriptedReply(slow);
        p.f.server.addScriptedReply(
            scripted("PROPFIND", FolderStatusPage::davRoot + QStringLiteral("/Documents/Letters"), 500));
        // Far below the defaults, so that the notice row appears quickly.
        m.setNoticeDelayMs(100);
        m.setNoticeThresholdMs(50);
        m.resetFolders();
        QVERIFY(p.listed(p.top(documents)));
        const QModelIndex reports = m.indexOfPath(documents, QStringLiteral("Reports"));
        const QModelIndex letters = m.indexOfPath(documents, QStringLiteral("Letters"));
        QVERIFY(m.setData(m.indexOfPath(documents, QStringLiteral("Archive")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(waitUntil([&] { return p.record(reports)->_fetchingShown && p.record(letters)->_listingFailed; }, 10000));
        // The parent is expanded first; the two rows below it can only show once it is open.
        view.expand(p.top(documents));
        view.expand(reports);
        view.expand(letters);
        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-tree")).isEmpty());

        p.state->setState(AccountState::Disconnected);
        m.resetFolders();
        // Without a connection no folder can be added, so the last row is disabled.
        QVERIFY(!(m.flags(m.index(m.rowCount() - 1)) & Qt::ItemIsEnabled));
        QVERIFY(!TestHelpers::saveScreenshot(p.page, QStringLiteral("accountsettings/folders-disconnected")).isEmpty());
    }
};

QTEST_MAIN(TestFolderStatusDelegate)
#include "tst_folderstatusdelegate.moc"
