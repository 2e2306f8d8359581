/*
 * Decides whether a connection with certificate errors may go on, asking the user where needed.
 * handleErrors refuses outright under strict transport security; otherwise a dialog compares the
 * failing certificates with those the account has approved. If nothing is new, it accepts without
 * showing a window, else the user must tick the box and press Ok. checkFailingCertsKnown has to
 * run before the dialog is shown, as it fills both the page and the list of certificates handed
 * back to the caller.
 */
#include "sslerrordialog.h"

#include "account.h"
#include "askhook.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "quillmere.gui.sslerrordialog", QtInfoMsg)

namespace {

// The selectors match the div ids written by checkFailingCertsKnown and certDiv, so an id has to
// be changed in both places.
const char styleSheetC[] = "#cert {margin-left: 5px;} "
                           "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                           "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                           "#ccert { margin-left: 5px; }"
                           "#issuer { margin-left: 5px; }"
                           "tt { font-size: small; }";

// A certificate may carry several values for one field. They are joined first and escaped
// afterwards, since the text comes from the certificate and ends up in HTML.
QString joined(const QStringList &values)
{
    return Utility::escape(values.join(QLatin1Char(';')));
}

QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(cert.digest(algorithm).toHex());
}

// True if the account's host has a policy that has not expired. Both host names are taken fully
// decoded, so that an internationalized name compares equal in either notation. Without a network
// manager, or with the feature switched off in it, the answer is false and the user may be asked.
bool underStrictTransportSecurity(const AccountPtr &account)
{
    QNetworkAccessManager *manager = account->networkAccessManager();
    if (!manager || !manager->isStrictTransportSecurityEnabled())
        return false;
    const QString host = account->url().host(QUrl::FullyDecoded);
    const auto policies = manager->strictTransportSecurityHosts();
    return std::any_of(policies.cbegin(), policies.cend(),
        [&host](const QHstsPolicy &policy) { return policy.host(QUrl::FullyDecoded) == host && !policy.isExpired(); });
}

} // namespace

// On true, the list behind certs is replaced by the certificates that were not approved before,
// which is an empty list when all were known. On false it is left untouched.
bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr account)
{
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account)
        return false;
    // Tested before a dialog exists, because strict transport security gives the user no way to
    // click through a certificate error.
    if (underStrictTransportSecurity(account)) {
        qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
        return false;
    }

    SslErrorDialog dialog(account);
    // This call also builds the page, so the dialog has its content by the time it is shown below.
    if (dialog.checkFailingCertsKnown(errors)) {
        *certs = dialog.unknownCerts();
        return true;
    }
    // Closing with Ok is not enough by itself: the box has to be ticked as well.
    if (AskHook::exec(dialog) == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.unknownCerts();
        return true;
    }
    return false;
}

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _tbErrors(new QTextBrowser(this))
    , _cbTrustConnect(new QCheckBox(tr("Trust this certificate anyway"), this))
    , _dialogButtonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("SslErrorDialog"));
    resize(640, 560);
    setWindowTitle(tr("Untrusted Certificate"));

    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    // Links leave through the one browser opener, which takes http and https only.
    _tbErrors->setOpenLinks(false);
    connect(_tbErrors, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { Utility::openBrowser(url); });
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    QFont font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(_tbErrors, 0, 0);
    layout->addWidget(_cbTrustConnect, 1, 0);
    layout->addWidget(_dialogButtonBox, 2, 0);

    QPushButton *ok = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // Ok is the default button but starts disabled, so pressing Enter cannot accept the
    // certificate before the box is ticked.
    ok->setEnabled(false);
    ok->setDefault(true);
    // Where the theme forbids bad certificates the box cannot be ticked, Ok stays disabled, and
    // the user can only cancel.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // The signal carries the new state of the box, so clearing the tick disables Ok again. It is
    // sent for clicks, not for setChecked: code that ticks the box must enable Ok itself.
    connect(_cbTrustConnect, &QCheckBox::clicked, ok, &QPushButton::setEnabled);
    connect(_dialogButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog() = default;

bool SslErrorDialog::trustConnection()
{
    // Set when checkFailingCertsKnown found nothing new; the box was never offered then, so its
    // state does not matter.
    if (_allTrusted)
        return true;
    const bool stat = _cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << stat;
    return stat;
}

// Returns true when there is nothing to ask, else builds the page and returns false. Take three
// errors, two on an unapproved certificate A and one without a certificate: the first adds A, the
// second is skipped as a repeat, the third goes to the additional errors. The count is 2, and the
// page shows one block for A with both its messages, then the additional one.
bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();

    QStringList additionalErrors;
    int counted = 0;
    for (const QSslError &error : errors) {
        const QSslCertificate cert = error.certificate();
        // A repeat is skipped only for the count and the list; its message still appears, because
        // the page is built from the full list of errors.
        if (approved.contains(cert) || _unknownCerts.contains(cert))
            continue;
        ++counted;
        // Some errors concern the connection and carry no certificate, so there is nothing to
        // approve and just their text is kept.
        if (cert.isNull())
            additionalErrors.append(error.errorString());
        else
            _unknownCerts.append(cert);
    }

    // The count covers errors without a certificate too, so one of those alone is enough to ask
    // the user. An empty list of errors also ends here.
    if (counted == 0) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");
    msg += QStringLiteral("<h3>")
        + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(_account->url().host()))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        // Walks all errors again to gather the messages of one certificate above its details.
        for (const QSslError &error : errors) {
            if (error.certificate() == cert)
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        // With several certificates each block ends in a rule, the last one included; a single
        // block has none.
        if (_unknownCerts.size() > 1)
            msg += QStringLiteral("<hr/>");
    }
    if (!additionalErrors.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &text : std::as_const(additionalErrors))
            msg += QStringLiteral("<div id=\"ca_error\"><p>") + text + QStringLiteral("</p></div>");
    }
    msg += QStringLiteral("</div></body></html>");

    // The browser is the parent and thereby the owner of the document, as setDocument does not
    // take ownership.
    auto *doc = new QTextDocument(_tbErrors);
    // Has to come before setHtml, which looks up the linked "format.css" while it parses the page.
    doc->addResource(
        QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), QString::fromLatin1(styleSheetC));
    doc->setHtml(msg);
    _tbErrors->setDocument(doc);
    _tbErrors->show();
    return false;
}

// Builds the HTML block for one certificate: an outer div holding one div for the subject, dates
// and fingerprints, and a second for the issuer.
QString SslErrorDialog::certDiv(const QSslCertificate &cert) const
{
    QString msg = QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>") + tr("with Certificate %1").arg(joined(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ccert\">");

    // Already written with HTML entities, because it is put in after the values have been escaped.
    // Only the subject's fields fall back to it; empty issuer fields stay blank.
    const QString notSpecified = tr("&lt;not specified&gt;");
    const auto orNotSpecified
        = [&notSpecified](const QString &value) { return value.isEmpty() ? notSpecified : value; };
    const QString org = orNotSpecified(joined(cert.subjectInfo(QSslCertificate::Organization)));
    const QString unit = orNotSpecified(joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName)));
    const QString country = orNotSpecified(joined(cert.subjectInfo(QSslCertificate::CountryName)));
    msg += QStringLiteral("<p>")
        + QStringList { tr("Organization: %1").arg(org), tr("Unit: %1").arg(unit), tr("Country: %1").arg(country) }
              .join(QStringLiteral("<br/>"))
        + QStringLiteral("</p>");

    // This paragraph stays open across the fingerprints and is closed after the expiration date. A
    // certificate effective from 2015 lists three fingerprints, one effective from the first
    // moment of 2016 (UTC) only the two SHA-2 ones.
    msg += QStringLiteral("<p>");
    // SHA-1 fingerprints only mean something for certificates from before its phase-out.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC)) {
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1))
            + QStringLiteral("<br/>");
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256))
        + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512))
        + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(joined(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    msg += QStringLiteral("<p>")
        + QStringList { tr("Organization: %1").arg(joined(cert.issuerInfo(QSslCertificate::Organization))),
              tr("Unit: %1").arg(joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName))),
              tr("Country: %1").arg(joined(cert.issuerInfo(QSslCertificate::CountryName))) }
              .join(QStringLiteral("<br/>"))
        + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

} // namespace TWC
