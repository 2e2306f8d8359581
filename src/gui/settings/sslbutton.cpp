/*
 * Shows how an account's connection is secured, as a lock button with a drop-down menu.
 * setAccountState chooses visibility, icon and tool tip, while slotUpdateMenu empties and refills
 * the menu whenever it is about to open, reading the account's session at that moment. The peer's
 * certificates become sub-menus made by buildCertMenu, and certDetails renders a certificate as
 * rich text once its sub-menu opens. The system's CA certificates come from a replaceable provider
 * and decide where the shown chain ends.
 */
#include "settings/sslbutton.h"

#include "account.h"
#include "accountstate.h"
#include "utility.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace TWC {

Q_LOGGING_CATEGORY(lcSsl, "quillmere.gui.ssl", QtInfoMsg)

namespace {
    // One table row, or nothing when the value is empty, so no label stands alone. The value goes
    // in as HTML: callers must escape it first and may add line-break markup afterwards.
    QString addCertDetailsField(const QString &key, const QString &value)
    {
        if (value.isEmpty())
            return {};
        return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key
            + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
    }

    void addInformation(QMenu *menu, const QString &text)
    {
        QAction *action = menu->addAction(text);
        // Disabled, the entry is plain text in the menu and cannot be chosen.
        action->setEnabled(false);
    }

    QString joined(const QStringList &values)
    {
        // A certificate can hold the same attribute several times: the units "A" and "B" become
        // "A;B".
        return values.join(QLatin1Char(';'));
    }

    // The lock icons, parsed once: every page of every account sets one, and the compiled-in files never change.
    QIcon lockIcon(bool encrypted)
    {
        // Index 0 is the broken lock and index 1 the closed one; each is loaded when first asked
        // for.
        static QIcon icons[2];
        QIcon &icon = icons[encrypted ? 1 : 0];
        if (icon.isNull()) {
            icon = QIcon(encrypted ? QStringLiteral(":/client/theme/lock-https.svg") : QStringLiteral(":/client/theme/lock-broken.svg"));
            // Static icons would otherwise outlive the application object, which their pixmaps
            // need. The routine is registered once per loaded icon, so it may run twice; the
            // second run only clears null icons again.
            qAddPostRoutine([] {
                for (QIcon &i : icons)
                    i = QIcon();
            });
        }
        return icon;
    }

    // Both the issuer's and the subject's common names and units: a certificate that signed itself.
    bool isSelfSigned(const QSslCertificate &cert)
    {
        // Whole lists are compared, so the values must agree in number and order too. The result
        // only affects the title in buildCertMenu.
        return cert.issuerInfo(QSslCertificate::CommonName) == cert.subjectInfo(QSslCertificate::CommonName)
            && cert.issuerInfo(QSslCertificate::OrganizationalUnitName)
            == cert.subjectInfo(QSslCertificate::OrganizationalUnitName);
    }
}

// The default provider reads the store at its first call, when a menu opens, not when the button
// is made. Its static list is shared by the buttons that keep this provider.
SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
    , _systemCaCertificates([] {
        // Reading the system bundle takes about a tenth of a second; it is read once, as for the connections.
        static const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
        return store;
    })
{
    // A press opens the menu straight away; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

void SslButton::setSystemCaCertificatesProvider(CaCertificatesProvider provider)
{
    // An empty function is accepted: slotUpdateMenu then works with an empty list.
    _systemCaCertificates = std::move(provider);
}

QString SslButton::certDetails(const QSslCertificate &cert, bool userApproved)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit instead.
    if (issuer.isEmpty())
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    QStringList names;
    const auto alternativeNames = cert.subjectAlternativeNames();
    // Only the values are kept; the kind of each alternative name, its key in the map, is dropped.
    for (auto it = alternativeNames.cbegin(); it != alternativeNames.cend(); ++it)
        names.append(it.value());
    const QString sna = names.join(QLatin1Char(' '));

    // The digest has 64 hex digits, shown as two lines of 32. Each half is escaped on its own, so
    // the line break between them stays markup.
    const QByteArray sha256 = cert.digest(QCryptographicHash::Sha256).toHex();
    const QString sha256escaped = Utility::escape(Utility::formatFingerprint(sha256.left(sha256.length() / 2), false))
        + QStringLiteral("<br/>") + Utility::escape(Utility::formatFingerprint(sha256.mid(sha256.length() / 2), false));
    const QString sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);

    QString details;
    details += QStringLiteral("<html><body>");
    details += QStringLiteral("<h3>") + tr("Certificate Details") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), Utility::escape(cn));
    // Escaping comes first and the spaces turn into line breaks after it; the other way round, the
    // breaks would show as text.
    details += addCertDetailsField(
        tr("Subject Alternative Names:"), Utility::escape(sna).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += addCertDetailsField(tr("Organization (O):"), Utility::escape(org));
    details += addCertDetailsField(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += addCertDetailsField(tr("State/Province:"), Utility::escape(state));
    details += addCertDetailsField(tr("Country:"), Utility::escape(country));
    details += addCertDetailsField(tr("Serial:"), Utility::escape(serial));
    details += QStringLiteral("</table>");

    details += QStringLiteral("<h3>") + tr("Issuer") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Issuer:"), Utility::escape(issuer));
    details += addCertDetailsField(tr("Issued on:"), Utility::escape(effectiveDate));
    details += addCertDetailsField(tr("Expires on:"), Utility::escape(expiryDate));
    details += QStringLiteral("</table>");

    details += QStringLiteral("<h3>") + tr("Fingerprints") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256escaped);
    details += addCertDetailsField(tr("SHA-1:"), Utility::escape(sha1));
    details += QStringLiteral("</table>");

    if (userApproved)
        details += QStringLiteral("<p><b>") + tr("Note:") + QStringLiteral("</b> ")
            + tr("This certificate was manually approved") + QStringLiteral("</p>");
    details += QStringLiteral("</body></html>");
    return details;
}

// Makes the sub-menu of one certificate, owned by the parent menu. The position sets the indent,
// two spaces a level: position 2 puts four spaces before the name.
QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
    int pos, const QList<QSslCertificate> &systemCaCertificates)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString name = cn.isEmpty() ? joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName)) : cn;
    QString txt = QString(pos * 2, QLatin1Char(' '));
    // Tested before isSelfSigned, because root certificates usually carry their own names as
    // issuer and would otherwise be labelled self-signed although the system knows them.
    if (systemCaCertificates.contains(cert))
        txt += name;
    else if (isSelfSigned(cert))
        txt += tr("%1 (self-signed)").arg(name);
    else
        txt += tr("%1").arg(name);

    auto *menu = new QMenu(parent);
    menu->setTitle(txt);
    // Only the title is needed to list the chain; the panel (digests, names, its rich-text layout) is
    // made when its sub-menu first opens. Whether it was approved is taken now, as the menu shows it.
    const bool approved = userApproved.contains(cert);
    // The certificate and the flag are captured by value, so the panel does not depend on the
    // lists the caller held. With the menu as context, the connection ends with it.
    connect(menu, &QMenu::aboutToShow, menu, [menu, cert, approved] {
        // The signal comes at each opening; an action already present means the panel was made
        // before.
        if (!menu->actions().isEmpty())
            return;
        auto *label = new QLabel(menu);
        label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
        label->setTextFormat(Qt::RichText);
        label->setText(certDetails(cert, approved));
        auto *action = new QWidgetAction(menu);
        // The action takes ownership of the label.
        action->setDefaultWidget(label);
        menu->addAction(action);
    });
    return menu;
}

void SslButton::setAccountState(AccountState *accountState)
{
    // Without a connected account there is no session to describe, so the button is hidden.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(lockIcon(true));
        // The tool tip keeps the cipher of this moment until the next call, whereas the menu asks
        // for it anew at each opening.
        const QSslCipher cipher = account->sessionCipher();
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n")
                       .arg(QString::number(cipher.usedBits()), cipher.name()));
    } else {
        setIcon(lockIcon(false));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();
    // The sub-menus are children of the menu, which clearing it leaves: they would pile up with each opening.
    qDeleteAll(_menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly));
    // Before an account state has been set, the menu stays empty.
    if (!_accountState)
        return;

    const AccountPtr account = _accountState->account();
    addInformation(_menu, tr("Server version: %1").arg(account->serverVersion()));
    if (account->isHttp2Supported())
        addInformation(_menu, QStringLiteral("HTTP/2"));

    // An unencrypted connection has neither cipher nor certificates to list, so the menu ends
    // here.
    if (account->url().scheme() != QLatin1String("https")) {
        addInformation(_menu, tr("The connection is not secure"));
        return;
    }

    const QSslCipher cipher = account->sessionCipher();
    addInformation(_menu,
        QStringList { cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
            cipher.encryptionMethod() }
            .join(QStringLiteral(", ")));
    if (account->sessionTicket().isEmpty())
        addInformation(_menu, tr("No support for SSL session tickets/identifiers"));

    const QList<QSslCertificate> peerChain = account->peerCertificateChain();
    // Returning here also guarantees that the chain built below has a last element.
    if (peerChain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    addInformation(_menu, tr("Certificate information:"));

    // With an empty list the chain is neither cut nor extended, and the peer's certificates are
    // shown as sent.
    const QList<QSslCertificate> systemCerts = _systemCaCertificates ? _systemCaCertificates() : QList<QSslCertificate>();

    // From the leaf up to the first certificate the system trusts; the rest is not shown.
    QList<QSslCertificate> chain;
    // The trusted certificate itself is still included: for leaf, intermediate and root with only
    // the intermediate in the store, the first two are shown.
    for (const QSslCertificate &cert : peerChain) {
        chain.append(cert);
        if (systemCerts.contains(cert))
            break;
    }

    // For the display only: the root the chain ends at. One the chain already shows is no
    // further anchor (a root the server sent matches its own issuer).
    for (const QSslCertificate &rootCA : systemCerts) {
        // A root is its own issuer, so a root whose issuer equals that of the last certificate is
        // the one that certificate names. If the server sent leaf and intermediate, the matching
        // root becomes the third entry.
        if (rootCA.issuerInfo(QSslCertificate::CommonName) == chain.last().issuerInfo(QSslCertificate::CommonName)
            && rootCA.issuerInfo(QSslCertificate::Organization) == chain.last().issuerInfo(QSslCertificate::Organization)
            && !chain.contains(rootCA)) {
            chain.append(rootCA);
            // The first match is enough, and going on would compare with the root just appended.
            break;
        }
    }

    const QList<QSslCertificate> approved = account->approvedCerts();
    // Walks from the root end down to the leaf while the indent grows. In a chain of three, index
    // 2 gets level 0, index 1 level 1 and the leaf at index 0 level 2, indented by four spaces.
    for (int i = int(chain.size()) - 1, level = 0; i >= 0; --i, ++level)
        _menu->addMenu(buildCertMenu(_menu, chain.at(i), approved, level, systemCerts));
}

} // namespace TWC
