// The wizard's small parts: the proxy record and dialog, the busy spinner and the look helpers.

#include "guiutility.h"
#include "screenshot.h"
#include "theme.h"
#include "wizard/qprogressindicator.h"
#include "wizard/wizardcommon.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using namespace TWC;
using ProxyRecord = WizardProxySettingsDialog::WizardProxySettings;

Q_DECLARE_METATYPE(std::function<void(ProxyRecord &)>)

namespace {

template <typename T>
T *child(QWidget &parent, const char *name)
{
    auto *found = parent.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

struct ProxyDialogView
{
    WizardProxySettingsDialog &dialog;
    QRadioButton *noProxy = child<QRadioButton>(dialog, "noProxyRadioButton");
    QRadioButton *system = child<QRadioButton>(dialog, "systemProxyRadioButton");
    QRadioButton *manual = child<QRadioButton>(dialog, "manualProxyRadioButton");
    QWidget *manualSettings = child<QWidget>(dialog, "manualSettings");
    QComboBox *type = child<QComboBox>(dialog, "typeComboBox");
    QLineEdit *host = child<QLineEdit>(dialog, "hostLineEdit");
    QSpinBox *port = child<QSpinBox>(dialog, "portSpinBox");
    QCheckBox *auth = child<QCheckBox>(dialog, "authRequiredcheckBox");
    QLineEdit *user = child<QLineEdit>(dialog, "userLineEdit");
    QLineEdit *password = child<QLineEdit>(dialog, "passwordLineEdit");
    QLabel *localhostNote = child<QLabel>(dialog, "labelLocalhost");
    QPushButton *ok = child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);

    // The record the dialog would hand back on OK.
    ProxyRecord accept()
    {
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        ok->click();
        if (accepted.size() != 1)
            qFatal("OK sent %d records", int(accepted.size()));
        return accepted.first().first().value<ProxyRecord>();
    }
};

bool redBorder(const QLineEdit *edit)
{
    return edit->styleSheet() == QLatin1String("border: 1px solid red");
}

// The spinner as its geometry defines it: bar length, width and corner radius given,
// twelve bars from the leading angle backwards.
QImage referenceSpinner(QSize size, int angle, int barLength, int barWidth, int corner, int outer, int left, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QColor bar = color;
        bar.setAlphaF(1.0f - float(i) / 12.0f);
        p.setPen(Qt::NoPen);
        p.setBrush(bar);
        p.save();
        p.translate(QPoint((size.width() - 1) / 2, (size.height() - 1) / 2));
        p.rotate(angle - 30 * i);
        p.drawRoundedRect(left, -outer, barWidth, barLength, corner, corner);
        p.restore();
    }
    return image;
}

QImage painted(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

void tick(QProgressIndicator &indicator)
{
    QTimerEvent event(0);
    QCoreApplication::sendEvent(&indicator, &event);
}

// Counts the timer events a widget gets, and from how many timers.
struct TimerCounter : QObject
{
    int count = 0;
    QSet<int> timers;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            ++count;
            timers.insert(static_cast<QTimerEvent *>(event)->timerId());
        }
        return false;
    }
};

bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

class TestWizardLook : public QObject {
    Q_OBJECT

private slots:
    void testProxyRecordEquality_data()
    {
        QTest::addColumn<std::function<void(ProxyRecord &)>>("change");
        QTest::newRow("user") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.user = QStringLiteral("u"); });
        QTest::newRow("password") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.password = QStringLiteral("p"); });
        QTest::newRow("host") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.host = QStringLiteral("h"); });
        QTest::newRow("port") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.port = 3128; });
        QTest::newRow("authNotRequired") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.authNotRequired = 0; });
        QTest::newRow("proxyType") << std::function<void(ProxyRecord &)>([](ProxyRecord &r) { r.proxyType = QNetworkProxy::HttpProxy; });
    }

    // A new record connects directly, needs no login and has a defined port, so comparing it is sound.
    void testProxyRecordEquality()
    {
        QFETCH(std::function<void(ProxyRecord &)>, change);
        const ProxyRecord fresh;
        QCOMPARE(fresh.proxyType, QNetworkProxy::NoProxy);
        QCOMPARE(fresh.authNotRequired, 1);
        QCOMPARE(fresh.port, quint16(0));
        QVERIFY(fresh.user.isEmpty() && fresh.password.isEmpty() && fresh.host.isEmpty());

        ProxyRecord copy = fresh;
        QVERIFY(copy == fresh);
        change(copy);
        QVERIFY(copy != fresh);
        QVERIFY(!(copy == fresh));
    }

    void testProxyDialogForNewAccount()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), ProxyRecord());
        ProxyDialogView view { dialog };
        dialog.show();
        QVERIFY(view.noProxy->isChecked());
        QVERIFY(view.ok->isEnabled());
        QVERIFY(!view.manualSettings->isVisible());
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
        QCOMPARE(view.type->count(), 2);
        QCOMPARE(view.type->itemData(0).toInt(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(view.type->itemData(1).toInt(), int(QNetworkProxy::Socks5Proxy));
        TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-proxy-empty"));

        const ProxyRecord record = view.accept();
        QCOMPARE(record.proxyType, QNetworkProxy::NoProxy);
        QCOMPARE(record.port, quint16(8080));
    }

    void testProxyDialogManualEntry()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), ProxyRecord());
        ProxyDialogView view { dialog };
        dialog.show();

        view.manual->click();
        QVERIFY(view.manualSettings->isVisible());
        QVERIFY(redBorder(view.host));
        QVERIFY(!view.ok->isEnabled());
        TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-proxy-error"));

        view.host->setText(QStringLiteral("proxy.example.org"));
        QVERIFY(!redBorder(view.host));
        QVERIFY(view.ok->isEnabled());

        // Checking the login box with nothing typed blocks OK until both fields are filled.
        view.auth->setChecked(true);
        QVERIFY(redBorder(view.user));
        QVERIFY(redBorder(view.password));
        QVERIFY(!view.ok->isEnabled());
        view.user->setText(QStringLiteral("bob"));
        QVERIFY(!redBorder(view.user));
        QVERIFY(redBorder(view.password));
        QVERIFY(!view.ok->isEnabled());
        view.password->setText(QStringLiteral("hunter2"));
        QVERIFY(view.ok->isEnabled());
        TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-proxy-filled"));

        ProxyRecord record = view.accept();
        QCOMPARE(record.proxyType, QNetworkProxy::HttpProxy);
        QCOMPARE(record.host, QStringLiteral("proxy.example.org"));
        QCOMPARE(record.port, quint16(8080));
        QCOMPARE(record.authNotRequired, 0);
        QCOMPARE(record.user, QStringLiteral("bob"));
        QCOMPARE(record.password, QStringLiteral("hunter2"));

        view.type->setCurrentIndex(1);
        view.auth->setChecked(false);
        QVERIFY(!redBorder(view.password));
        record = view.accept();
        QCOMPARE(record.proxyType, QNetworkProxy::Socks5Proxy);
        QCOMPARE(record.authNotRequired, 1);

        view.system->click();
        QVERIFY(!view.manualSettings->isVisible());
        QCOMPARE(view.accept().proxyType, QNetworkProxy::DefaultProxy);
    }

    void testProxyDialogPortRange_data()
    {
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("65536") << 65536 << 65535;
        QTest::newRow("3128") << 3128 << 3128;
    }

    // The port box keeps the record within a real port: nothing wraps around in the 16-bit field.
    void testProxyDialogPortRange()
    {
        QFETCH(int, typed);
        QFETCH(int, port);
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), ProxyRecord());
        ProxyDialogView view { dialog };
        view.manual->click();
        view.host->setText(QStringLiteral("proxy"));
        view.port->setValue(typed);
        QCOMPARE(view.accept().port, quint16(port));
    }

    void testProxyDialogCancelSendsNothing()
    {
        WizardProxySettingsDialog dialog { QUrl(), ProxyRecord() };
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(accepted.size(), 0);
    }

    void testProxyDialogLocalhostNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("note");
        const QStringList local { QStringLiteral("http://localhost:8080"), QStringLiteral("https://127.0.0.1"),
            QStringLiteral("https://127.1.2.3/cloud"), QStringLiteral("http://[::1]:9000") };
        for (const QString &url : local) {
            QTest::addRow("%s manual", qPrintable(url)) << url << QStringLiteral("manualProxyRadioButton") << true;
            QTest::addRow("%s system", qPrintable(url)) << url << QStringLiteral("systemProxyRadioButton") << false;
            QTest::addRow("%s none", qPrintable(url)) << url << QStringLiteral("noProxyRadioButton") << false;
        }
        QTest::newRow("remote manual") << QStringLiteral("https://cloud.example.org") << QStringLiteral("manualProxyRadioButton") << false;
        QTest::newRow("capitals are not localhost") << QStringLiteral("http://LocalHostX") << QStringLiteral("manualProxyRadioButton") << false;
        QTest::newRow("128.x manual") << QStringLiteral("https://128.0.0.1") << QStringLiteral("manualProxyRadioButton") << false;
    }

    void testProxyDialogLocalhostNote()
    {
        QFETCH(QString, url);
        QFETCH(QString, choice);
        QFETCH(bool, note);
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), ProxyRecord());
        ProxyDialogView view { dialog };
        dialog.show();
        dialog.findChild<QRadioButton *>(choice)->click();
        dialog.setServerUrl(QUrl(url));
        QCOMPARE(view.localhostNote->isVisible(), note);
    }

    // A record that the page kept comes back into the controls, and OK hands the same record back.
    void testProxyDialogSetProxySettingsRoundTrip()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), ProxyRecord());
        ProxyDialogView view { dialog };
        dialog.show();

        ProxyRecord kept;
        kept.proxyType = QNetworkProxy::HttpProxy;
        kept.host = QStringLiteral("proxy.example.org");
        kept.authNotRequired = 0;
        dialog.setProxySettings(kept);
        QVERIFY(view.manual->isChecked());
        QVERIFY(view.manualSettings->isVisible());
        QCOMPARE(view.host->text(), kept.host);
        QVERIFY(view.auth->isChecked());
        QVERIFY(!view.ok->isEnabled()); // no user yet

        kept.user = QStringLiteral("bob");
        kept.password = QStringLiteral("pw");
        kept.port = 8080;
        dialog.setProxySettings(kept);
        QVERIFY(view.ok->isEnabled());
        QCOMPARE(view.accept(), kept);

        ProxyRecord system;
        system.proxyType = QNetworkProxy::DefaultProxy;
        dialog.setProxySettings(system);
        QVERIFY(view.system->isChecked());
        QVERIFY(!view.manualSettings->isVisible());
        QVERIFY(!view.auth->isChecked());
        const ProxyRecord back = view.accept();
        QCOMPARE(back.proxyType, QNetworkProxy::DefaultProxy);
        // Empty texts leave the fields as the user left them.
        QCOMPARE(back.host, kept.host);
        QCOMPARE(back.user, kept.user);
    }

    void testSpinnerGeometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("barLength");
        QTest::addColumn<int>("barWidth");
        QTest::addColumn<int>("corner");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("left");
        QTest::newRow("size hint 20") << QSize(20, 20) << 6 << 2 << 1 << 10 << -1;
        QTest::newRow("32 uses the wide factor") << QSize(32, 32) << 10 << 4 << 2 << 16 << -2;
        QTest::newRow("33 uses the narrow factor") << QSize(33, 33) << 10 << 2 << 1 << 16 << -1;
        QTest::newRow("wide widget uses its height") << QSize(60, 20) << 6 << 2 << 1 << 10 << -1;
    }

    // Three ticks in a row each paint what the geometry prescribes, turned 30 degrees further.
    void testSpinnerGeometry()
    {
        QFETCH(QSize, size);
        QFETCH(int, barLength);
        QFETCH(int, barWidth);
        QFETCH(int, corner);
        QFETCH(int, outer);
        QFETCH(int, left);
        for (const QColor &color : { QColor(Qt::black), QColor(Qt::white) }) {
            QProgressIndicator indicator;
            indicator.resize(size);
            indicator.setColor(color);
            indicator.startAnimation();
            for (int angle : { 0, 30, 60 }) {
                QCOMPARE(indicator.angle(), angle);
                QCOMPARE(painted(indicator), referenceSpinner(size, angle, barLength, barWidth, corner, outer, left, color));
                tick(indicator);
            }
            if (size == QSize(20, 20)) {
                const QString shade = color == Qt::black ? QStringLiteral("light") : QStringLiteral("dark");
                QImage shot(QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
                shot.fill(color == Qt::black ? Qt::white : QColor(0x20, 0x20, 0x20));
                QPainter(&shot).drawImage(10, 10, painted(indicator));
                TestHelpers::saveScreenshot(shot, QStringLiteral("wizard-spinner-") + shade);
            }
        }
    }

    void testSpinnerStates()
    {
        QProgressIndicator indicator;
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.heightForWidth(37), 37);
        QCOMPARE(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.focusPolicy(), Qt::NoFocus);
        indicator.resize(20, 20);
        QVERIFY(isBlank(painted(indicator)));

        indicator.setDisplayedWhenStopped(true);
        QCOMPARE(painted(indicator), referenceSpinner(QSize(20, 20), 0, 6, 2, 1, 10, -1, Qt::black));

        // A full turn comes back to the start.
        indicator.startAnimation();
        for (int i = 0; i < 13; ++i)
            tick(indicator);
        QCOMPARE(indicator.angle(), 30);
        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        QCOMPARE(painted(indicator), referenceSpinner(QSize(20, 20), 30, 6, 2, 1, 10, -1, Qt::black));
        indicator.setDisplayedWhenStopped(false);
        QVERIFY(isBlank(painted(indicator)));
    }

    // One timer however often it is started; a new delay takes effect while running and after a stop.
    void testSpinnerTimer()
    {
        QProgressIndicator indicator;
        TimerCounter ticks;
        indicator.installEventFilter(&ticks);
        indicator.setAnimationDelay(20);
        QCOMPARE(indicator.animationDelay(), 20);
        QVERIFY(!indicator.isAnimated());

        indicator.startAnimation();
        tick(indicator);
        indicator.startAnimation();
        QCOMPARE(indicator.angle(), 0);
        QVERIFY(indicator.isAnimated());
        ticks.timers.clear();
        QTest::qWait(200);
        // Two timers would show as two ids.
        QCOMPARE(ticks.timers.size(), 1);
        QVERIFY(ticks.count >= 3);

        indicator.setAnimationDelay(10000);
        QVERIFY(indicator.isAnimated());
        ticks.count = 0;
        QTest::qWait(150);
        QCOMPARE(ticks.count, 0);

        indicator.stopAnimation();
        indicator.setAnimationDelay(20);
        QVERIFY(!indicator.isAnimated());
        QTest::qWait(100);
        QCOMPARE(ticks.count, 0);
        indicator.startAnimation();
        QTRY_VERIFY(ticks.count >= 3);
    }

    void testLookTemplates()
    {
        const QString colour = Theme::instance()->wizardHeaderTitleColor().name();
        QCOMPARE(WizardCommon::titleTemplate(), QStringLiteral("<font color=\"%1\" size=\"5\">%2</font>").arg(colour, QStringLiteral("%1")));
        QCOMPARE(WizardCommon::subTitleTemplate(), QStringLiteral("<font color=\"%1\">%2</font>").arg(colour, QStringLiteral("%1")));
        QCOMPARE(WizardCommon::titleTemplate().arg(QStringLiteral("Hi")).count(QStringLiteral("Hi")), 1);
    }

    void testLookLabels()
    {
        QLabel error(QStringLiteral("failed"));
        error.show();
        WizardCommon::initErrorLabel(&error);
        QVERIFY(!error.isVisible());
        QVERIFY(error.wordWrap());
        QVERIFY(error.sizePolicy().retainSizeWhenHidden());

        QLabel hint;
        const QColor before = hint.palette().color(QPalette::Active, QPalette::Text);
        WizardCommon::customizeHintLabel(&hint);
        for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            const QColor after = hint.palette().color(group, QPalette::Text);
            QCOMPARE(after.alpha(), 128);
            QCOMPARE(after.rgb(), before.rgb());
        }
    }

    void testCustomMedia()
    {
        WizardCommon::setupCustomMedia(QVariant(), nullptr); // no label: nothing

        QWidget page;
        auto *empty = new QLabel(&page);
        page.show();
        empty->hide();
        WizardCommon::setupCustomMedia(QVariant(), empty);
        QVERIFY(!empty->isVisible());

        QPixmap picture(8, 8);
        picture.fill(Qt::red);
        auto *image = new QLabel(&page);
        image->hide();
        WizardCommon::setupCustomMedia(QVariant::fromValue(picture), image);
        QVERIFY(image->isVisible());
        QCOMPARE(image->pixmap().size(), QSize(8, 8));
        QCOMPARE(image->alignment(), Qt::AlignTop | Qt::AlignRight);

        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        auto *text = new QLabel(&page);
        text->hide();
        WizardCommon::setupCustomMedia(QStringLiteral("<a href=\"https://example.org/help\">Help</a>"), text);
        WizardCommon::setupCustomMedia(QStringLiteral("<a href=\"https://example.org/help\">Help</a>"), text);
        QVERIFY(text->isVisible());
        QCOMPARE(text->textFormat(), Qt::RichText);
        emit text->linkActivated(QStringLiteral("https://example.org/help"));
        Utility::setBrowserOpenerForTests({});
        QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://example.org/help")) });
    }
};

QTEST_MAIN(TestWizardLook)
#include "tst_wizardlook.moc"
