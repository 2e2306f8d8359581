#pragma once

#include "determineauthtypejob.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QProgressIndicator;

namespace TWC {

class AddCertificateDialog;
class TarnwickWizard;

// The server address page: the address, the proxy choice, and what to do when a secure
// connection failed. It asks the driver for the authentication type and leads to the
// credentials page that type needs.
class TarnwickSetupPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TarnwickSetupPage(TarnwickWizard *wizard);
    ~TarnwickSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    bool isComplete() const override;

    void setServerUrl(const QString &url);
    void setAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    // Shows the error; with retryHTTPonly the user may choose how to go on.
    void setErrorString(const QString &message, bool retryHTTPonly);

    WizardProxySettingsDialog::WizardProxySettings proxySettings() const { return _proxySettings; }
    AddCertificateDialog *addCertificateDialog();

signals:
    void determineAuthType(const QUrl &url, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

public slots:
    void slotCertificateAccepted();
    void slotStyleChanged();

private slots:
    void slotOpenProxySettings();

private:
    void startChecking();
    void stopChecking();
    // Moves a login typed into the address to the credentials fields, so the address carries none.
    void takeUserInfo();

    TarnwickWizard *_tarnwickWizard;
    QLineEdit *_urlEdit;
    QLabel *_errorLabel;
    QProgressIndicator *_progressIndicator;
    AddCertificateDialog *_addCertDial = nullptr;
    WizardProxySettingsDialog *_proxyDialog = nullptr;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::NoAuthType;
    bool _authTypeKnown = false;
    bool _checking = false;
};

} // namespace TWC
