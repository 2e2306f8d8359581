#pragma once

// An account settings page's folder list in a test: real folders of an account
// on the test server, registered with a registry of their own, and the folder
// status model under QAbstractItemModelTester in a tree view with its delegate.
// Header-only: the test links veldora_gui and veldora_testserver.

#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "serverfixture.h"
#include "syncengine.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace TWC {

struct FolderStatusPage
{
    static inline const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");

    QTemporaryDir local; // outlives the folders and their watchers
    ServerFixture<KnownCredentials> f;
    AccountStatePtr state;
    FolderMan folderMan;
    QWidget page;
    QTreeView *view = nullptr;
    FolderStatusDelegate *delegate = nullptr;
    FolderStatusModel *model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    // The view the page shows; a plain tree view unless set before showView.
    std::function<QTreeView *()> makeView;

    ~FolderStatusPage()
    {
        tester.reset();
        delete view;
        delete model;
    }

    bool start(bool connected = true)
    {
        if (!local.isValid() || !f.start())
            return false;
        static int accounts = 0;
        f.account->setId(QStringLiteral("page%1").arg(++accounts));
        state = AccountStatePtr(new AccountState(f.account));
        state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
        // Runs start only when a test starts them.
        folderMan.setSyncEnabled(false);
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
        return folderMan.addFolder(state.data(), definition);
    }

    // A folder on the server's disk, below alice's root.
    bool mkdir(const QString &path)
    {
        QString item = QStringLiteral("alice/") + path;
        while (item.endsWith(QLatin1Char('/')))
            item.chop(1);
        return QDir().mkpath(f.server.localPath(QDir::cleanPath(item)));
    }

    // The model, configured by `setup` before it is bound to the account.
    FolderStatusModel &attach(const std::function<void(FolderStatusModel &)> &setup = {})
    {
        model = new FolderStatusModel;
        if (setup)
            setup(*model);
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->attachAccountState(state.data());
        model->setParent(&page);
        return *model;
    }

    // The view as the page shows it: the model and delegate in a tree view of 600 × 400.
    QTreeView &showView(Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        if (!view) {
            auto *layout = new QVBoxLayout(&page);
            layout->setContentsMargins(0, 0, 0, 0);
            view = makeView ? makeView() : new QTreeView;
            view->setHeaderHidden(true);
            delegate = new FolderStatusDelegate;
            delegate->setParent(view);
            view->setItemDelegate(delegate);
            view->setModel(model);
            layout->addWidget(view);
        }
        page.setLayoutDirection(direction);
        page.resize(600, 400);
        page.show();
        return *view;
    }

    FolderStatusModel::SubFolderInfo *record(const QModelIndex &index) const { return model->recordForIndex(index); }

    // The top row of `folder`.
    QModelIndex top(Folder *folder) const { return model->indexOfPath(folder, QString()); }

    // Waits until the listing of `index` ended, listed or failed.
    bool listed(const QModelIndex &index, int timeoutMs = 10000) const
    {
        const QPersistentModelIndex persistent(index);
        return waitUntil(
            [&] {
                const auto *r = record(persistent);
                return r && !r->_fetchingJob && (r->_listed || r->_listingFailed);
            },
            timeoutMs);
    }

    // The display texts of the rows below `parent`.
    QStringList rows(const QModelIndex &parent) const
    {
        QStringList texts;
        for (int row = 0; row < model->rowCount(parent); ++row)
            texts.append(model->index(row, 0, parent).data().toString());
        return texts;
    }

    // Every listed row's check state below `parent`, as "path=state" in row order, depth first.
    QStringList checkStates(const QModelIndex &parent) const
    {
        QStringList states;
        const auto *r = record(parent);
        if (!r || r->hasLabel())
            return states;
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex child = model->index(row, 0, parent);
            states.append(QStringLiteral("%1=%2").arg(record(child)->_relativePath).arg(record(child)->_checkState));
            states += checkStates(child);
        }
        return states;
    }

    // Runs one sync of `folder` to its end; whether it ended.
    static bool sync(Folder *folder, int timeoutMs = 30000)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->markNotYetStarted();
        folder->startSync();
        return finished.wait(timeoutMs);
    }
};

} // namespace TWC
