/*
 * Gives the account page's source files direct access to the widgets and to one common log
 * category.
 */
#pragma once

// The account page's form and log category, shared by its source files.

#include "settings/folderstatusview.h"
#include "settings/messagebar.h"
#include "settings/sslbutton.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace TWC {

// Declares the category for the including files; exactly one source file has to define it.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace Ui {

// Holds plain pointers and has no destructor, so it does not free the widgets. Each pointer is
// null until assigned, so the form must be set up before a slot uses it.
struct AccountSettings
{
    QWidget *accountStatus = nullptr;
    SslButton *sslButton = nullptr;
    QLabel *connectLabel = nullptr;
    MessageBar *encryptionMessage = nullptr;
    QLabel *quotaInfoLabel = nullptr;
    QProgressBar *quotaProgressBar = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *standardSyncTab = nullptr;
    // Its current row decides which folder the page's actions work on.
    FolderStatusView *_folderList = nullptr;
    QWidget *fileProviderTab = nullptr;
    QWidget *connectionSettingsTab = nullptr;
    QWidget *selectiveSyncStatus = nullptr;
    QLabel *selectiveSyncLabel = nullptr;
    QWidget *selectiveSyncButtons = nullptr;
    QPushButton *selectiveSyncCancel = nullptr;
    QPushButton *selectiveSyncApply = nullptr;
    QWidget *bigFolderUi = nullptr;
    QLabel *selectiveSyncNotification = nullptr;
    QPushButton *bigFolderSyncAll = nullptr;
    QPushButton *bigFolderSyncNone = nullptr;
    QPushButton *bigFolderApply = nullptr;

    void setupUi(QWidget *page);
};

} // namespace Ui
} // namespace TWC
