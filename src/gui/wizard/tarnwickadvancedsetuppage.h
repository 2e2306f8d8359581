/*
 * Declares the wizard page that checks a local folder, offers the ways to sync it and starts the
 * set-up. A newly chosen folder goes through the status update, which refreshes the free space,
 * the warning for a non-empty folder and the error text. The remote size arrives later from the
 * network and feeds the same check, unless the set-up has begun by then. Pressing "Connect" emits
 * createLocalAndRemoteFolders and keeps the page open; it can be left only once _created is set.
 */
#pragma once

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWizardPage>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QNetworkReply;
class QProgressIndicator;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace TWC {

class ElidedLabel;
class TarnwickWizard;

// The last page of the account wizard: who is connected where, the local folder and how to sync it.
// "Connect" asks the setup driver to create the folders and waits for its answer.
class TarnwickAdvancedSetupPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TarnwickAdvancedSetupPage(TarnwickWizard *wizard);
    ~TarnwickAdvancedSetupPage() override;

    void initializePage() override;
    // Returns false on the pass that starts the folder creation, and true only on a later pass
    // with _created set.
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;
    void setRemoteFolder(const QString &remoteFolder);
    void directoriesCreated();

    // The size of the remote folder the last quota answer gave, -1 while none is known.
    qint64 remoteSize() const { return _rSize; }

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public slots:
    void setErrorString(const QString &errorString);
    void slotStyleChanged();

private slots:
    void slotSelectFolder();
    // An empty string stands for a cancelled dialog: the folder stays and the status is still
    // refreshed.
    void slotLocalFolderChosen(const QString &folder);
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);
    void slotQuotaRetrievedWithError(QNetworkReply *reply);

private:
    void buildForm();
    void setRadioChecked(QRadioButton *radio);
    void updateStatus();
    void updateStatusWhileEditing();
    void updateVirtualFilesOption(const QString &localFolder);
    QString virtualFilesText() const;
    void startQuotaRequest();
    void startAvatarRequest();
    void showUserInformation();
    void customizeStyle();
    void forceOverrideAcceptance();
    // Free bytes on the volume of the folder or of its nearest existing parent, -1 when that
    // volume cannot be read.
    qint64 availableLocalSpace() const;
    QUrl serverUrl() const;
    static QString notEnoughSpaceText();

    TarnwickWizard *_tarnwickWizard;
    // Set while the folders are being created; a late quota answer does not refresh the status in
    // that time.
    bool _checking = false;
    bool _created = false;
    // The result of the path check alone: too little space shows an error but leaves this flag as
    // it is.
    bool _localFolderValid = false;
    bool _overrideClearingArmed = false;
    QProgressIndicator *_progressIndicator;
    // Empty or "/" means the whole account, and the texts then name no remote folder.
    QString _remoteFolder;
    // A single "/" is the stub for "nothing chosen yet"; the end of the selection dialog replaces
    // it.
    QStringList _selectiveSyncBlacklist;
    qint64 _rSize = -1;
    ElidedLabel *_localFolderPathLabel = nullptr;

    // The form.
    QGridLayout *_gridLayout2 = nullptr;
    QVBoxLayout *_verticalLayout = nullptr;
    QHBoxLayout *_resultLayout = nullptr;
    QLabel *_topLabel = nullptr;
    QGridLayout *_locationsGridLayout = nullptr;
    QLabel *_lServerIcon = nullptr;
    QLabel *_syncLogoLabel = nullptr;
    QLabel *_lLocal = nullptr;
    QLabel *_userNameLabel = nullptr;
    QLabel *_localFolderDescriptionLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QLabel *_lFreeSpace = nullptr;
    QPushButton *_pbSelectLocalFolder = nullptr;
    QVBoxLayout *_wSyncStrategy = nullptr;
    QRadioButton *_rSyncEverything = nullptr;
    QLabel *_lSyncEverythingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxSize = nullptr;
    QSpinBox *_confSpinBox = nullptr;
    QLabel *_confTraillingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxExternal = nullptr;
    QRadioButton *_rSelectiveSync = nullptr;
    QPushButton *_bSelectiveSync = nullptr;
    QLabel *_lSelectiveSyncSizeLabel = nullptr;
    // Null once initializePage has dropped the virtual files row, so test it before use.
    QHBoxLayout *_lVirtualFileSync = nullptr;
    QRadioButton *_rVirtualFileSync = nullptr;
    QWidget *_resolutionWidget = nullptr;
    QLabel *_syncModeLabel = nullptr;
    QRadioButton *_rKeepLocal = nullptr;
    QRadioButton *_cbSyncFromScratch = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace TWC
