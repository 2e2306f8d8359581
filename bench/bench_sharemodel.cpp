// The share model with 500 shares: from the share manager's fetched list to the sorted model holding every
// row (models only: the list is parsed before each round, untimed). The model is bound to a synced file of the
// test server and reset before each round. The baseline inserts the same rows, one at a time as the share
// model does, into a plain list model behind a QSortFilterProxyModel sorting by one string role.
// Medians of 15 alternating rounds; limit 2.
#include "accountstate.h"
#include "benchcompare.h"
#include "configfile.h"
#include "filedetails/sharemanager.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "folderfixture.h"
#include "serverhelpers.h"
#include "testfiles.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <cstdio>

using namespace TWC;

namespace {

constexpr int shares = 500;
constexpr int rounds = 15;
constexpr double limit = 2.0;

class PlainModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size() || role != Qt::DisplayRole)
            return {};
        return _rows.at(index.row());
    }
    void clear()
    {
        beginResetModel();
        _rows.clear();
        endResetModel();
    }
    void append(const QString &row)
    {
        beginInsertRows({}, int(_rows.size()), int(_rows.size()));
        _rows.append(row);
        endInsertRows();
    }

private:
    QStringList _rows;
};

// A listing as the server writes it: a tenth links with labels, the rest users and groups, names in no order.
QJsonDocument listing()
{
    QJsonArray data;
    QRandomGenerator random(91);
    for (int i = 0; i < shares; ++i) {
        const QString name = QStringLiteral("%1 user %2").arg(QChar(u'A' + int(random.bounded(26)))).arg(random.bounded(100000));
        QJsonObject share{{"id", QString::number(i + 1)}, {"uid_owner", "alice"}, {"uid_file_owner", "alice"},
            {"displayname_owner", "Alice"}, {"path", "/report.txt"}, {"permissions", 19}, {"item_type", "file"}};
        if (i % 10 == 0) {
            share.insert("share_type", 3);
            share.insert("token", QStringLiteral("tok%1").arg(i));
            share.insert("label", name);
        } else {
            share.insert("share_type", i % 3 == 0 ? 1 : 0);
            share.insert("share_with", QStringLiteral("u%1").arg(i));
            share.insert("share_with_displayname", name);
        }
        data.append(share);
    }
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}, {"data", data}}}});
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir confDir;
    ConfigFile::setConfDir(confDir.path());

    FolderFixture f;
    if (!f.start())
        return 1;
    f.state->account()->setCapabilities(capabilitiesWith({{"files_sharing",
        QJsonObject{{"api_enabled", true}, {"default_permissions", 31}, {"public", QJsonObject{{"enabled", true}}}}}}));
    Folder *folder = f.folderMan->addFolder(f.state.data(), f.definition());
    f.folderMan->setSyncEnabled(false);
    const QString name = QStringLiteral("report.txt");
    if (!folder || !TestFiles::writeFile(f.local(name), "x") || !FolderFixture::setRecord(*folder, name, "00000123inst"))
        return 1;

    // Every fetch hands out new share objects; so does every round.
    const QJsonDocument reply = listing();
    ShareManager manager(f.state->account());
    QList<SharePtr> fetched = manager.parseShares(reply);
    if (fetched.size() != shares)
        return 1;

    ShareModel model;
    SortedShareModel sorted;
    sorted.setSourceModel(&model);
    model.setAccountState(f.state.data());
    model.setLocalPath(f.local(name));
    if (!waitUntil([&] { return !model.fetchOngoing() && model.hasInitialShareFetchCompleted(); }, 10000))
        return 1;

    QStringList texts;
    for (const SharePtr &share : fetched)
        texts.append(share->getShareWith() ? share->getShareWith()->format() : share.objectCast<LinkShare>()->getLabel());
    PlainModel plain;
    QSortFilterProxyModel plainSorted;
    plainSorted.setSourceModel(&plain);
    plainSorted.setSortRole(Qt::DisplayRole);
    plainSorted.sort(0);

    bool complete = true;
    const auto times = BenchCompare::compare(
        rounds,
        [&] {
            QMetaObject::invokeMethod(&model, "resetData");
            fetched = manager.parseShares(reply);
            BenchCompare::settle();
        },
        [&] {
            QMetaObject::invokeMethod(&model, "slotSharesFetched", Q_ARG(QList<TWC::SharePtr>, fetched));
            complete = complete && sorted.rowCount() == shares;
        },
        [&] {
            plain.clear();
            BenchCompare::settle();
        },
        [&] {
            for (const QString &text : std::as_const(texts))
                plain.append(text);
            complete = complete && plainSorted.rowCount() == shares;
        });
    BenchCompare::print("bench_sharemodel", "500 fetched shares into the sorted share model", times, limit);
    if (!complete) {
        std::printf("bench_sharemodel: the sorted models did not hold every row\n");
        return 1;
    }
    return 0;
}
