// The word-wrapped label's kept heights: after each change that moves the text, its answer is the
// one a plain label set up the same way gives.
#include "wrappedlabel.h"

#include <QApplication>
#include <QTest>

#include <functional>

using namespace TWC;

namespace {
using Change = std::function<void(QLabel &)>;

// The link and bold tags make the text format matter: under Qt::PlainText the same string shows
// its markup as characters and wraps differently.
const QString longText = QStringLiteral("Connected to <a href=\"http://127.0.0.1/\">http://127.0.0.1/</a> as <b>alice</b>, "
                                        "with a sentence long enough to wrap onto several lines at the widths asked.");

// Both labels go through this same set-up, so a difference in height can only come from the class
// under test.
void setUp(QLabel &label)
{
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(true);
    label.setText(longText);
}
} // namespace

class TestWrappedLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }

    // Each row is one change, run once on each of the two labels; the first row changes nothing
    // and checks the kept heights themselves.
    void heightFollowsChanges_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("nothing") << Change([](QLabel &) {});
        QTest::newRow("longer text") << Change([](QLabel &l) { l.setText(longText + longText); });
        QTest::newRow("shorter text") << Change([](QLabel &l) { l.setText(QStringLiteral("Short")); });
        QTest::newRow("larger font") << Change([](QLabel &l) {
            QFont font = l.font();
            font.setPointSize(font.pointSize() * 2);
            l.setFont(font);
        });
        QTest::newRow("style sheet padding") << Change([](QLabel &l) { l.setStyleSheet(QStringLiteral("padding: 20px;")); });
        QTest::newRow("margin") << Change([](QLabel &l) { l.setMargin(15); });
        QTest::newRow("indent") << Change([](QLabel &l) { l.setIndent(60); });
        QTest::newRow("contents margins") << Change([](QLabel &l) { l.setContentsMargins(40, 10, 40, 10); });
        QTest::newRow("no word wrap") << Change([](QLabel &l) { l.setWordWrap(false); });
        QTest::newRow("plain text") << Change([](QLabel &l) { l.setTextFormat(Qt::PlainText); });
        QTest::newRow("minimum height") << Change([](QLabel &l) { l.setMinimumHeight(300); });
    }

    void heightFollowsChanges()
    {
        QFETCH(Change, change);
        const QList<int> widths { 120, 200, 350 };
        WrappedLabel label;
        setUp(label);
        // Asking every width before the change fills the kept heights. Without this pass the later
        // answers would all be computed afresh, and a height left over from before the change
        // would go unnoticed.
        for (int width : widths)
            QVERIFY(label.heightForWidth(width) > 0);
        change(label);
        // This label is first asked after the change, so its heights hold nothing from before it.
        QLabel plain;
        setUp(plain);
        change(plain);
        for (int width : widths)
            QCOMPARE(label.heightForWidth(width), plain.heightForWidth(width));
    }
};

// The Q_OBJECT class is declared in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestWrappedLabel)
#include "tst_wrappedlabel.moc"
