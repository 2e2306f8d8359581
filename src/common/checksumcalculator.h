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
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The checksum text, or a null byte string when the content could not be read whole.
    [[nodiscard]] QByteArray calculate();

    // The algorithm of a type name; the names are matched regardless of case.
    static AlgorithmType algorithmTypeFromName(const QByteArray &checksumType);

private:
    void initChecksumAlgorithm();
    bool addChunk(const QByteArray &chunk, qint64 size);

    std::unique_ptr<QIODevice> _device;
    class Digest;
    std::unique_ptr<Digest> _digest;
    unsigned int _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace TWC
