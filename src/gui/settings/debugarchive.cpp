/*
 * Gathers local files and two generated texts into one zip file. writeDebugArchive drives it: it
 * checks the target directory, asks debugArchiveEntries for the list of files, copies them in one
 * by one with addLocalFile, then adds the command line and the build information with
 * addTextEntry. A local file that cannot be read does not stop the run, but the first error on the
 * archive side does. Closing the zip is part of the work, so its result is checked before success
 * is reported.
 */
#include "settings/debugarchive.h"

#include "askhook.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

namespace TWC {

Q_LOGGING_CATEGORY(lcDebugArchive, "quillmere.gui.debugarchive", QtInfoMsg)

namespace {

// Matched both as an argument of its own and, followed by "=", as the start of one.
const QString secretOption = QStringLiteral("--apppassword");
// The same eight characters stand in for a value of whatever length, so the length does not show
// either.
const QString mask = QStringLiteral("********");

// Used for failures before, during and after writing. The texts are looked up in the
// GeneralSettings translation context, which has to stay the same for existing translations to be
// found.
void showFailure()
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("TWC::GeneralSettings", "Failed to create debug archive"),
        QCoreApplication::translate("TWC::GeneralSettings", "Could not create debug archive in selected location!"), QMessageBox::Ok);
    AskHook::exec(box);
}

// Copies one local file into the archive; false when the archive could not take it.
// A local file that cannot be read is skipped (true) and leaves nothing behind in the archive.
bool addLocalFile(QuaZip &zip, const DebugArchiveEntry &entry)
{
    // Opened before the archive entry is started, which is why an unreadable file leaves no empty
    // entry in the zip.
    QFile in(entry.localFilename);
    if (!in.open(QIODevice::ReadOnly)) {
        qCInfo(lcDebugArchive) << "Skipping unreadable" << entry.localFilename << in.errorString();
        return true;
    }
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.zipFilename, entry.localFilename))) {
        qCWarning(lcDebugArchive) << "Cannot add" << entry.zipFilename << out.getZipError();
        return false;
    }
    // One buffer of 1 MiB serves the whole copy, so memory use does not grow with the file. A file
    // of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB, and the read that returns 0 ends the
    // loop.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            // Whatever was copied stays; a file that ends early is still better than none.
            qCInfo(lcDebugArchive) << "Read error in" << entry.localFilename << in.errorString();
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            qCWarning(lcDebugArchive) << "Cannot write" << entry.zipFilename << out.getZipError();
            return false;
        }
    }
    // Closing flushes the remaining compressed data and finishes the entry, so an error may show
    // up only now; the check has to come after it.
    out.close();
    if (out.getZipError() != ZIP_OK) {
        qCWarning(lcDebugArchive) << "Cannot finish" << entry.zipFilename << out.getZipError();
        return false;
    }
    return true;
}

bool addTextEntry(QuaZip &zip, const QString &name, const QByteArray &contents)
{
    QuaZipNewInfo info(name);
    // There is no local file to take permissions from, so they are set by hand: read and write for
    // the owner, read for everybody else.
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, info)) {
        qCWarning(lcDebugArchive) << "Cannot add" << name << out.getZipError();
        return false;
    }
    // The result is kept instead of returned at once, so the entry is closed whether or not the
    // write was complete.
    const bool written = out.write(contents) == contents.size();
    out.close();
    if (!written || out.getZipError() != ZIP_OK) {
        qCWarning(lcDebugArchive) << "Cannot write" << name << out.getZipError();
        return false;
    }
    return true;
}

} // namespace

QList<DebugArchiveEntry> debugArchiveEntries()
{
    QList<DebugArchiveEntry> list;
    const ConfigFile cfg;
    const QFileInfo config(cfg.configFile());
    list.append({ config.absoluteFilePath(), config.fileName() });

    const QString logDir = Logger::instance()->logDir();
    const QString logFile = Logger::instance()->logFile();
    // A log directory takes precedence over a single log file. Its files are listed without
    // descending into sub-directories; with neither set, no log is listed.
    if (!logDir.isEmpty()) {
        QDir dir(logDir);
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Unsorted);
        for (const QFileInfo &info : files)
            list.append({ info.absoluteFilePath(), QStringLiteral("logs/") + info.fileName() });
    } else if (!logFile.isEmpty()) {
        const QFileInfo info(logFile);
        list.append({ info.absoluteFilePath(), info.fileName() });
    }

    // Without a folder manager the list simply has no journals.
    if (FolderMan *folderMan = FolderMan::instance()) {
        const auto folders = folderMan->map();
        for (Folder *folder : folders) {
            const QString journal = folder->journalDb().databaseFilePath();
            const QFileInfo info(journal);
            list.append({ info.absoluteFilePath(), info.fileName() });
            // SQLite keeps recent changes in the "-wal" file until they are merged into the
            // database, so the journal alone could be out of date. These side files come and go,
            // hence the check.
            for (const QString &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
                const QFileInfo extra(journal + suffix);
                if (extra.exists())
                    list.append({ extra.absoluteFilePath(), extra.fileName() });
            }
        }
    }
    return list;
}

QString debugArchiveParameters(const QStringList &arguments)
{
    QStringList shown;
    shown.reserve(arguments.size());
    // Carries the masking over to the next argument: "app --apppassword abc -v" becomes "app
    // --apppassword ******** -v", and "--apppassword=abc" becomes "--apppassword=********". If the
    // option comes last, there is nothing left to mask.
    bool maskNext = false;
    for (const QString &argument : arguments) {
        if (maskNext) {
            shown.append(mask);
            maskNext = false;
        } else if (argument == secretOption) {
            shown.append(argument);
            maskNext = true;
        } else if (argument.startsWith(secretOption + QLatin1Char('='))) {
            shown.append(secretOption + QLatin1Char('=') + mask);
        } else {
            shown.append(argument);
        }
    }
    return shown.join(QLatin1Char(' '));
}

bool writeDebugArchive(const QString &filename)
{
    const QFileInfo target(filename);
    const QFileInfo dir(target.absolutePath());
    if (!dir.isDir() || !dir.isWritable()) {
        showFailure();
        return false;
    }

    // Listed before the zip is created, so a new archive placed in the log directory does not pick
    // up itself.
    const QList<DebugArchiveEntry> entries = debugArchiveEntries();
    QuaZip zip(filename);
    if (!zip.open(QuaZip::mdCreate)) {
        qCWarning(lcDebugArchive) << "Cannot create" << filename << zip.getZipError();
        showFailure();
        return false;
    }

    bool ok = true;
    for (const DebugArchiveEntry &entry : entries) {
        ok = addLocalFile(zip, entry);
        if (!ok)
            break;
    }
    const Theme *theme = Theme::instance();
    ok = ok && addTextEntry(zip, QStringLiteral("__quillmere_client_parameters.txt"), debugArchiveParameters(QCoreApplication::arguments()).toUtf8());
    ok = ok && addTextEntry(zip, QStringLiteral("__quillmere_client_buildinfo.txt"), (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8());
    // Runs after a failure too, so that the file is no longer open when it is removed below. On
    // success this writes the zip's central directory, without which the archive cannot be read.
    zip.close();
    ok = ok && zip.getZipError() == ZIP_OK;
    if (!ok) {
        // A half-written archive would look like a good one to whoever receives it.
        QFile::remove(filename);
        showFailure();
        return false;
    }
    return true;
}

} // namespace TWC
