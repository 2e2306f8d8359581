// The settings widgets against bare Qt doing the same work, each a median of 5 rounds:
// a root listing of 5 000 folders built into the selective-sync tree against a QTreeWidget given as
// many checkable items in one call (limit 2); unchecking the root over them, the cascade, against a
// loop setting the same states with signals blocked (limit 5); sorting them by size against sorting
// them by name (limit 2); the connection security menu for a chain of 4 against a QMenu with as many
// label actions (limit 3). The listing is handed to the tree as the listing job hands it over.
#include "benchhome.h"
#include "account.h"
#include "accountstate.h"
#include "certificates.h"
#include "configfile.h"
#include "settings/selectivesyncdialog.h"
#include "settings/sslbutton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWidgetAction>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace TWC;

namespace {

// VELDORA_BENCH_FOLDERS makes the listing smaller, to look at one figure quickly.
const int folders = qEnvironmentVariableIsSet("VELDORA_BENCH_FOLDERS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_FOLDERS") : 5000;
constexpr int rounds = 5;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double timed(const std::function<void()> &setUp, const std::function<void()> &work)
{
    if (setUp)
        setUp();
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

bool report(const char *name, const QList<double> &ours, const QList<double> &baseline, double limit)
{
    const double o = median(ours);
    const double b = median(baseline);
    const double ratio = o / b;
    std::printf("%-58s ours %.2f ms   baseline %.2f ms   ratio %.2f\n", name, o, b, ratio);
    std::printf("  (limit %.1f) %s\n", limit, ratio <= limit ? "ok" : "OVER");
    std::fflush(stdout);
    return ratio <= limit;
}

AccountPtr offlineAccount(const QString &scheme)
{
    AccountPtr account = Account::create();
    // A closed loopback port: the tree's own listing fails at once and adds nothing.
    account->setUrl(QUrl(scheme + QStringLiteral("://127.0.0.1:1/")));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

QStringList listing(const AccountPtr &account)
{
    const QString base = account->davUrl().path() + QStringLiteral("Sync/");
    QStringList list { base };
    for (int i = 0; i < folders; ++i)
        list.append(base + QStringLiteral("folder %1/").arg(i, 5, 10, QLatin1Char('0')));
    return list;
}

struct Tree {
    std::unique_ptr<SelectiveSyncWidget> widget;
    QTreeWidget *tree = nullptr;

    void make(const AccountPtr &account)
    {
        widget = std::make_unique<SelectiveSyncWidget>(account);
        widget->setFolderInfo(QStringLiteral("Sync"), QStringLiteral("Sync"));
        tree = widget->findChild<QTreeWidget *>();
    }
    void fill(const QStringList &list)
    {
        QMetaObject::invokeMethod(widget.get(), "slotUpdateDirectories", Q_ARG(QStringList, list));
    }
};

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    bool ok = true;

    const AccountPtr account = offlineAccount(QStringLiteral("http"));
    const QStringList list = listing(account);

    // 1. Building the tree from the listing.
    {
        QList<double> ours, bare;
        for (int r = 0; r < rounds; ++r) {
            Tree t;
            ours.append(timed([&] { t.make(account); }, [&] { t.fill(list); }));
            if (t.tree->topLevelItem(0)->childCount() != folders)
                std::printf("the tree holds %d folders\n", t.tree->topLevelItem(0)->childCount());
            QTreeWidget plain;
            plain.setColumnCount(2);
            plain.setSortingEnabled(true);
            bare.append(timed({}, [&] {
                auto *root = new QTreeWidgetItem(QStringList(QStringLiteral("Sync")));
                root->setCheckState(0, Qt::Checked);
                QList<QTreeWidgetItem *> items;
                items.reserve(folders);
                for (int i = 1; i <= folders; ++i) {
                    auto *item = new QTreeWidgetItem(QStringList(list.at(i)));
                    item->setCheckState(0, Qt::Checked);
                    items.append(item);
                }
                root->addChildren(items);
                plain.addTopLevelItem(root);
            }));
        }
        ok &= report("root listing of 5000 folders into the tree", ours, bare, 2.0);
    }

    // 2. Unchecking the root: the cascade down every folder.
    {
        QList<double> ours, bare;
        for (int r = 0; r < rounds; ++r) {
            Tree t;
            ours.append(timed([&] { t.make(account); t.fill(list); },
                [&] { t.tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked); }));
            Tree u;
            u.make(account);
            u.fill(list);
            bare.append(timed({}, [&] {
                const QSignalBlocker blocker(u.tree);
                QTreeWidgetItem *root = u.tree->topLevelItem(0);
                for (int i = 0; i < root->childCount(); ++i)
                    root->child(i)->setCheckState(0, Qt::Unchecked);
                root->setCheckState(0, Qt::PartiallyChecked);
            }));
        }
        ok &= report("unchecking the root over 5000 folders", ours, bare, 5.0);
    }

    // 3. Sorting by size against sorting by name, from the same order.
    {
        QList<double> ours, bare;
        for (int r = 0; r < rounds; ++r) {
            Tree t;
            t.make(account);
            t.fill(list);
            QTreeWidgetItem *root = t.tree->topLevelItem(0);
            QRandomGenerator random(42);
            for (int i = 0; i < root->childCount(); ++i)
                root->child(i)->setData(1, Qt::UserRole, qint64(random.bounded(1 << 30)));
            ours.append(timed([&] { t.tree->sortByColumn(0, Qt::AscendingOrder); },
                [&] { t.tree->sortByColumn(1, Qt::AscendingOrder); }));
            bare.append(timed([&] { t.tree->sortByColumn(0, Qt::AscendingOrder); },
                [&] { t.tree->sortByColumn(0, Qt::DescendingOrder); }));
        }
        ok &= report("sorting 5000 folders by size (against by name)", ours, bare, 2.0);
    }

    // 4. The connection security menu for a chain of 4.
    {
        const AccountPtr tls = offlineAccount(QStringLiteral("https"));
        const KeyAndCertificate root = Certificates::makeCa(QStringLiteral("Root CA"));
        QList<QSslCertificate> chain;
        for (const QString &name : { QStringLiteral("leaf.example"), QStringLiteral("Intermediate 2"), QStringLiteral("Intermediate 1") })
            chain.append(QSslCertificate(Certificates::makeLeaf(root, name, true).certificatePem));
        chain.append(QSslCertificate(root.certificatePem));
        tls->setPeerCertificateChain(chain);
        tls->setServerVersion(QStringLiteral("30.0.4"));
        AccountStatePtr state(new AccountState(tls));
        state->setState(AccountState::Connected);
        SslButton button;
        // The store hands out parsed certificates; parsing the PEM again on each call is not the menu's work.
        const QList<QSslCertificate> systemStore { QSslCertificate(root.certificatePem) };
        button.setSystemCaCertificatesProvider([systemStore] { return systemStore; });
        button.setAccountState(state.data());
        button.slotUpdateMenu();
        // Counted as shown: each certificate's panel is there once its sub-menu opens.
        int labels = 0;
        for (QAction *action : button.menu()->actions()) {
            if (QMenu *sub = action->menu()) {
                Q_EMIT sub->aboutToShow();
                labels += int(sub->actions().size());
            } else {
                ++labels;
            }
        }
        constexpr int builds = 50;
        QList<double> ours, bare;
        for (int r = 0; r < rounds; ++r) {
            ours.append(timed({}, [&] {
                for (int i = 0; i < builds; ++i)
                    button.slotUpdateMenu();
            }));
            bare.append(timed({}, [&] {
                for (int i = 0; i < builds; ++i) {
                    QMenu menu;
                    for (int l = 0; l < labels; ++l) {
                        auto *action = new QWidgetAction(&menu);
                        action->setDefaultWidget(new QLabel(QStringLiteral("label %1").arg(l)));
                        menu.addAction(action);
                    }
                }
            }));
        }
        std::printf("the menu: %d label actions\n", labels);
        ok &= report("connection security menu for a chain of 4 (50 builds)", ours, bare, 3.0);
    }
    return ok ? 0 : 2;
}
