#pragma once

#include <QStringList>
#include <QWizardPage>

class QCheckBox;
class QLabel;

namespace TWC {

class TarnwickWizard;

// The local folder and the sync options of the first sync folder; the last page.
class TarnwickAdvancedSetupPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TarnwickAdvancedSetupPage(TarnwickWizard *wizard);

    int nextId() const override;
    bool isComplete() const override;
    void initializePage() override;
    bool validatePage() override;

    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const { return {}; }
    bool useVirtualFileSync() const { return false; }
    bool isConfirmBigFolderChecked() const { return false; }

    void setRemoteFolder(const QString &remoteFolder);
    void directoriesCreated();
    void setErrorString(const QString &message);

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public slots:
    void slotStyleChanged();

private:
    TarnwickWizard *_tarnwickWizard;
    QLabel *_errorLabel;
    QCheckBox *_syncFromScratch;
    QString _remoteFolder;
    bool _created = false;
    bool _checking = false;
};

} // namespace TWC
