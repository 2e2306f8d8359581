/*
 * Computes a checksum as hex text, using libcrypto for the digests and zlib for Adler-32. The
 * bytes are either pulled from a device by calculate, or pushed through add and ended with result;
 * calculate itself goes through the same two methods. The constructors choose the algorithm by
 * name, and with an unknown name calculate and result give a null byte string and add returns
 * false. An object serves one computation, since a finished digest is not set up again.
 */
#include "checksumcalculator.h"
#include <QFile>

#include <openssl/evp.h>
#include <zlib.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "quillmere.common.checksumcalculator", QtInfoMsg)

namespace {
    constexpr qint64 bufSize = 512000;

    // The returned descriptions belong to libcrypto and are not freed here. Adler32 and Undefined
    // have no digest and would end in the default branch; initChecksumAlgorithm sorts them out
    // first.
    const EVP_MD *digestOf(ChecksumCalculator::AlgorithmType type)
    {
        switch (type) {
        case ChecksumCalculator::AlgorithmType::MD5:
            return EVP_md5();
        case ChecksumCalculator::AlgorithmType::SHA1:
            return EVP_sha1();
        case ChecksumCalculator::AlgorithmType::SHA256:
            return EVP_sha256();
        case ChecksumCalculator::AlgorithmType::SHA3_256:
            return EVP_sha3_256();
        default:
            qCCritical(lcChecksumCalculator) << "Invalid algorithm type" << static_cast<int>(type);
            return nullptr;
        }
    }
}

// libcrypto's digests use the processor's hash instructions where there are any.
class ChecksumCalculator::Digest
{
public:
    Digest() = default;
    // Freeing a null context does nothing, so this also holds when the allocation failed. Copying
    // is deleted because two copies would free the same context.
    ~Digest() { EVP_MD_CTX_free(_ctx); }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    // A failed allocation or a missing algorithm shows up here as false. update and finish do not
    // test the context again, so they may be called only after init succeeded.
    bool init(const EVP_MD *md) { return _ctx && md && EVP_DigestInit_ex(_ctx, md, nullptr) == 1; }
    bool update(const char *data, qint64 size) { return EVP_DigestUpdate(_ctx, data, size_t(size)) == 1; }
    // The raw digest, or a null byte string if libcrypto fails.
    QByteArray finish()
    {
        // The buffer fits the largest digest of the library; length tells how much of it was used,
        // such as 20 bytes for SHA1 and 32 for SHA256.
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(_ctx, md, &length) != 1)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(md), int(length));
    }

private:
    EVP_MD_CTX *_ctx = EVP_MD_CTX_new();
};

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
    // The whole name has to match: "sha256" is found, but "SHA-256" ends as Undefined.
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

ChecksumCalculator::ChecksumCalculator(const QByteArray &checksumType)
    : _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    // calculate takes this mutex anew for each chunk, so the lock does not wait for a whole
    // computation. An owner that runs calculate on another thread must wait for it before
    // destroying the object, as ComputeChecksum does.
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
        // This call returns Adler-32's start value, 1, so the result over no bytes is "1".
        _adlerHash = adler32(0L, Z_NULL, 0);
    } else {
        // The digest is kept only once init succeeded. After a failure _digest stays null, which
        // makes add return false and result return a null byte string.
        auto digest = std::make_unique<Digest>();
        if (!digest->init(digestOf(_algorithmType))) {
            qCWarning(lcChecksumCalculator) << "Could not set up the digest for algorithm type" << static_cast<int>(_algorithmType);
            return;
        }
        _digest = std::move(digest);
    }
    _isInitialized = true;
}

bool ChecksumCalculator::add(const char *data, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        // The running value goes in and comes back out, so the chunks sum as if they were one
        // block. adler32_z takes a size_t length, where adler32 takes an unsigned int.
        _adlerHash = adler32_z(_adlerHash, reinterpret_cast<const Bytef *>(data), size_t(size));
        return true;
    }
    return _digest && _digest->update(data, size);
}

QByteArray ChecksumCalculator::result()
{
    // The number is written without leading zeros: the single byte "a" sums to 0x00620062 and
    // gives "620062".
    if (_algorithmType == AlgorithmType::Adler32)
        return QByteArray::number(_adlerHash, 16);
    if (!_digest)
        return QByteArray();
    // Finishing ends the digest, so nothing may be added afterwards and a second call gives no
    // valid checksum.
    const QByteArray digest = _digest->finish();
    if (digest.isNull()) {
        qCWarning(lcChecksumCalculator) << "Finishing the digest failed";
        return QByteArray();
    }
    return digest.toHex();
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized || !_device)
        return result;

    {
        QMutexLocker locker(&_deviceMutex);
        // A device that is already open is used as it is and read on from its current position.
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

    // A read error, an early end or a file that changes size under the read must
    // not yield a checksum: an upload would carry a wrong one, and the checksum of
    // bytes that never stood together in one file could validate a truncated download.
    // A file is read up to the size it had at open, and must still have it at the end.
    qint64 expectedEnd = -1;
    {
        // expectedEnd stays -1 for a sequential device, which has no size to hold it to; there
        // atEnd decides both when to stop and whether the read was complete.
        QMutexLocker locker(&_deviceMutex);
        if (_device->isOpen() && !_device->isSequential())
            expectedEnd = _device->size();
    }
    bool readFailed = false;
    QByteArray buf(bufSize, Qt::Uninitialized);
    for (;;) {
        // Taken for one chunk at a time, so whether the device is still open must be checked again
        // in every round.
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen())
            break;
        qint64 toRead = 0;
        if (expectedEnd >= 0) {
            // With 1200000 bytes and full reads the chunks are 512000, 512000 and 176000 bytes;
            // the next round finds 0 left and ends the loop. An empty file ends it at once and
            // still gets a checksum, that of no bytes.
            toRead = qMin(expectedEnd - _device->pos(), bufSize);
            if (toRead <= 0)
                break;
        } else {
            if (_device->atEnd())
                break;
            toRead = qMin(_device->bytesAvailable(), bufSize);
            if (toRead <= 0)
                break;
        }
        const qint64 sizeRead = _device->read(buf.data(), toRead);
        // Bytes were still due here, so a read of 0 is as much a failure as -1: the file may have
        // been cut short since it was opened.
        if (sizeRead <= 0 || !add(buf.constData(), sizeRead)) {
            readFailed = true;
            break;
        }
    }

    QMutexLocker locker(&_deviceMutex);
    if (!_device->isOpen())
        return result;
    // Position and size are both compared. A file that grew from 1000 to 1200 bytes was read to
    // position 1000 as planned, and only its new size gives the change away.
    const bool complete = expectedEnd >= 0 ? _device->pos() == expectedEnd && _device->size() == expectedEnd
                                           : _device->atEnd();
    if (readFailed || !complete) {
        qCWarning(lcChecksumCalculator) << "Reading" << _device.get() << "failed part-way, no checksum:" << _device->errorString();
        _device->close();
        return result;
    }
    // The local variable hides the method of the same name, hence this->.
    result = this->result();
    _device->close();
    return result;
}

} // namespace TWC
