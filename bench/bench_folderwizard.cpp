// The folder wizard's server folder page opening a folder with 5 000 sub-folders: from the listing's
// answer (as the listing job hands it over) to the painted tree, against a bare QTreeWidget of the
// same size filled with the same names from the same answer and painted (limit 2). Medians of five
// alternating rounds.
#include "benchhome.h"
#include "account.h"
#include "benchcompare.h"
#include "configfile.h"
#include "wizard/folderwizard.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

// VELDORA_BENCH_FOLDERS makes the listing smaller, to look at the figure quickly.
const int folders = qEnvironmentVariableIsSet("VELDORA_BENCH_FOLDERS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_FOLDERS") : 5000;
constexpr int rounds = 5;

AccountPtr offlineAccount()
{
    AccountPtr account = Account::create();
    // A closed loopback port: the page's own listings fail at once and add nothing.
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

QTreeWidgetItem *childNamed(QTreeWidgetItem *item, const QString &name)
{
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name)
            return item->child(i);
    }
    return nullptr;
}

struct Page {
    std::unique_ptr<FolderWizardRemotePath> page;
    QTreeWidget *tree = nullptr;

    // The page shown with the account's top level listed and "Big" opened, its listing not yet in.
    void make(const AccountPtr &account, const QStringList &rootListing)
    {
        page = std::make_unique<FolderWizardRemotePath>(account);
        page->resize(520, 350);
        page->show();
        tree = page->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        QMetaObject::invokeMethod(page.get(), "slotUpdateDirectories", Q_ARG(QStringList, rootListing));
        tree->expandItem(childNamed(tree->topLevelItem(0), QStringLiteral("Big")));
        BenchCompare::settle();
    }
};

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));

    const AccountPtr account = offlineAccount();
    const QString davRoot = account->davUrl().path();
    const QStringList rootListing { davRoot, davRoot + QStringLiteral("Big/"), davRoot + QStringLiteral("Other/") };
    QStringList listing { davRoot + QStringLiteral("Big/") };
    for (int i = 0; i < folders; ++i)
        listing.append(davRoot + QStringLiteral("Big/folder %1/").arg(i, 5, 10, QLatin1Char('0')));

    Page ours;
    std::unique_ptr<QTreeWidget> bare;
    QTreeWidgetItem *bareBig = nullptr;
    const auto times = BenchCompare::compare(
        rounds, [&] { ours.make(account, rootListing); },
        [&] {
            QMetaObject::invokeMethod(ours.page.get(), "slotUpdateDirectories", Q_ARG(QStringList, listing));
            ours.tree->viewport()->repaint();
        },
        [&] {
            bare = std::make_unique<QTreeWidget>();
            bare->resize(480, 300);
            bare->setHeaderHidden(true);
            bare->show();
            auto *root = new QTreeWidgetItem(bare.get(), QStringList(QStringLiteral("Veldora")));
            bareBig = new QTreeWidgetItem(root, QStringList(QStringLiteral("Big")));
            new QTreeWidgetItem(root, QStringList(QStringLiteral("Other")));
            root->setExpanded(true);
            bareBig->setExpanded(true);
            BenchCompare::settle();
        },
        [&] {
            QList<QTreeWidgetItem *> items;
            items.reserve(listing.size());
            for (qsizetype i = 1; i < listing.size(); ++i)
                items.append(new QTreeWidgetItem(QStringList(listing.at(i).section(QLatin1Char('/'), -2, -2))));
            bareBig->addChildren(items);
            bare->viewport()->repaint();
        });

    QTreeWidgetItem *big = childNamed(ours.tree->topLevelItem(0), QStringLiteral("Big"));
    if (!big || big->childCount() != folders)
        std::printf("the page's tree holds %d folders below Big\n", big ? big->childCount() : -1);
    BenchCompare::print("folderwizard", "opening a folder of 5000 sub-folders (listing to painted tree)", times, 2.0);
    const double ratio = times.second > 0 ? times.first / times.second : 0;
    std::printf("ratio remote folder page, 5000 sub-folders, listing to painted tree: %.2f\n", ratio);
    return ratio <= 2.0 ? 0 : 2;
}
