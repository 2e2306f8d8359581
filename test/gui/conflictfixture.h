#pragma once

// Two sync folders of the tray program on one temporary tree, "Sync" paired with the test
// server's root and "Docs" with /Docs, beside a folder "outside" that belongs to neither; a
// recorder that answers every box asked through AskHook; and a snapshot of the whole tree.
// Header-only: the test links veldora_gui and veldora_testserver.

#include "askhook.h"
#include "folderfixture.h"
#include "screenshot.h"
#include "testfiles.h"
#include "utility.h"

#include <QDirIterator>
#include <QMap>
#include <QMessageBox>

#include <utility>

namespace TWC {

struct ConflictFixture {
    FolderFixture f;
    Folder *sync = nullptr;
    Folder *docs = nullptr;

    bool start(bool paused = true)
    {
        if (!f.start())
            return false;
        sync = addFolder(QStringLiteral("sync"), QStringLiteral("Sync"), QStringLiteral("/"), paused);
        docs = addFolder(QStringLiteral("docs"), QStringLiteral("Docs"), QStringLiteral("/Docs"), paused);
        return sync && docs && QDir().mkpath(path(QStringLiteral("outside")));
    }

    Folder *addFolder(const QString &alias, const QString &local, const QString &remote, bool paused)
    {
        if (!QDir().mkpath(path(local)))
            return nullptr;
        FolderDefinition def = f.definition(alias);
        def.localPath = FolderDefinition::prepareLocalPath(path(local));
        def.targetPath = remote;
        def.paused = paused;
        return f.add(def);
    }

    // An absolute path below the temporary tree.
    QString path(const QString &relative) const { return f.localDir.filePath(relative); }

    // Every entry below the tree but the journals: "d" for a folder, "l:<target>" for a link,
    // "f<mode>:<content>" for a file.
    QMap<QString, QString> tree() const
    {
        QMap<QString, QString> entries;
        QDirIterator it(f.localDir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString relative = QDir(f.localDir.path()).relativeFilePath(info.filePath());
            if (relative.contains(QLatin1String(".sync_")))
                continue;
            if (info.isSymLink())
                entries.insert(relative, QStringLiteral("l:") + info.symLinkTarget());
            else if (info.isDir())
                entries.insert(relative, QStringLiteral("d"));
            else
                entries.insert(relative,
                    QStringLiteral("f%1:").arg(TestFiles::modeOf(info.filePath()) & 0777, 0, 8)
                        + QString::fromUtf8(TestFiles::readFile(info.filePath())));
        }
        return entries;
    }
};

// A conflict copy's name for `name` (a relative path), as a sync run makes it.
inline QString conflictCopy(const QString &name)
{
    return Utility::makeConflictFileName(name, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), QStringLiteral("alice"));
}

// Answers each box asked through AskHook with the next answer (QMessageBox::Ok when none is
// left), and records it: "<title>|<text>|<standard buttons in hex>".
struct BoxRecorder {
    QStringList boxes;
    QList<int> answers;
    // Where the next box's screenshots go (build/screenshots/<name>-light|dark), once.
    QString screenshot;

    BoxRecorder()
    {
        AskHook::setHandler([this](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            if (!box) {
                boxes.append(dialog.windowTitle());
                return answers.isEmpty() ? int(QDialog::Rejected) : answers.takeFirst();
            }
            boxes.append(box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|')
                + QString::number(int(box->standardButtons()), 16));
            if (!screenshot.isEmpty())
                TestHelpers::saveLightAndDarkScreenshots(*box, std::exchange(screenshot, QString()));
            return answers.isEmpty() ? int(QMessageBox::Ok) : answers.takeFirst();
        });
    }
    ~BoxRecorder() { AskHook::setHandler({}); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;
};

} // namespace TWC
