#pragma once

// An account's settings page in a test: real folders of an account on the test server,
// registered with a registry of their own, and the page built over them, offscreen.
// Header-only: the test links veldora_gui and veldora_testserver.

#include "settings/accountsettings.h"
#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel.h"
#include "serverfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTreeView>

#include <memory>

namespace TWC {

struct AccountPage
{
    QTemporaryDir local; // outlives the folders and their watchers
    ServerFixture<KnownCredentials> f;
    AccountStatePtr state;
    std::unique_ptr<FolderMan> folderMan;
    std::unique_ptr<AccountSettings> page;

    ~AccountPage()
    {
        page.reset();
        folderMan.reset();
    }

    bool start(bool connected = true)
    {
        if (!local.isValid() || !f.start())
            return false;
        static int accounts = 0;
        f.account->setId(QStringLiteral("acc%1").arg(++accounts));
        state = AccountStatePtr(new AccountState(f.account));
        state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
        folderMan = std::make_unique<FolderMan>();
        // Runs start only when a test starts them.
        folderMan->setSyncEnabled(false);
        return true;
    }

    Folder *add(const QString &alias, const QString &remote = QStringLiteral("/"), Vfs::Mode mode = Vfs::Off)
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = local.filePath(alias) + QLatin1Char('/');
        definition.targetPath = remote;
        definition.virtualFilesMode = mode;
        if (!QDir().mkpath(definition.localPath) || !mkdir(remote))
            return nullptr;
        const bool wasEnabled = folderMan->isSyncEnabled();
        Folder *folder = folderMan->addFolder(state.data(), definition);
        folderMan->setSyncEnabled(wasEnabled);
        return folder;
    }

    // A folder on the server's disk, below alice's root.
    bool mkdir(const QString &path)
    {
        QString item = QStringLiteral("alice/") + path;
        while (item.endsWith(QLatin1Char('/')))
            item.chop(1);
        return QDir().mkpath(f.server.localPath(QDir::cleanPath(item)));
    }

    AccountSettings &open(bool show = true)
    {
        page = std::make_unique<AccountSettings>(state.data());
        page->resize(800, 600);
        if (show)
            page->show();
        return *page;
    }

    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    QTreeView *view() const { return child<QTreeView>("_folderList"); }
    FolderStatusModel *model() const { return page->model(); }
    QModelIndex top(Folder *folder) const { return model()->indexOfPath(folder, QString()); }

    // Waits until the listing of `index` ended.
    bool listed(const QModelIndex &index, int timeoutMs = 10000) const
    {
        const QPersistentModelIndex persistent(index);
        return waitUntil(
            [&] {
                const auto *r = model()->recordForIndex(persistent);
                return r && !r->_fetchingJob && (r->_listed || r->_listingFailed);
            },
            timeoutMs);
    }

    // Lists the folder's sub-folders as the view does when it expands the row.
    bool list(Folder *folder)
    {
        const QModelIndex index = top(folder);
        if (model()->canFetchMore(index))
            model()->fetchMore(index);
        return listed(index);
    }
};

} // namespace TWC
