#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <memory>

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksumCalculator)

// One checksum computation over one file, read once in bounded chunks.
class TRELM_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5,
        SHA1,
        SHA256,
        SHA3_256,
        Adler32,
    };

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    // For a device that is not a plain file; the calculator owns it.
    ChecksumCalculator(std::unique_ptr<QIODevice> device, const QByteArray &checksumType);
    // Without a device: the bytes come through add, and result ends the computation.
    explicit ChecksumCalculator(const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The checksum text, or a null byte string when the content could not be read whole.
    [[nodiscard]] QByteArray calculate();

    // The bytes are summed where they lie.
    bool add(const char *data, qint64 size);
    // The checksum text of what was added, or a null byte string when the digest failed.
    [[nodiscard]] QByteArray result();
    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // The algorithm of a type name; the names are matched regardless of case.
    static AlgorithmType algorithmTypeFromName(const QByteArray &checksumType);

private:
    void initChecksumAlgorithm();

    std::unique_ptr<QIODevice> _device;
    class Digest;
    std::unique_ptr<Digest> _digest;
    unsigned int _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace TWC
