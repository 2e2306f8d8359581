// The conflicts window's model and its bulk "keep both": the rows of 10 000 conflicts read when
// the list is set, against a loop doing the same stat reads and journal lookups (limit 1.5); 1 000
// conflict copies given their numbered names through the model's solvers, against plain renames
// to the same names (limit 3); the conflicts window over 1 000 conflicts from its making to its first
// frame, against a bare ApplicationWindow listing the same rows from a plain model with the same kind
// of delegate: two icons of the tray's image provider, the same labels and boxes (limit 2, and at most
// 100 ms). Medians of five alternating rounds after a warm-up.
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "benchcompare.h"
#include "benchframe.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/syncconflictsmodel.h"
#include "tray/trayimageprovider.h"
#include "utility.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace TWC;

namespace {

// The number of pairs made on disk, and the number of rows both sides of the first comparison must
// report before its figure is printed.
constexpr int rows = 10000;
// The two later parts work on the first 1 000 of the pairs, a prefix of the list, so the pairs
// numbered 1000 to 9999 are left alone after the listing part.
constexpr int keepBothRows = 1000;
constexpr int rounds = 5;

// Date and user are fixed, so the same n gives the same name each time. The file on disk, the
// activity's path and the source of the plain rename all come from here and have to agree.
QString copyName(int n)
{
    return Utility::makeConflictFileName(QStringLiteral("file%1.txt").arg(n), QDateTime(QDate(2026, 3, 1), QTime(10, 0)),
        QStringLiteral("alice"));
}

// True only if the file opens and the whole of the data is accepted. WriteOnly truncates, so an
// older file is replaced, not appended to.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The pairs 0..count-1: file<n>.txt and its conflict copy; the numbered names of an earlier round gone.
bool makePairs(const QString &dir, int count)
{
    for (int n = 0; n < count; ++n) {
        // The result is ignored because on a first run there is no numbered file to remove. The
        // removal matters in later rounds: a file7_1.txt left over would already hold the name
        // that pair 7 is to be given.
        QFile::remove(dir + QStringLiteral("file%1_1.txt").arg(n));
        // Existing files are kept, so a later call writes only what a round used up. After a round
        // of renames that is the conflict copy alone, as file7.txt has stayed in place.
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
    // Ids start at 1, so row 0 gets id 1 and row 9999 gets id 10000, with no duplicates in the
    // list.
    a._id = n + 1;
    a._folderAlias = alias;
    // The path is relative to the folder; the bare loop below joins it to the folder's path before
    // reading the file.
    a._filePath = copyName(n);
    a._itemStatus = SyncFileItem::Conflict;
    return a;
}

// The delegate's required properties are filled by role name, so they must match the names the
// plain model takes over from SyncConflictsModel. A ListView makes delegates only for the visible
// area and its cache: at height 300 and 100 a row, three rows are in view, so the list's length
// alone does not multiply the items made.
const QByteArray bareWindow = R"QML(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    required property var rows
    width: 600; height: 300
    ListView {
        anchors.fill: parent
        model: rows
        delegate: Item {
            required property string existingFileName
            required property string existingSize
            required property string conflictSize
            required property string existingDate
            required property string conflictDate
            required property url existingPreviewUrl
            required property url conflictPreviewUrl
            width: ListView.view.width; height: 100
            Label { id: name; text: parent.existingFileName; font.bold: true; font.pixelSize: 15 }
            RowLayout {
                anchors.top: name.bottom; anchors.bottom: parent.bottom; width: parent.width
                RowLayout {
                    Layout.fillWidth: true
                    CheckBox {}
                    Image { source: conflictPreviewUrl; width: 48; height: 48; sourceSize.width: 48; sourceSize.height: 48 }
                    ColumnLayout {
                        Label { text: "Local version"; font.pixelSize: 15 }
                        Label { text: conflictDate; font.pixelSize: 15 }
                        Label { text: conflictSize; font.pixelSize: 15 }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    CheckBox {}
                    Image { source: existingPreviewUrl; width: 48; height: 48; sourceSize.width: 48; sourceSize.height: 48 }
                    ColumnLayout {
                        Label { text: "Server version"; font.pixelSize: 15 }
                        Label { text: existingDate; font.pixelSize: 15 }
                        Label { text: existingSize; font.pixelSize: 15 }
                    }
                }
            }
        }
    }
}
)QML";

// Milliseconds from making the window to its first frame.
double firstFrame(QQmlComponent &component, const QVariantMap &properties)
{
    QElapsedTimer timer;
    // Started before the object is created, so the time covers building the items as well as
    // drawing them. The component itself is made once by the caller and reused in each round.
    timer.start();
    // The pointer owns the window, which is destroyed on return, so windows of earlier rounds do
    // not pile up.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    // Null if creation failed, or if the root object is not a window. No elapsed time is negative,
    // so -1 can mark the failure for the caller.
    if (!window) {
        std::printf("a window did not load: %s\n", qPrintable(component.errorString()));
        return -1;
    }
    return firstFrameAfter(window, timer);
}

// Filled by position in the loop below: both sizes first, then both times, the existing file
// before the copy. Swapping two fields of the same type would still compile.
struct Read {
    qint64 existingSize;
    qint64 conflictSize;
    QDateTime existingTime;
    QDateTime conflictTime;
};

} // namespace

int main(int argc, char **argv)
{
    // Both variables are set before the application object exists, since Qt reads them while it
    // starts up its logging and its scene graph.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    qputenv("QT_QUICK_BACKEND", "software");
    const BenchHome home;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Systray::setSystemTrayAvailableForTest(false);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    // Declared before the folder manager, so it is destroyed after it: the directory stays until
    // the manager and its folder are gone.
    QTemporaryDir local;
    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    AccountStatePtr state(AccountManager::instance()->addAccount(BenchAccount::create(QUrl(QStringLiteral("http://127.0.0.1:9")))));
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    // The slash at the end counts: the pairs' paths are made by plain concatenation of directory
    // and name.
    definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    // Paused, with syncing switched off in the manager too, because the pairs have to stay as
    // makePairs left them between the rounds.
    definition.paused = true;
    // Opening a file for writing does not create its directory, so this has to come before the
    // pairs are written.
    QDir().mkpath(definition.localPath);
    Folder *folder = folderMan.addFolder(state.data(), definition);
    // The null test comes first, so the path is not asked of a folder that could not be added.
    if (!folder || !makePairs(folder->path(), rows)) {
        std::printf("the folder could not be set up\n");
        return 1;
    }
    ActivityList conflicts;
    for (int n = 0; n < rows; ++n)
        conflicts.append(conflict(definition.alias, n));

    std::unique_ptr<SyncConflictsModel> model;
    QList<Read> reads;
    // The lambda holds a reference to the pointer, not to one model, so it works on whichever
    // model was made last. A model must exist before it is called.
    const auto setList = [&] { model->setConflictActivities(conflicts); };
    const auto loop = [&] {
        reads.reserve(conflicts.size());
        // A range-for over a non-const QList calls the detaching begin(), which would copy all the
        // activities if the list's data were shared at that moment.
        for (const Activity &activity : std::as_const(conflicts)) {
            Folder *f = FolderMan::instance()->folder(activity._folderAlias);
            const QString base = QString::fromUtf8(f->journalDb().conflictFileBaseName(activity._filePath.toUtf8()));
            const QDir dir(f->path());
            const QFileInfo existing(dir.filePath(base));
            const QFileInfo copy(dir.filePath(activity._filePath));
            reads.append({ existing.size(), copy.size(), existing.lastModified(), copy.lastModified() });
        }
    };
    // One run of each side before the comparison, so neither pays alone for the first access to
    // the files.
    model = std::make_unique<SyncConflictsModel>();
    setList();
    loop();
    // Each side has its own preparation: a new model for the one, an emptied list for the other.
    // Without the clear, reads would hold 20 000 entries after the run above and one more round,
    // and the check below would fail.
    const auto listTimes = BenchCompare::compare(
        rounds, [&] { model = std::make_unique<SyncConflictsModel>(); }, setList, [&] { reads.clear(); }, loop);
    // A time counts only if both sides handled all the rows. The cast makes the list's size match
    // %lld whatever its own type is.
    if (model->rowCount() != rows || reads.size() != rows) {
        std::printf("rows missing (%d, %lld)\n", model->rowCount(), qlonglong(reads.size()));
        return 1;
    }
    BenchCompare::print("bench_conflicts", "10 000 conflicts listed", listTimes, 1.5);

    ActivityList some = conflicts.mid(0, keepBothRows);
    const QString dir = folder->path();
    const auto prepareModel = [&] {
        // The files come first, as the model reads them when its list is set. The selections come
        // last, as they apply to rows that must already be there.
        makePairs(dir, keepBothRows);
        model = std::make_unique<SyncConflictsModel>();
        model->setConflictActivities(some);
        // Selecting both the copy and the existing file in each row is what makes the solution
        // "keep both" and not a choice of one.
        model->selectAllConflicting(true);
        model->selectAllExisting(true);
    };
    const auto keepBoth = [&] { model->applySolution(); };
    const auto renames = [&] {
        // QFile::rename does not overwrite: it fails if the target exists. That is why makePairs
        // runs before each round here as well.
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

    // The window: the rows of 1 000 conflicts, a plain model of the same rows for the bare one.
    makePairs(dir, keepBothRows);
    QStandardItemModel plain;
    {
        // A model used only to read the rows. The values are copied into the items, so it can go
        // at the end of this block.
        SyncConflictsModel rowsOf;
        rowsOf.setConflictActivities(some);
        plain.setItemRoleNames(rowsOf.roleNames());
        for (int row = 0; row < rowsOf.rowCount(); ++row) {
            auto *item = new QStandardItem;
            // Walks the enum's values from the first role to the last, both included. A role
            // placed outside that range would be missing from the plain model, and the bare
            // delegate could not fill a property of that name.
            for (int role = int(SyncConflictsModel::SyncConflictRoles::ExistingFileName);
                 role <= int(SyncConflictsModel::SyncConflictRoles::ConflictPreviewUrl); ++role)
                item->setData(rowsOf.data(rowsOf.index(row), role), role);
            // The model takes ownership of the item.
            plain.appendRow(item);
        }
    }
    tarnWickGui hub(nullptr);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine takes ownership of the provider. Both windows are made by this one engine, so
    // their icons come through the same provider.
    engine.addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    QQmlComponent conflictsWindow(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/tray/ResolveConflictsDialog.qml")));
    QQmlComponent bare(&engine);
    // The text comes from memory; the URL serves as the component's name in messages and as the
    // base for relative addresses.
    bare.setData(bareWindow, QUrl(QStringLiteral("qrc:/bench/conflicts.qml")));
    const QVariantMap ourProperties { { QStringLiteral("allConflicts"), QVariant::fromValue(some) } };
    const QVariantMap bareProperties { { QStringLiteral("rows"), QVariant::fromValue(static_cast<QObject *>(&plain)) } };
    const QVariantMap emptyProperties { { QStringLiteral("allConflicts"), QVariant::fromValue(ActivityList()) } };
    std::vector<double> ourFrames;
    std::vector<double> bareFrames;
    std::vector<double> emptyFrames;
    // Six passes for five samples, since pass 0 is dropped below. The three windows take turns in
    // each pass, so a slow spell of the machine does not fall on one of them alone.
    for (int round = 0; round <= rounds; ++round) {
        const double e = firstFrame(conflictsWindow, emptyProperties);
        const double o = firstFrame(conflictsWindow, ourProperties);
        const double b = firstFrame(bare, bareProperties);
        if (o < 0 || b < 0)
            return 1;
        if (round == 0)
            continue; // warm-up
        ourFrames.push_back(o);
        bareFrames.push_back(b);
        emptyFrames.push_back(e);
    }
    const std::pair<double, double> frames { BenchCompare::median(ourFrames), BenchCompare::median(bareFrames) };
    BenchCompare::print("bench_conflicts", "the window with 1 000 rows, first frame", frames, 2);
    // Where the window's time goes: the rows read when the list is set, and the window without rows.
    std::vector<double> reads1000;
    for (int round = 0; round < rounds; ++round) {
        // A new model each round, so the list is set on an empty model as it is for a new window.
        SyncConflictsModel fresh;
        reads1000.push_back(BenchCompare::timedMs([&] { fresh.setConflictActivities(some); }));
    }
    // The verdict is text only: an "OVER" here leaves main's result at 0.
    std::printf("bench_conflicts: the window's first frame: %.2f ms (limit 100 ms) %s; of it the 1 000 rows read %.2f ms,"
                " the window without rows %.2f ms\n",
        frames.first, frames.first <= 100 ? "ok" : "OVER", BenchCompare::median(reads1000), BenchCompare::median(emptyFrames));
    return 0;
}
