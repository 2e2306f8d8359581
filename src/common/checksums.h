#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QObject>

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

    [[nodiscard]] QByteArray calculatedChecksumType() const;
    [[nodiscard]] QByteArray calculatedChecksum() const;

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, TWC::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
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
