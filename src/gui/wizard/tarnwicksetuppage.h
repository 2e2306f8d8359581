#pragma once

#include "determineauthtypejob.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QWizardPage>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressIndicator;

namespace TWC {

class AddCertificateDialog;
class PostfixLineEdit;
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
    bool isComplete() const override;
    int nextId() const override;

    void setAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    void setServerUrl(const QString &url);
    // The address to check, as typed or picked.
    QString url() const;

    WizardProxySettingsDialog::WizardProxySettings proxySettings() const { return _proxySettings; }
    AddCertificateDialog *addCertificateDialog();

signals:
    void determineAuthType(const QUrl &serverURL, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

public slots:
    // Shows the error; with retryHTTPonly the user may choose how to go on.
    void setErrorString(const QString &err, bool retryHTTPonly);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();

protected slots:
    void slotUrlChanged(const QString &url);
    void slotUrlEditFinished();
    void slotSetProxySettings();
    void setupCustomization();

private:
    void setupServerAddressDescriptionLabel();
    void customizeStyle();
    // Moves a login typed into the address to the credentials fields, so the address carries none.
    void takeUserInfo();
    // The edition's one server is checked without the user; when it fails the page must still lead on.
    static bool presetServerForced();
    void offerRetryOfPresetServer();

    TarnwickWizard *_tarnwickWizard;
    QLabel *_topLabel;
    QLabel *_logoLabel;
    QLabel *_serverAddressLabel;
    QComboBox *_comboBox;
    PostfixLineEdit *_leUrl;
    QLabel *_serverAddressDescriptionLabel;
    QLabel *_errorLabel;
    QHBoxLayout *_progressLayout;
    QLabel *_bottomLabel;
    QProgressIndicator *_progressIndicator;
    AddCertificateDialog *_addCertDial = nullptr;
    WizardProxySettingsDialog *_proxyDialog = nullptr;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
    QMetaObject::Connection _proxyButtonConnection;
    QString _serverUrl;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    bool _authTypeKnown = false;
    bool _checking = false;
};

} // namespace TWC
