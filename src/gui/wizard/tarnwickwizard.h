#pragma once

#include "accountfwd.h"
#include "determineauthtypejob.h"
#include "vfs.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>
#include <QWizard>

#include <functional>
#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class Flow2AuthCredsPage;
class TarnwickAdvancedSetupPage;
class TarnwickHttpCredsPage;
class TarnwickSetupPage;
class TermsOfServiceWizardPage;
class WebViewPage;

// The window in which the user adds an account. It does no network work: the pages'
// requests go to the setup driver through its signals, and the driver answers through it.
class TarnwickWizard : public QWizard {
    Q_OBJECT
public:
    explicit TarnwickWizard(QWidget *parent = nullptr);
    ~TarnwickWizard() override;

    AccountPtr account() const { return _account; }
    void setAccount(AccountPtr account);
    QString twUrl() const;
    void setTWUrl(const QString &url);
    AbstractCredentials *getCredentials() const;

    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;

    bool needsToAcceptTermsOfService() const { return _needsToAcceptTermsOfService; }
    void setNeedsToAcceptTermsOfService(bool needs) { _needsToAcceptTermsOfService = needs; }
    bool isForceLoginV2() const { return _isForceLoginV2; }

    void displayError(const QString &message, bool retryHTTPonly);
    void bringToTop();
    static void centerWindow(QWidget *widget);

    // Asks before virtual files are switched on; the callback gets the answer once.
    static void askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback);

    // The virtual-files mode the wizard offers: the best plug-in found, unless a test said which modes exist.
    static Vfs::Mode bestVfsMode();
    static void setBestVfsModeForTests(std::optional<Vfs::Mode> mode);

    // What the client certificate dialog loaded; empty until a bundle was loaded.
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;

    // The credentials page the server's authentication type chose; null until then.
    AbstractCredentialsWizardPage *credentialsPage() const { return _credentialsPage; }

signals:
    void clearPendingRequests();
    void determineAuthType(const QUrl &url, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToTWUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    // 1 accepted, 0 rejected; once per run.
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();
    void wizardClosed();

public slots:
    void setAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &msg);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();
    QList<QSize> pageSizes() const;

    AccountPtr _account;
    TarnwickSetupPage *_setupPage;
    TarnwickHttpCredsPage *_httpCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    TermsOfServiceWizardPage *_termsOfServicePage;
    TarnwickAdvancedSetupPage *_advancedSetupPage;
    WebViewPage *_webViewPage;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    bool _isForceLoginV2 = false;
    bool _needsToAcceptTermsOfService = false;
};

} // namespace TWC
