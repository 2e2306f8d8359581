#pragma once

// The file manager socket in a runtime folder of the test's own, over folders synced from the
// test server. Header-only: the test links veldora_gui and veldora_testserver.

#include "folderfixture.h"
#include "platform/localipc.h"
#include "socketapi/socketapi.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace TWC {

// The socket in a runtime folder of the test's own, and folders on an account of the test server.
struct SocketEnv {
    QTemporaryDir runtime;
    FolderFixture fx;

    bool start()
    {
        if (!runtime.isValid() || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        Platform::LocalIpc::setRuntimeFolderForTest(runtime.path());
        if (!fx.start())
            return false;
        // Runs only when a test starts one, so that no push comes unasked.
        fx.folderMan->setSyncEnabled(false);
        return fx.folderMan->socketApi()->isListening();
    }

    ~SocketEnv() { Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt); }

    // A folder of the registry at <local>/<name>, synced with the server folder /<name>.
    Folder *addFolder(const QString &alias, const QString &name)
    {
        QDir(fx.localDir.path()).mkpath(name);
        FolderDefinition def = fx.definition(alias);
        def.localPath = FolderDefinition::prepareLocalPath(fx.local(name));
        def.targetPath = QLatin1Char('/') + name;
        def.journalPath = QStringLiteral(".sync_%1.db").arg(alias);
        QDir(fx.server.server.localPath(fx.server.user)).mkpath(name);
        return fx.add(def);
    }

    SocketApi *api() const { return fx.folderMan->socketApi(); }
};

// A local file written a while ago, so that a sync does not take it for one still being written.
inline bool writeSettled(const QString &path, const QByteArray &content)
{
    if (!TestFiles::writeFile(path, content))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
}

} // namespace TWC
