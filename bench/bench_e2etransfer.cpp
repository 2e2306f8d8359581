// A 1 GiB file uploaded into and downloaded from an end-to-end encrypted
// folder through the sync engine, against the same transfers of a plain
// folder in the same run: throughput (MB/s) and the ratio. The server runs in
// a child process (this program with --serve). Each engine run carries one
// file: an upload on the first device, then the download on a second one;
// rounds alternate between the folders and the best of each side counts.
// Beside the figures the peak of the temporary folder is printed against the
// file's size: the encrypted upload's own copy, and no more.
//
// Files live in VELDORA_BENCH_DIR (default: the system temporary folder).
#include "benchaccount.h"
#include "benchtransfer.h"
#include "benchtree.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "creds/keychainbackend.h"
#include "creds/memorykeychain.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "trelm_exclude.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

using namespace TWC;

namespace {

using namespace BenchTransfer;

// The bytes below a folder, as a sampled peak while an engine runs.
qint64 bytesBelow(const QString &path)
{
    qint64 sum = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sum += it.fileInfo().size();
    }
    return sum;
}

struct Device {
    AccountPtr account;
    QString local;
    std::unique_ptr<SyncJournalDb> journal;

    Device(const AccountPtr &account, const QString &root)
        : account(account)
        , local(root + QStringLiteral("/local/"))
        , journal(std::make_unique<SyncJournalDb>(root + QStringLiteral("/journal.db")))
    {
        QDir().mkpath(local);
    }

    // One engine run; its time in ns, or -1 when it failed.
    qint64 sync(qint64 *tempPeak = nullptr)
    {
        SyncEngine engine(account, local, SyncOptions(), QStringLiteral("/"), journal.get());
        engine.excludedFiles().addExcludeFilePath(ConfigFile::excludeFileFromSystem());
        engine.excludedFiles().reloadExcludeFiles();
        bool finished = false;
        bool success = false;
        QObject::connect(&engine, &SyncEngine::finished, &engine, [&](bool ok) {
            finished = true;
            success = ok;
        });
        QTimer sampler;
        const QString temp = QDir::tempPath();
        if (tempPeak) {
            *tempPeak = 0;
            QObject::connect(
                &sampler, &QTimer::timeout, &sampler, [&] { *tempPeak = qMax(*tempPeak, bytesBelow(temp)); });
            sampler.start(200);
        }
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return success ? timer.nsecsElapsed() : -1;
    }
};

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

double mbPerSecond(qint64 nanos)
{
    return nanos > 0 ? double(fileSize) / (double(nanos) / 1e9) / 1e6 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));

    const QString base = qEnvironmentVariable("VELDORA_BENCH_DIR", QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_e2etransfer-XXXXXX"));
    // The encrypted upload's own copy goes to the temporary folder: one of this run's, to be measured.
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    if (!dir.isValid() || !QDir().mkpath(temp)) {
        std::fprintf(stderr, "cannot use %s\n", qPrintable(base));
        return 1;
    }
    qputenv("TMPDIR", temp.toLocal8Bit());

    QProcess server;
    const int port = BenchTransfer::startServer(server, dir.filePath(QStringLiteral("server")));
    if (port <= 0)
        return 1;

    MemoryKeychainBackend keychain;
    KeychainBackend::setInstance(&keychain);
    const AccountPtr account = BenchAccount::create(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    account->setId(QStringLiteral("1"));
    QJsonObject capabilities = TestServer::defaultCapabilities();
    capabilities.insert(QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")));
    account->setCapabilities(capabilities.toVariantMap());
    account->setE2eEncryptionKeysGenerationAllowed(true);
    bool keysReady = false;
    QObject::connect(account->e2e(), &ClientSideEncryption::initializationFinished, [&keysReady] { keysReady = true; });
    account->e2e()->initialize(nullptr);
    while (!keysReady)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!account->e2e()->canEncrypt()) {
        std::fprintf(stderr, "the key set-up failed\n");
        return 1;
    }

    Device up(account, dir.filePath(QStringLiteral("up")));
    Device down(account, dir.filePath(QStringLiteral("down")));
    QDir().mkpath(up.local + QStringLiteral("plain"));
    QDir().mkpath(up.local + QStringLiteral("vault"));
    SyncJournalFileRecord record;
    if (up.sync() < 0 || !up.journal->getFileRecord(QStringLiteral("vault"), &record) || !record.isValid()) {
        std::fprintf(stderr, "the folders were not created\n");
        return 1;
    }
    EncryptFolderJob encrypt(account, up.journal.get(), QStringLiteral("vault"), QStringLiteral("vault"),
        QStringLiteral("/"), record._fileId, nullptr, nullptr);
    bool encrypted = false;
    bool encryptDone = false;
    QObject::connect(&encrypt, &EncryptFolderJob::finished, [&](int status) {
        encryptDone = true;
        encrypted = status == EncryptFolderJob::Success;
    });
    encrypt.start();
    while (!encryptDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!encrypted || down.sync() < 0) {
        std::fprintf(stderr, "the encrypted folder was not set up\n");
        return 1;
    }

    // The same bytes go into each folder; each file is one engine run up and one down.
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    if (!BenchTree::writeRandomFile(source, int(fileSize / (1024 * 1024)), 7)) {
        std::fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    // Rounds alternate between the folders; the best of each side counts, as the machine's load varies.
    qint64 upNs[2] = { -1, -1 };
    qint64 downNs[2] = { -1, -1 };
    qint64 tempPeak[2] = { 0, 0 };
    const QStringList folders { QStringLiteral("plain"), QStringLiteral("vault") };
    bool failed = false;
    const auto best = [&failed](qint64 &kept, qint64 measured) {
        failed = failed || measured < 0;
        kept = kept < 0 ? measured : qMin(kept, measured);
    };
    const int rounds
        = qEnvironmentVariableIsSet("VELDORA_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_ROUNDS") : 2;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const QString name = folders.at(i) + QStringLiteral("/big%1.bin").arg(round);
            const QString target = up.local + name;
            if (!QFile::copy(source, target)
                || !FileSystem::setModTime(target, QDateTime::currentSecsSinceEpoch() - 3600)) {
                std::fprintf(stderr, "cannot place the file\n");
                return 1;
            }
            qint64 peak = 0;
            best(upNs[i], up.sync(&peak));
            tempPeak[i] = qMax(tempPeak[i], peak);
            best(downNs[i], down.sync());
            failed = failed || !sameContent(source, down.local + name);
            // Both copies go before the next round, so that the folders hold one file at a time.
            QFile::remove(target);
            QFile::remove(down.local + name);
            if (up.sync() < 0 || down.sync() < 0) {
                std::fprintf(stderr, "the file could not be removed\n");
                return 1;
            }
        }
    }
    server.closeWriteChannel();
    server.waitForFinished(-1);

    if (failed) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "encrypted", "plain", "ratio");
    BenchTree::printFigure(
        "upload 1 GiB through the engine (>=0.6)", mbPerSecond(upNs[1]), mbPerSecond(upNs[0]), "MB/s");
    BenchTree::printFigure(
        "download 1 GiB through the engine (>=0.6)", mbPerSecond(downNs[1]), mbPerSecond(downNs[0]), "MB/s");
    // Against the file's own size: 1.0 is the one encrypted copy, the plain upload keeps none.
    BenchTree::printFigure(
        "  temporary copy while uploading (<=1.0)", double(tempPeak[1]) / 1e6, double(fileSize) / 1e6, "MB");
    BenchTree::printFigure("  temporary copy, plain folder", double(tempPeak[0]) / 1e6, double(fileSize) / 1e6, "MB");
    return 0;
}
