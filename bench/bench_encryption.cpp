// File encryption and streaming decryption of 512 MiB against the AES-128-GCM
// throughput that `openssl speed -evp aes-128-gcm` measures in the same run
// (its best figure of the 8 KiB and 16 KiB blocks, the buffer size that
// `openssl enc` works in). File encryption includes reading and writing the
// files, so it is also set against a plain copy of the same file, the ceiling
// that the file system puts on it; streaming decryption is fed from memory, as
// a download is.
#include "benchtree.h"
#include "encryptionhelper.h"
#include "streamingdecryptor.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 fileSize = qint64(512) << 20;

// Bytes per second of the best large-block figure; 0 when openssl cannot be run.
double opensslSpeed()
{
    QProcess p;
    p.start(QStringLiteral("openssl"),
        {QStringLiteral("speed"), QStringLiteral("-mr"), QStringLiteral("-seconds"), QStringLiteral("3"),
            QStringLiteral("-evp"), QStringLiteral("aes-128-gcm")});
    if (!p.waitForFinished(-1))
        return 0;
    // "+F:<n>:<name>:<16>:<64>:<256>:<1024>:<8192>:<16384>", bytes per second for each block size.
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.size() >= 9 && fields.at(0) == "+F")
            return std::max(fields.at(7).toDouble(), fields.at(8).toDouble());
    }
    return 0;
}

// The download arrives in memory in pieces of 64 KiB; the last one carries the whole tag.
bool streamDecrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed)
{
    TWC::EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(sealed.size()));
    qint64 plainBytes = 0;
    for (qint64 at = 0; at < sealed.size();) {
        qint64 size = qMin<qint64>(64 * 1024, sealed.size() - at);
        if (sealed.size() - at - size < 16)
            size = sealed.size() - at;
        plainBytes += decryptor.chunkDecryption(sealed.constData() + at, quint64(size)).size();
        at += size;
    }
    return decryptor.isFinished() && plainBytes == fileSize;
}

// The ceiling that the file system sets: the same bytes copied into a new file in the same pieces.
bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (qint64 read; (read = in.read(piece.data(), piece.size())) > 0;) {
        if (out.write(piece.constData(), read) != read)
            return false;
    }
    return true;
}

double mibPerSecond(double ms)
{
    return double(fileSize) / (1 << 20) / (ms / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString plainPath = tmp.filePath(QStringLiteral("plain.bin"));
    const QString sealedPath = tmp.filePath(QStringLiteral("sealed.bin"));
    if (!BenchTree::writeRandomFile(plainPath, int(fileSize >> 20), 7))
        return 1;
    const QByteArray key = TWC::EncryptionHelper::generateRandom(16);
    const QByteArray iv = TWC::EncryptionHelper::generateRandom(16);

    // The strictest baseline: the better of a run before and one after ours.
    double speed = opensslSpeed();

    const int rounds = 5;
    bool ok = true;
    double encryptMs = 1e300;
    double copyMs = 1e300;
    const QString copyPath = tmp.filePath(QStringLiteral("copy.bin"));
    for (int round = 0; round < rounds; ++round) {
        // An upload encrypts into a new temporary file.
        QFile::remove(sealedPath);
        QFile::remove(copyPath);
        QFile in(plainPath);
        QFile out(sealedPath);
        QByteArray tag;
        QElapsedTimer timer;
        timer.start();
        ok = ok && TWC::EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
        encryptMs = std::min(encryptMs, timer.nsecsElapsed() / 1e6);
        timer.restart();
        ok = ok && copyFile(plainPath, copyPath);
        copyMs = std::min(copyMs, timer.nsecsElapsed() / 1e6);
    }
    QFile::remove(copyPath);
    QFile sealedFile(sealedPath);
    const QByteArray sealed = sealedFile.open(QIODevice::ReadOnly) ? sealedFile.readAll() : QByteArray();
    const double decryptMs = BenchTree::bestMs(rounds, [&] { ok = ok && streamDecrypt(key, iv, sealed); });
    if (!ok) {
        std::fprintf(stderr, "encryption or decryption failed\n");
        return 1;
    }
    speed = std::max(speed, opensslSpeed()) / (1 << 20);
    if (speed <= 0) {
        std::fprintf(stderr, "could not run openssl speed\n");
        return 1;
    }
    BenchTree::printFigure("fileEncryption vs openssl speed", mibPerSecond(encryptMs), speed, "MiB/s");
    BenchTree::printFigure("fileEncryption vs plain file copy", mibPerSecond(encryptMs), mibPerSecond(copyMs), "MiB/s");
    BenchTree::printFigure("StreamingDecryptor vs openssl speed", mibPerSecond(decryptMs), speed, "MiB/s");
    return 0;
}
