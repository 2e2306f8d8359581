#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QIODevice>
#include <QLoggingCategory>
#include <QObject>
#include <QThread>

#include <memory>

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksums)

class ChecksumCalculator;

// A checksum header is the type name, one ':' and the checksum text.
TRELM_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);
TRELM_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);
TRELM_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);
// The preferred entry of a server's space-separated checksum list, in the server's spelling.
TRELM_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);
TRELM_EXPORT QByteArray calcSha256(const QByteArray &data);
TRELM_EXPORT bool uploadChecksumEnabled();

// Computes a file's checksum on the global thread pool; `done` comes on the object's thread.
class TRELM_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    [[nodiscard]] QByteArray checksumType() const;

    void start(const QString &filePath);

    // Synchronous; a null byte string when disabled or when the file cannot be read whole.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    // Both empty when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    std::unique_ptr<ChecksumCalculator> _checksumCalculator;
};

// Checks a file against an expected checksum header.
class TRELM_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success,
        ChecksumHeaderMalformed,
        ChecksumTypeUnknown,
        ChecksumMismatch,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // Emits `validated` or `validationFailed` once; for an empty or malformed
    // header already inside this call.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // The same check for a checksum computed elsewhere (empty type and checksum: none could be).
    void check(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

    [[nodiscard]] QByteArray calculatedChecksumType() const;
    [[nodiscard]] QByteArray calculatedChecksum() const;

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, TWC::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    // Takes the expected type and checksum from the header; false when it already told the outcome.
    bool expect(const QByteArray &checksumHeader);
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

/**
 * Sums bytes as they are handed in, on a thread of its own, so that content
 * written once needs no second pass to be summed. add() waits while the sum is
 * far behind; after finish(), `done` comes as ComputeChecksum's does.
 */
class TRELM_EXPORT StreamingChecksum : public QObject
{
    Q_OBJECT
public:
    StreamingChecksum(const QByteArray &checksumType, QObject *parent = nullptr);
    ~StreamingChecksum() override;

    [[nodiscard]] QByteArray checksumType() const;
    [[nodiscard]] qint64 bytesAdded() const { return _bytesAdded; }
    // The bytes are shared, not copied.
    void add(const QByteArray &piece);
    void finish();

signals:
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private:
    class Pipe;
    QByteArray _checksumType;
    std::unique_ptr<Pipe> _pipe;
    std::unique_ptr<ChecksumCalculator> _calculator;
    std::unique_ptr<QThread> _thread;
    qint64 _bytesAdded = 0;
};

// The checksum hook of the discovery phase's C layer.
class TRELM_EXPORT TrelmChecksumHook : public QObject
{
    Q_OBJECT
public:
    TrelmChecksumHook();

    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *thisObj);
};

} // namespace TWC
