#pragma once

#include "accountfwd.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWizard>
#include <QWizardPage>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace TWC {

class LsColJob;
class SelectiveSyncWidget;

// A wizard page that shows its warnings as one rich text.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

protected:
    static QString formatWarnings(const QStringList &warnings);
    // A yellow background for the label, darker in dark mode.
    static void applyWarningPalette(QWidget *label);
};

// Page 0: the local folder of the new sync connection.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    void changeEvent(QEvent *event) override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

protected slots:
    void slotChooseLocalFolder();

private:
    AccountPtr _account;
    QUrl _serverUrl;
    QGroupBox *_groupBox;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    QLabel *_warnLabel;
};

// Page 1: the server folder, a tree listed level by level.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    void changeEvent(QEvent *event) override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

protected slots:
    void showWarn(const QString &text = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    void changeStyle();
    LsColJob *runLsColJob(const QString &path);
    struct ChildIndex {
        QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> byName;
        // New items of parents already in the tree, added in one call per parent.
        QHash<QTreeWidgetItem *, QList<QTreeWidgetItem *>> pending;
    };
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, ChildIndex &index);
    static QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text);
    bool selectByPath(QString path);
    // The listed entries below the user's WebDAV root, relative to it; hostile ones left out.
    QStringList relativeEntries(const QStringList &list, const QString &listedPath) const;

    AccountPtr _account;
    QTimer _lscolTimer;
    QStringList _encryptedPaths;

    QGroupBox *_groupBox;
    QTreeWidget *_folderTreeWidget;
    QPushButton *_addFolderButton;
    QPushButton *_refreshButton;
    QLineEdit *_folderEntry;
    QFrame *_warnFrame;
    QLabel *_infoLabel;
    QLabel *_warnLabel;
};

// Page 2: the sub-folders to leave out, and virtual files where the branding offers them.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

private slots:
    void virtualFilesCheckboxClicked();

private:
    QString virtualFilesCheckboxText() const;

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

// Adds one sync folder to an account. Once accepted it offers the field "sourceFolder" and the
// properties "targetPath", "useVirtualFiles" and "selectiveSyncBlackList".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId { Page_Source = 0, Page_Target = 1, Page_SelectiveSync = 2 };

    explicit FolderWizard(const TWC::AccountPtr &account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reapplyTitleFormat();

    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace TWC
