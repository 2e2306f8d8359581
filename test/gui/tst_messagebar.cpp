// The message bar builds its text, icon and buttons when first shown: whichever way it is shown,
// and whatever was changed before, it then shows what it was told, in order.
#include "settings/messagebar.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TWC;

namespace {
// The three orders of showing and changing. Qt shows a child together with its window unless the
// child was hidden explicitly, so the first case needs a show() of its own and the second does
// not.
enum class Shown { Explicitly, WithItsWindow, BeforeChanges };

// Collects the buttons from the layouts nested in the row that holds the text label, in layout
// order. Tool buttons placed directly in the row are not collected.
QStringList buttonTexts(const MessageBar &bar)
{
    QStringList texts;
    const auto *row = bar.findChild<QLabel *>(QStringLiteral("messageBarText"))->parentWidget()->layout();
    for (int i = 0; i < row->count(); ++i) {
        QLayout *inner = row->itemAt(i)->layout();
        // `inner` is null for items that are widgets or spacers, and the loop then ends before its
        // first round.
        for (int j = 0; inner && j < inner->count(); ++j) {
            if (auto *button = qobject_cast<QToolButton *>(inner->itemAt(j)->widget()))
                texts << button->text();
        }
    }
    return texts;
}
} // namespace

class TestMessageBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }

    void showsWhatItWasTold_data()
    {
        QTest::addColumn<Shown>("shown");
        QTest::newRow("hidden, then shown") << Shown::Explicitly;
        QTest::newRow("shown with its window") << Shown::WithItsWindow;
        QTest::newRow("shown before the changes") << Shown::BeforeChanges;
    }

    void showsWhatItWasTold()
    {
        QFETCH(Shown, shown);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new MessageBar(&window);
        layout->addWidget(bar);
        // After an explicit hide(), window.show() leaves the bar hidden until bar->show() is
        // called below.
        if (shown == Shown::Explicitly)
            bar->hide();
        if (shown == Shown::BeforeChanges)
            window.show();

        QAction first(QStringLiteral("First"));
        QAction second(QStringLiteral("Second"));
        QAction third(QStringLiteral("Third"));
        bar->setText(QStringLiteral("Old <b>text</b>"));
        // Set twice before the bar has built its label in two of the cases: the last text has to
        // win.
        bar->setText(QStringLiteral("New <b>text</b>"));
        bar->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
        bar->addAction(&first);
        bar->addAction(&second);
        bar->addAction(&third);
        bar->removeAction(&second);
        {
            // Destroyed at the end of this block. Qt takes a destroyed action off its widgets, so
            // the bar must not keep a button or a pointer for it.
            QAction gone(QStringLiteral("Gone"));
            bar->addAction(&gone);
        }
        QCOMPARE(bar->text(), QStringLiteral("New <b>text</b>"));
        QCOMPARE(bar->actions(), (QList<QAction *> { &first, &third }));

        if (shown == Shown::Explicitly)
            window.show();
        if (shown == Shown::WithItsWindow)
            window.show();
        if (shown == Shown::Explicitly)
            bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(bar->isVisible());

        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("messageBarText"))->text(), QStringLiteral("New <b>text</b>"));
        auto *icon = bar->findChild<QLabel *>(QStringLiteral("messageBarIcon"));
        QVERIFY(icon->isVisible());
        QVERIFY(!icon->pixmap().isNull());
        // The removed and the destroyed action have left no button, and the other two keep the
        // order in which they were added.
        QCOMPARE(buttonTexts(*bar), (QStringList { QStringLiteral("First"), QStringLiteral("Third") }));
        QVERIFY(bar->findChild<QLabel *>(QStringLiteral("messageBarText"))->height() > 0);
        auto *close = bar->findChild<QToolButton *>(QStringLiteral("messageBarClose"));
        QVERIFY(close->isVisible());
        QVERIFY(!close->icon().isNull());

        // Once shown, changes reach it at once, hidden or not.
        bar->hide();
        bar->setText(QStringLiteral("Later"));
        // Removed earlier and now added again, so it goes to the end: taking "First" away then
        // leaves "Third", "Second".
        bar->addAction(&second);
        bar->removeAction(&first);
        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("messageBarText"))->text(), QStringLiteral("Later"));
        QCOMPARE(buttonTexts(*bar), (QStringList { QStringLiteral("Third"), QStringLiteral("Second") }));
    }
};

QTEST_MAIN(TestMessageBar)
#include "tst_messagebar.moc"
