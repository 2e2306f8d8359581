// The conflicts window's model and its bulk "keep both": the rows of 10 000 conflicts read when
// the list is set, against a loop doing the same stat reads and journal lookups (limit 1.5); 1 000
// conflict copies given their numbered names through the model's solvers, against plain renames
// to the same names (limit 3). Medians of five alternating rounds after a warm-up.
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "benchcompare.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "tray/syncconflictsmodel.h"
#include "utility.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace TWC;

namespace {

constexpr int rows = 10000;
constexpr int keepBothRows = 1000;
constexpr int rounds = 5;

QString copyName(int n)
{
    return Utility::makeConflictFileName(QStringLiteral("file%1.txt").arg(n), QDateTime(QDate(2026, 3, 1), QTime(10, 0)),
        QStringLiteral("alice"));
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The pairs 0..count-1: file<n>.txt and its conflict copy; the numbered names of an earlier round gone.
bool makePairs(const QString &dir, int count)
{
    for (int n = 0; n < count; ++n) {
        QFile::remove(dir + QStringLiteral("file%1_1.txt").arg(n));
        if (!QFileInfo::exists(dir + QStringLiteral("file%1.txt").arg(n)) && !writeFile(dir + QStringLiteral("file%1.txt").arg(n), "server"))
            return false;
        if (!QFileInfo::exists(dir + copyName(n)) && !writeFile(dir + copyName(n), "local version"))
            return false;
    }
    return true;
}

Activity conflict(const QString &alias, int n)
{
    Activity a;
    a._type = Activity::SyncFileItemType;
    a._id = n + 1;
    a._folderAlias = alias;
    a._filePath = copyName(n);
    a._itemStatus = SyncFileItem::Conflict;
    return a;
}

struct Read {
    qint64 existingSize;
    qint64 conflictSize;
    QDateTime existingTime;
    QDateTime conflictTime;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    QTemporaryDir local;
    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    AccountStatePtr state(AccountManager::instance()->addAccount(BenchAccount::create(QUrl(QStringLiteral("http://127.0.0.1:9")))));
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    definition.paused = true;
    QDir().mkpath(definition.localPath);
    Folder *folder = folderMan.addFolder(state.data(), definition);
    if (!folder || !makePairs(folder->path(), rows)) {
        std::printf("the folder could not be set up\n");
        return 1;
    }
    ActivityList conflicts;
    for (int n = 0; n < rows; ++n)
        conflicts.append(conflict(definition.alias, n));

    std::unique_ptr<SyncConflictsModel> model;
    QList<Read> reads;
    const auto setList = [&] { model->setConflictActivities(conflicts); };
    const auto loop = [&] {
        reads.reserve(conflicts.size());
        for (const Activity &activity : std::as_const(conflicts)) {
            Folder *f = FolderMan::instance()->folder(activity._folderAlias);
            const QString base = QString::fromUtf8(f->journalDb().conflictFileBaseName(activity._filePath.toUtf8()));
            const QDir dir(f->path());
            const QFileInfo existing(dir.filePath(base));
            const QFileInfo copy(dir.filePath(activity._filePath));
            reads.append({ existing.size(), copy.size(), existing.lastModified(), copy.lastModified() });
        }
    };
    model = std::make_unique<SyncConflictsModel>();
    setList();
    loop();
    const auto listTimes = BenchCompare::compare(
        rounds, [&] { model = std::make_unique<SyncConflictsModel>(); }, setList, [&] { reads.clear(); }, loop);
    if (model->rowCount() != rows || reads.size() != rows) {
        std::printf("rows missing (%d, %lld)\n", model->rowCount(), qlonglong(reads.size()));
        return 1;
    }
    BenchCompare::print("bench_conflicts", "10 000 conflicts listed", listTimes, 1.5);

    ActivityList some = conflicts.mid(0, keepBothRows);
    const QString dir = folder->path();
    const auto prepareModel = [&] {
        makePairs(dir, keepBothRows);
        model = std::make_unique<SyncConflictsModel>();
        model->setConflictActivities(some);
        model->selectAllConflicting(true);
        model->selectAllExisting(true);
    };
    const auto keepBoth = [&] { model->applySolution(); };
    const auto renames = [&] {
        for (int n = 0; n < keepBothRows; ++n)
            QFile::rename(dir + copyName(n), dir + QStringLiteral("file%1_1.txt").arg(n));
    };
    prepareModel();
    keepBoth();
    const auto keepTimes = BenchCompare::compare(
        rounds, prepareModel, keepBoth, [&] { makePairs(dir, keepBothRows); }, renames);
    for (int n = 0; n < keepBothRows; ++n) {
        if (!QFileInfo::exists(dir + QStringLiteral("file%1_1.txt").arg(n))) {
            std::printf("file%d_1.txt missing\n", n);
            return 1;
        }
    }
    BenchCompare::print("bench_conflicts", "keep both on 1 000 rows", keepTimes, 3);
    return 0;
}
