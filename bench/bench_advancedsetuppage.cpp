// The account wizard's last page choosing a local folder of 100 000 entries: its status run (path
// checks, the emptiness test, free space, the texts), against a plain QDir count of the same folder's
// entries (limit 1.5). Medians of three alternating rounds. The folder lives in VELDORA_BENCH_DIR
// (default /dev/shm where it exists); VELDORA_BENCH_ENTRIES makes it smaller.
#include "benchhome.h"
#include "benchcompare.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "wizard/tarnwickadvancedsetuppage.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdio>

using namespace TWC;

namespace {

const int entries = qEnvironmentVariableIsSet("VELDORA_BENCH_ENTRIES")
    ? qEnvironmentVariableIntValue("VELDORA_BENCH_ENTRIES")
    : 100000;
constexpr int rounds = 3;

QString benchDir()
{
    return qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
}

// Files and a folder every hundredth entry, as a user's folder holds both.
bool fill(const QString &path)
{
    QDir dir(path);
    for (int i = 0; i < entries; ++i) {
        const QString name = QStringLiteral("entry-%1").arg(i, 6, 10, QLatin1Char('0'));
        if (i % 100 == 0) {
            if (!dir.mkdir(name))
                return false;
        } else {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ConfigFile::setConfDir(home.filePath(QStringLiteral("config")));
    FolderMan folderMan;

    QTemporaryDir local(benchDir() + QStringLiteral("/veldora-advancedsetup-XXXXXX"));
    const QString folder = local.filePath(QStringLiteral("Sync"));
    if (!local.isValid() || !QDir().mkpath(folder) || !fill(folder)) {
        std::printf(
            "advancedsetuppage: the folder of %d entries could not be made in %s\n", entries, qPrintable(benchDir()));
        return 1;
    }

    TarnwickWizard wizard;
    wizard.setProperty("localFolder", home.filePath(QStringLiteral("Veldora")));
    auto *page = qobject_cast<TarnwickAdvancedSetupPage *>(wizard.page(WizardCommon::Page_AdvancedSetup));
    BenchCompare::settle();

    // A choice of the folder runs the page's status; the folder is chosen again each round.
    qsizetype counted = 0;
    const auto times = BenchCompare::compare(
        rounds, [] {},
        [page, &folder] { QMetaObject::invokeMethod(page, "slotLocalFolderChosen", Q_ARG(QString, folder)); }, [] {},
        [&folder, &counted] {
            counted = QDir(
                folder, QString(), QDir::NoSort, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                          .count();
        });

    auto *status = page->findChild<QLabel *>(QStringLiteral("syncModeLabel"));
    if (counted != entries || !status || !status->text().contains(QStringLiteral("not empty"))) {
        std::printf("advancedsetuppage: counted %lld entries of %d, status \"%s\"\n", qlonglong(counted), entries,
            status ? qPrintable(status->text()) : "");
        return 1;
    }
    BenchCompare::print("advancedsetuppage", "status of a folder of 100 000 entries vs a QDir count", times, 1.5);
    return 0;
}
