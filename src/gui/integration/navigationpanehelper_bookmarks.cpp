// The side-bar lines of GTK file managers. The bookmarks file has no comments
// to mark our lines, so every line written is recorded under our own key, and
// only a line byte for byte equal to its record is ever taken out again.
#include "integration/navigationpanehelper.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/registry.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcNavPane)

namespace Registry = Platform::Registry;

namespace {
QByteArray bookmarkLine(const Folder &folder)
{
    QString name = folder.sidebarDisplayName();
    name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QUrl::fromLocalFile(folder.cleanPath()).toEncoded() + ' ' + name.toUtf8();
}

bool hasUri(const QList<QByteArray> &lines, const QByteArray &uri)
{
    for (const QByteArray &line : lines) {
        if (line == uri || line.startsWith(QByteArray(uri + ' ')))
            return true;
    }
    return false;
}
} // namespace

QString NavigationPaneHelper::bookmarksRecordKey()
{
    return QStringLiteral("Software\\%1\\GtkBookmarks").arg(Theme::instance()->appName());
}

QString NavigationPaneHelper::bookmarksFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/gtk-3.0/bookmarks");
}

void NavigationPaneHelper::updateBookmarks()
{
    const QString path = bookmarksFile();
    const QFileInfo info(path);
    if (info.isSymLink()) {
        qCInfo(lcNavPane) << "The bookmarks file is a link, left alone:" << path;
        return;
    }

    QHash<QString, QByteArray> wanted;
    if (_showInExplorerNavigationPane) {
        for (const Folder *folder : _folderMan->map()) {
            if (!folder->definition().navigationPaneClsid.isNull())
                wanted.insert(folder->definition().navigationPaneClsid.toString(), bookmarkLine(*folder));
        }
    }
    QHash<QString, QByteArray> recorded;
    QStringList names;
    Registry::valueNames(Registry::Hive::CurrentUser, bookmarksRecordKey(), &names);
    for (const QString &name : std::as_const(names)) {
        Registry::Value value;
        if (Registry::readValue(Registry::Hive::CurrentUser, bookmarksRecordKey(), name, &value) == Registry::Ok)
            recorded.insert(name, value.data.toString().toUtf8());
    }
    if (wanted.isEmpty() && recorded.isEmpty())
        return;

    QByteArray content;
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcNavPane) << "Cannot read the bookmarks file" << path << file.errorString();
            return;
        }
        content = file.readAll();
    }
    // The file's own lines and whether it ends with a newline stay as they are.
    QList<QByteArray> lines;
    bool endsWithNewline = true;
    if (!content.isEmpty()) {
        lines = content.split('\n');
        if (content.endsWith('\n'))
            lines.removeLast();
        else
            endsWithNewline = false;
    }

    bool changed = false;
    QStringList dropped;
    QList<QPair<QString, QByteArray>> added;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (wanted.value(it.key()) == it.value())
            continue;
        changed = lines.removeAll(it.value()) > 0 || changed;
        dropped.append(it.key());
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (lines.contains(it.value()))
            continue;
        // A line of the user's for the same folder wins; it is not ours to record.
        if (hasUri(lines, it.value().left(it.value().indexOf(' '))))
            continue;
        lines.append(it.value());
        changed = true;
        added.append({ it.key(), it.value() });
    }

    // The records follow the file: a file that could not be written keeps them for the next update.
    if (changed) {
        QDir().mkpath(info.absolutePath());
        QSaveFile file(path);
        QByteArray out = lines.join('\n');
        if (endsWithNewline && !lines.isEmpty())
            out += '\n';
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
            qCWarning(lcNavPane) << "Cannot write the bookmarks file" << path << file.errorString();
            return;
        }
    }
    for (const QString &clsid : std::as_const(dropped))
        Registry::deleteValue(Registry::Hive::CurrentUser, bookmarksRecordKey(), clsid);
    for (const auto &[clsid, line] : std::as_const(added))
        Registry::writeValue(Registry::Hive::CurrentUser, bookmarksRecordKey(), clsid, { Registry::String, QString::fromUtf8(line) });
}

} // namespace TWC
