// The connection security button against the test server, plain and over TLS: icon and tool tip, the
// menu's lines, the certificate chain as shown (cut at the system's CA, with its trust anchor), the
// per-certificate panel with its values as text, self-signed and approved leaves.
#include "settings/sslbutton.h"

#include "abstractsslerrorhandler.h"
#include "accountstate.h"
#include "configfile.h"
#include "logcapture.h"
#include "screenshot.h"
#include "selfsignedcertificate.h"
#include "serverfixture.h"
#include "utility.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QTest>
#include <QWidgetAction>

using namespace TWC;

namespace {

// The menu as the user reads it: disabled lines as they are, sub-menus as "[title]".
QStringList lines(QMenu *menu)
{
    QStringList result;
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->menu())
            result.append(QLatin1Char('[') + action->menu()->title() + QLatin1Char(']'));
        else
            result.append(action->isEnabled() ? QStringLiteral("enabled: ") + action->text() : action->text());
    }
    return result;
}

QStringList subMenuTitles(QMenu *menu)
{
    QStringList result;
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->menu())
            result.append(action->menu()->title());
    }
    return result;
}

// The details panel of the sub-menu titled `title`.
QString panel(QMenu *menu, const QString &title)
{
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (!action->menu() || action->menu()->title() != title)
            continue;
        // The panel is filled as its sub-menu opens.
        Q_EMIT action->menu()->aboutToShow();
        auto *widgetAction = qobject_cast<QWidgetAction *>(action->menu()->actions().value(0));
        auto *label = widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget()) : nullptr;
        return label ? label->text() : QString();
    }
    return {};
}

QSslCertificate certificate(const KeyAndCertificate &made)
{
    return QSslCertificate(made.certificatePem);
}

QString cipherLine(const QSslCipher &cipher)
{
    return QStringList { cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
        cipher.encryptionMethod() }
        .join(QStringLiteral(", "));
}

// The user's answer to the untrusted-certificate question: yes, for every certificate asked about.
class ApprovingHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        for (const QSslError &error : errors) {
            if (!certs->contains(error.certificate()))
                certs->append(error.certificate());
        }
        return true;
    }
};

} // namespace

class TestSslButton : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;

    // A state of the fixture's account after a real connection check.
    template <typename Fixture>
    static AccountStatePtr connected(Fixture &f)
    {
        // Shared, as the registry holds them: the state hands out references to itself.
        AccountStatePtr state(new AccountState(f.account));
        if (!waitUntil([&] { return state->isConnected(); }, 15000))
            qWarning() << "not connected:" << state->stateString(state->state());
        return state;
    }

    // A state that counts as connected for an account that is never contacted (a closed loopback port).
    static AccountStatePtr offline(const QUrl &url)
    {
        AccountPtr account = makeAccount(url, new KnownCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        account->setDavUser(QStringLiteral("alice"));
        account->setServerVersion(QStringLiteral("30.0.4"));
        AccountStatePtr state(new AccountState(account));
        state->setState(AccountState::Connected);
        return state;
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    // Plain HTTP: the broken lock and two lines; HTTP/2 when the account saw it.
    void plainHttp()
    {
        ServerFixture<KnownCredentials> f;
        QVERIFY(f.start());
        auto state = connected(f);
        QVERIFY(state->isConnected());
        SslButton button;
        button.setSystemCaCertificatesProvider([] { return QList<QSslCertificate>(); });
        QVERIFY(button.icon().isNull());
        button.setAccountState(state.data());
        QVERIFY(!button.isHidden());
        QCOMPARE(button.icon().pixmap(16).toImage(), QIcon(QStringLiteral(":/client/theme/lock-broken.svg")).pixmap(16).toImage());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        const QString version = QStringLiteral("Server version: %1").arg(f.account->serverVersion());
        QVERIFY(!f.account->serverVersion().isEmpty());
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(lines(button.menu()), QStringList({ version, "The connection is not secure" }));
        f.account->setHttp2Supported(true);
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(lines(button.menu()), QStringList({ version, "HTTP/2", "The connection is not secure" }));
    }

    // A state that is gone leaves an empty menu; a state that is not connected hides the button.
    void statesThatShowNothing()
    {
        ServerFixture<KnownCredentials> f;
        QVERIFY(f.start());
        auto state = connected(f);
        SslButton button;
        button.setAccountState(state.data());
        QVERIFY(!button.isHidden());
        state->setState(AccountState::Disconnected);
        button.setAccountState(state.data());
        QVERIFY(button.isHidden());
        button.setAccountState(nullptr);
        QVERIFY(button.isHidden());
        // The state stays the one last shown until it goes.
        Q_EMIT button.menu()->aboutToShow();
        QVERIFY(!button.menu()->actions().isEmpty());
        state.reset();
        Q_EMIT button.menu()->aboutToShow();
        QVERIFY(button.menu()->actions().isEmpty());
    }

    // Over TLS: the cipher, the ticket line, and the chain from the trust anchor down to the leaf.
    void tls()
    {
        ServerFixture<KnownCredentials> f;
        QVERIFY(f.start(true));
        const QSslCertificate ca(f.server.caCertificatePem());
        f.account->setSslErrorHandler(new ApprovingHandler);
        auto state = connected(f);
        QVERIFY(state->isConnected());
        const QSslCipher cipher = f.account->sessionCipher();
        QVERIFY(!cipher.isNull());
        QVERIFY(!f.account->peerCertificateChain().isEmpty());

        SslButton button;
        button.setSystemCaCertificatesProvider([ca] { return QList<QSslCertificate>({ ca }); });
        button.setAccountState(state.data());
        QCOMPARE(button.icon().pixmap(16).toImage(), QIcon(QStringLiteral(":/client/theme/lock-https.svg")).pixmap(16).toImage());
        QCOMPARE(button.toolTip(),
            QStringLiteral("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));

        const QString version = QStringLiteral("Server version: %1").arg(f.account->serverVersion());
        f.account->setSessionTicket(QByteArrayLiteral("ticket"));
        Q_EMIT button.menu()->aboutToShow();
        // From the system's CA that issued the leaf down to the leaf.
        QCOMPARE(lines(button.menu()),
            QStringList({ version, cipherLine(cipher), "Certificate information:", "[Veldora test CA]", "[  localhost]" }));
        f.account->setSessionTicket({});
        Q_EMIT button.menu()->aboutToShow();
        // Each opening builds the sub-menus anew, in place of the last ones.
        QCOMPARE(button.menu()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
        QCOMPARE(lines(button.menu()).mid(0, 4),
            QStringList({ version, cipherLine(cipher), "No support for SSL session tickets/identifiers", "Certificate information:" }));

        const QString leaf = panel(button.menu(), QStringLiteral("  localhost"));
        // Opened again, the sub-menu keeps its one panel.
        QCOMPARE(panel(button.menu(), QStringLiteral("  localhost")), leaf);
        QCOMPARE(button.menu()->actions().last()->menu()->actions().size(), 1);
        QVERIFY(leaf.startsWith(QLatin1String("<html><body><h3>Certificate Details</h3><table>")));
        QVERIFY(leaf.contains(QLatin1String("<tr><td style=\"vertical-align: top;\"><b>Common Name (CN):</b></td>"
                                            "<td style=\"vertical-align: bottom;\">localhost</td></tr>")));
        QVERIFY(leaf.contains(QLatin1String("<b>Issuer:</b></td><td style=\"vertical-align: bottom;\">Veldora test CA</td>")));
        const QSslCertificate leafCert = f.account->peerCertificateChain().first();
        const QByteArray sha256 = leafCert.digest(QCryptographicHash::Sha256).toHex();
        QVERIFY(leaf.contains(Utility::formatFingerprint(sha256.left(32), false) + QStringLiteral("<br/>")
            + Utility::formatFingerprint(sha256.mid(32), false)));
        QVERIFY(leaf.contains(Utility::formatFingerprint(leafCert.digest(QCryptographicHash::Sha1).toHex(), false)));
        // A certificate without a unit has no unit row; nothing was approved by hand.
        QVERIFY(!leaf.contains(QLatin1String("Organizational Unit (OU):")));
        QVERIFY(!leaf.contains(QLatin1String("manually approved")));
        QVERIFY(leaf.endsWith(QLatin1String("</table></body></html>")));

        // Open on the leaf's panel, for a person to look at.
        button.resize(32, 32);
        button.show();
        QMenu *menu = button.menu();
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QMenu *sub = menu->actions().last()->menu();
        sub->popup(menu->geometry().topRight() + QPoint(0, menu->actionGeometry(menu->actions().last()).top()));
        QVERIFY(QTest::qWaitForWindowExposed(sub));
        const QRect all = menu->geometry().united(sub->geometry());
        QImage shot(all.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::white);
        QPainter painter(&shot);
        painter.drawPixmap(menu->geometry().topLeft() - all.topLeft(), menu->grab());
        painter.drawPixmap(sub->geometry().topLeft() - all.topLeft(), sub->grab());
        painter.end();
        TestHelpers::saveScreenshot(shot, QStringLiteral("settings/ssl-menu-certificate"));
        sub->close();
        menu->close();
    }

    // An https account that never saw a chain: the lines so far and a warning.
    void emptyChain()
    {
        AccountStatePtr state = offline(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        SslButton button;
        button.setAccountState(state.data());
        LogCapture log(QStringLiteral("quillmere.gui.ssl"));
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(lines(button.menu()).size(), 3); // version, cipher, no ticket
        QVERIFY(subMenuTitles(button.menu()).isEmpty());
        QCOMPARE(log.messages(), QStringList({ "Empty certificate chain" }));
    }

    void chains_data()
    {
        QTest::addColumn<QStringList>("sent"); // leaf first
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("anchor from the system") << QStringList({ "leaf", "inter" }) << QStringList({ "root" })
                                                << QStringList({ "Root CA", "  Intermediate", "    leaf.example" });
        QTest::newRow("cut at the system's CA") << QStringList({ "leaf", "inter", "root", "other" })
                                                << QStringList({ "inter" })
                                                << QStringList({ "Intermediate", "  leaf.example" });
        QTest::newRow("root sent along") << QStringList({ "leaf", "inter", "root" }) << QStringList({ "root" })
                                         << QStringList({ "Root CA", "  Intermediate", "    leaf.example" });
        QTest::newRow("leaf is a system CA") << QStringList({ "root", "other" }) << QStringList({ "root" })
                                             << QStringList({ "Root CA" });
        QTest::newRow("no system CAs") << QStringList({ "leaf", "inter" }) << QStringList()
                                       << QStringList({ "Intermediate", "  leaf.example" });
    }

    // Which certificates are shown, from the root (no indentation) to the leaf (the most).
    void chains()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, system);
        QFETCH(QStringList, titles);
        const KeyAndCertificate root = Certificates::makeCa(QStringLiteral("Root CA"));
        // Names are what the menu links by; it checks no signature.
        const KeyAndCertificate inter = Certificates::makeLeaf(root, QStringLiteral("Intermediate"), false);
        const QMap<QString, QSslCertificate> made { { "root", certificate(root) }, { "inter", certificate(inter) },
            { "leaf", certificate(Certificates::makeLeaf(root, QStringLiteral("leaf.example"), true)) },
            { "other", certificate(Certificates::makeCa(QStringLiteral("Other CA"))) } };
        AccountStatePtr state = offline(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        QList<QSslCertificate> chain;
        for (const QString &name : sent)
            chain.append(made.value(name));
        state->account()->setPeerCertificateChain(chain);
        QList<QSslCertificate> systemCerts;
        for (const QString &name : system)
            systemCerts.append(made.value(name));
        SslButton button;
        button.setSystemCaCertificatesProvider([systemCerts] { return systemCerts; });
        button.setAccountState(state.data());
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(subMenuTitles(button.menu()), titles);
    }

    // A self-signed leaf the user approved, with hostile subject fields: "(self-signed)", the note,
    // and every value shown as text.
    void selfSignedApproved()
    {
        SelfSignedOptions options;
        options.commonName = QStringLiteral("<b>cloud</b>");
        options.organization = QStringLiteral("Tom & <i>Jerry</i>");
        options.organizationalUnit = QStringLiteral("Ops");
        options.country = QStringLiteral("DE");
        const KeyAndCertificate self = Certificates::makeSelfSigned(options);
        const QSslCertificate cert = certificate(self);
        ServerFixture<KnownCredentials> f;
        f.server.setTls(true);
        f.server.setServerCertificate(self.certificatePem, self.privateKeyPem);
        QVERIFY(f.start(true));
        f.account->setSslErrorHandler(new ApprovingHandler);
        auto state = connected(f);
        QCOMPARE(f.account->approvedCerts(), QList<QSslCertificate>({ cert }));
        QVERIFY(state->isConnected());
        QCOMPARE(f.account->peerCertificateChain(), QList<QSslCertificate>({ cert }));

        SslButton button;
        button.setSystemCaCertificatesProvider([] { return QList<QSslCertificate>(); });
        button.setAccountState(state.data());
        Q_EMIT button.menu()->aboutToShow();
        const QString title = QStringLiteral("<b>cloud</b> (self-signed)");
        QCOMPARE(subMenuTitles(button.menu()), QStringList({ title }));
        const QString details = panel(button.menu(), title);
        QVERIFY(details.contains(QLatin1String(">&lt;b&gt;cloud&lt;/b&gt;</td>")));
        QVERIFY(details.contains(QLatin1String(">Tom &amp; &lt;i&gt;Jerry&lt;/i&gt;</td>")));
        QVERIFY(!details.contains(QLatin1String("<i>Jerry")));
        QVERIFY(details.contains(QLatin1String("<b>Organizational Unit (OU):</b></td><td style=\"vertical-align: bottom;\">Ops</td>")));
        QVERIFY(details.contains(QLatin1String("<b>Country:</b></td><td style=\"vertical-align: bottom;\">DE</td>")));
        // One alternative name a line.
        QVERIFY(details.contains(QLatin1String(">localhost<br/>")) && details.contains(QLatin1String("127.0.0.1")));
        QVERIFY(details.endsWith(QLatin1String("</table><p><b>Note:</b> This certificate was manually approved</p></body></html>")));

        // Once the system trusts it, its name stands alone.
        button.setSystemCaCertificatesProvider([cert] { return QList<QSslCertificate>({ cert }); });
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(subMenuTitles(button.menu()), QStringList({ "<b>cloud</b>" }));
    }
};

QTEST_MAIN(TestSslButton)
#include "tst_sslbutton.moc"
