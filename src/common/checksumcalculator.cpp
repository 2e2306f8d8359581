#include "checksumcalculator.h"
#include "sha256hw.h"

#include <QFile>

#include <zlib.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "quillmere.common.checksumcalculator", QtInfoMsg)

namespace {
    constexpr qint64 bufSize = 512000;

    QCryptographicHash::Algorithm algorithmTypeToQCryptoHashAlgorithm(ChecksumCalculator::AlgorithmType type)
    {
        switch (type) {
        case ChecksumCalculator::AlgorithmType::MD5:
            return QCryptographicHash::Md5;
        case ChecksumCalculator::AlgorithmType::SHA1:
            return QCryptographicHash::Sha1;
        case ChecksumCalculator::AlgorithmType::SHA256:
            return QCryptographicHash::Sha256;
        case ChecksumCalculator::AlgorithmType::SHA3_256:
            return QCryptographicHash::Sha3_256;
        default:
            qCCritical(lcChecksumCalculator) << "Invalid algorithm type" << static_cast<int>(type);
            return static_cast<QCryptographicHash::Algorithm>(-1);
        }
    }
}

ChecksumCalculator::AlgorithmType ChecksumCalculator::algorithmTypeFromName(const QByteArray &checksumType)
{
    // Servers spell the names in any case ("ADLER32", "sha1"); all mean the same algorithm.
    static const struct
    {
        const char *name;
        AlgorithmType type;
    } names[] = {
        { "MD5", AlgorithmType::MD5 },
        { "SHA1", AlgorithmType::SHA1 },
        { "SHA256", AlgorithmType::SHA256 },
        { "SHA3-256", AlgorithmType::SHA3_256 },
        { "Adler32", AlgorithmType::Adler32 },
    };
    for (const auto &n : names) {
        if (checksumType.compare(n.name, Qt::CaseInsensitive) == 0)
            return n.type;
    }
    return AlgorithmType::Undefined;
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : ChecksumCalculator(std::make_unique<QFile>(filePath), checksumType)
{
}

ChecksumCalculator::ChecksumCalculator(std::unique_ptr<QIODevice> device, const QByteArray &checksumType)
    : _device(std::move(device))
    , _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_deviceMutex);
    if (_device && _device->isOpen())
        _device->close();
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = adler32(0L, Z_NULL, 0);
    } else if (_algorithmType == AlgorithmType::SHA256 && Sha256Hw::available()) {
        _sha256Hw = std::make_unique<Sha256Hw>();
    } else {
        _cryptographicHash = std::make_unique<QCryptographicHash>(algorithmTypeToQCryptoHashAlgorithm(_algorithmType));
    }
    _isInitialized = true;
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = adler32(_adlerHash, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(size));
        return true;
    }
    if (_sha256Hw) {
        _sha256Hw->addData(QByteArrayView(chunk.constData(), size));
        return true;
    }
    if (!_cryptographicHash)
        return false;
    _cryptographicHash->addData(QByteArrayView(chunk.constData(), size));
    return true;
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized)
        return result;

    {
        QMutexLocker locker(&_deviceMutex);
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else {
            // Unbuffered: the chunks are large, a second copy buys nothing.
            if (!_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                if (auto file = qobject_cast<QFile *>(_device.get())) {
                    qCWarning(lcChecksumCalculator) << "Could not open file" << file->fileName()
                                                    << "for reading to compute a checksum" << file->errorString();
                } else {
                    qCWarning(lcChecksumCalculator) << "Could not open device" << _device.get()
                                                    << "for reading to compute a checksum" << _device->errorString();
                }
                return result;
            }
        }
    }

    // A read error or an early end must not yield the checksum of a prefix:
    // an upload would carry a wrong checksum, a truncated download could pass.
    bool readFailed = false;
    QByteArray buf(bufSize, Qt::Uninitialized);
    for (;;) {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen() || _device->atEnd())
            break;
        const qint64 toRead = qMin(_device->bytesAvailable(), bufSize);
        if (toRead <= 0) {
            readFailed = !_device->isSequential();
            break;
        }
        const qint64 sizeRead = _device->read(buf.data(), toRead);
        if (sizeRead <= 0 || !addChunk(buf, sizeRead)) {
            readFailed = true;
            break;
        }
    }

    QMutexLocker locker(&_deviceMutex);
    if (!_device->isOpen())
        return result;
    if (readFailed || !_device->atEnd()) {
        qCWarning(lcChecksumCalculator) << "Reading" << _device.get() << "failed part-way, no checksum:" << _device->errorString();
        _device->close();
        return result;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        result = QByteArray::number(_adlerHash, 16);
    } else if (_sha256Hw) {
        result = _sha256Hw->result().toHex();
    } else if (_cryptographicHash) {
        result = _cryptographicHash->result().toHex();
    }
    _device->close();
    return result;
}

} // namespace TWC
