#pragma once

// One sync folder of the tray program on a local directory, for benchmarks of what serves the
// file manager: a registry of its own that does not sync, and an account whose server is never
// reached.

#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"

struct BenchFolder
{
    TWC::FolderMan folderMan;
    TWC::AccountPtr account = TWC::Account::create();
    TWC::AccountStatePtr state;
    TWC::Folder *folder = nullptr;

    // The folder at `root`, which must exist; false when it could not be added.
    bool make(const QString &root)
    {
        folderMan.setSyncEnabled(false);
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        state = TWC::AccountStatePtr(new TWC::AccountState(account));
        state->setState(TWC::AccountState::Connected);
        TWC::FolderDefinition def;
        def.alias = QStringLiteral("0");
        def.localPath = TWC::FolderDefinition::prepareLocalPath(root);
        def.targetPath = QStringLiteral("/");
        def.journalPath = def.defaultJournalPath(account);
        folder = folderMan.addFolder(state.data(), def);
        return folder != nullptr;
    }
};
