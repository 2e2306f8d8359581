/*
 * Builds and splits checksum headers, computes checksums away from the caller's thread and
 * compares them with expected ones. ComputeChecksum runs a ChecksumCalculator over a file on the
 * global pool, and its done signal leads ValidateChecksumHeader to its verdict. StreamingChecksum
 * instead passes pieces through a Pipe to a thread of its own; its done signal has the same form,
 * so the outcome can be given to ValidateChecksumHeader::check. An empty type with an empty
 * checksum means in both that nothing could be computed.
 */
#include "checksums.h"
#include "checksumcalculator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrentRun>

#include <deque>

namespace TWC {

Q_LOGGING_CATEGORY(lcChecksums, "quillmere.sync.checksums", QtInfoMsg)

namespace {
    bool checksumComputationEnabled()
    {
        // The environment is read once, at the first call; later changes have no effect. Any
        // non-empty value disables the computation, even "0".
        static const bool enabled = qEnvironmentVariableIsEmpty("TARNWICK_DISABLE_CHECKSUM_COMPUTATIONS");
        return enabled;
    }
}

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Half a header is never made: without a type or a checksum the result is null.
    if (checksumType.isEmpty() || checksum.isEmpty())
        return QByteArray();
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    // An empty header is valid and clears both outputs. On a false return they keep what they
    // held.
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    // Only the first ':' separates, so "SHA1:ab:c" gives the type "SHA1" and the checksum "ab:c".
    const auto idx = header.indexOf(':');
    if (idx < 0)
        return false;
    *type = header.left(idx);
    *checksum = header.mid(idx + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto idx = header.indexOf(':');
    if (idx < 0)
        return QByteArray();
    return header.left(idx);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return QByteArray();
    // Searched in the bytes themselves: a position found in decoded text
    // would point elsewhere once a non-ASCII byte comes before the entry.
    const QByteArray upper = checksums.toUpper();
    // The order here decides, not the order in the list: "MD5:aa SHA1:bb" gives "SHA1:bb". The
    // names are in upper case because they are looked up in the upper-cased copy, whose positions
    // are the same as in the original.
    static const char *const preference[] = { "SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:" };
    qsizetype i = -1;
    for (const char *prefix : preference) {
        i = upper.indexOf(prefix);
        if (i >= 0)
            break;
    }
    if (i < 0) {
        qCWarning(lcChecksums) << "Failed to parse" << checksums;
        return QByteArray();
    }
    // The entry ends at the next space, else at a '<', else with the text: "SHA1:bb</x>" gives
    // "SHA1:bb".
    auto end = checksums.indexOf(' ', i);
    if (end < 0)
        end = checksums.indexOf('<', i);
    if (end < 0)
        end = checksums.size();
    return checksums.mid(i, end - i);
}

QByteArray calcSha256(const QByteArray &data)
{
    // Empty data gives a null byte string, not the hash of zero bytes.
    if (data.isEmpty())
        return QByteArray();
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool uploadChecksumEnabled()
{
    // Read once like the switch above; any non-empty value turns it off.
    static const bool enabled = qEnvironmentVariableIsEmpty("TARNWICK_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    // The task reads the calculator; it must be finished before the calculator goes.
    _watcher.waitForFinished();
    _checksumCalculator.reset();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    // The type is read when the computation starts and again when done is emitted, so it must not
    // change in between, or the checksum would be reported under the wrong type.
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << checksumType() << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // Connected before the future is set, so that its end cannot be missed. The unique connection
    // keeps a second start on the same object from emitting done twice.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone, Qt::UniqueConnection);

    // A computation still running keeps its calculator until it is done.
    _watcher.waitForFinished();
    _checksumCalculator = std::make_unique<ChecksumCalculator>(filePath, _checksumType);
    // The task holds only a plain pointer. It stays valid because the destructor and the next
    // start both wait for the task before they let the calculator go.
    ChecksumCalculator *calculator = _checksumCalculator.get();
    _watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [calculator]() -> QByteArray {
        if (!calculator) {
            qCDebug(lcChecksums) << "checksumCalculator instance was destroyed before calculation started, returning empty checksum";
            return QByteArray();
        }
        return calculator->calculate();
    }));
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    // Runs on the calling thread and blocks it until the whole file has been read.
    if (!checksumComputationEnabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return QByteArray();
    }
    ChecksumCalculator calculator(filePath, checksumType);
    return calculator.calculate();
}

void ComputeChecksum::slotCalculationDone()
{
    _watcher.waitForFinished();
    // A future can finish without a result, for example when it was cancelled, and result() needs
    // one to be there.
    const QByteArray checksum = _watcher.future().resultCount() > 0 ? _watcher.future().result() : QByteArray();
    if (!checksum.isNull()) {
        emit done(_checksumType, checksum);
    } else {
        emit done(QByteArray(), QByteArray());
    }
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

bool ValidateChecksumHeader::expect(const QByteArray &checksumHeader)
{
    // Without a header there is nothing to compare, so the content counts as validated. The return
    // value is false all the same, because the outcome has been told and the caller must not go
    // on.
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return false;
    }
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum, ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    if (!expect(checksumHeader))
        return nullptr;
    // A child of this object, so it is deleted with it at the latest, and its destructor then
    // waits for a task that still runs.
    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (auto calculator = prepareStart(checksumHeader))
        calculator->start(filePath);
}

void ValidateChecksumHeader::check(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum)
{
    // The arguments of StreamingChecksum's done fit here unchanged. The outcome is emitted before
    // this returns.
    if (expect(checksumHeader))
        slotChecksumCalculated(checksumType, checksum);
}

// The calculation's side of a StreamingChecksum: the pieces wait in a queue and are summed where
// they lie. The calculation takes what several pieces hold, and each side wakes the other only
// when that one waits.
class StreamingChecksum::Pipe {
public:
    // What the calculation waits for, unless the end comes first.
    static constexpr qint64 batch = 256 * 1024;
    // Beyond this the source waits for the sum to catch up, so that it never piles up in memory.
    static constexpr qint64 maxQueued = 32 * 1024 * 1024;

    void push(const QByteArray &piece)
    {
        QMutexLocker locker(&_mutex);
        // The limit is tested before the piece is added, so the queue may pass it by one piece: at
        // exactly 32 MiB a piece of 1 MiB still goes in, and the next push waits at 33 MiB.
        // maxQueued must not be smaller than batch, or source and calculation could both wait for
        // each other.
        while (_queued > maxQueued && !_closed) {
            _writerWaiting = true;
            _changed.wait(&_mutex);
            _writerWaiting = false;
        }
        if (_closed)
            return;
        _queue.push_back(piece);
        _queued += piece.size();
        // Waking the calculation for less than a batch would only send it back to sleep. With
        // pieces of 64 KiB the fourth one wakes it.
        if (_readerWaiting && _queued >= batch)
            _changed.wakeAll();
    }

    // The pieces queued so far; empty once the end was told and everything taken, or on close.
    std::deque<QByteArray> take()
    {
        QMutexLocker locker(&_mutex);
        // After finishWriting the rest is handed out however small it is, and the call after that
        // returns empty, which ends the calculation's loop.
        while (_queued < batch && !_finished && !_closed) {
            _readerWaiting = true;
            _changed.wait(&_mutex);
            _readerWaiting = false;
        }
        std::deque<QByteArray> pieces;
        if (_closed)
            return pieces;
        // The whole queue changes hands in one swap, so the summing runs without the mutex and the
        // source can push meanwhile.
        pieces.swap(_queue);
        _queued = 0;
        if (_writerWaiting)
            _changed.wakeAll();
        return pieces;
    }

    void finishWriting()
    {
        QMutexLocker locker(&_mutex);
        _finished = true;
        _changed.wakeAll();
    }

    void close()
    {
        // Both waiting loops test _closed, so this releases either side. Pieces still queued are
        // not handed out any more.
        QMutexLocker locker(&_mutex);
        _closed = true;
        _changed.wakeAll();
    }

    bool isClosed() const
    {
        QMutexLocker locker(&_mutex);
        return _closed;
    }

private:
    mutable QMutex _mutex;
    QWaitCondition _changed;
    std::deque<QByteArray> _queue;
    // The bytes held in _queue; the two change together under the mutex, as do the flags below.
    qint64 _queued = 0;
    bool _readerWaiting = false;
    bool _writerWaiting = false;
    bool _finished = false;
    bool _closed = false;
};

StreamingChecksum::StreamingChecksum(const QByteArray &checksumType, QObject *parent)
    : QObject(parent)
    , _checksumType(checksumType)
    , _pipe(std::make_unique<Pipe>())
    , _calculator(std::make_unique<ChecksumCalculator>(checksumType))
{
    // A thread of its own: the calculation waits for the source, which must never wait for a pool slot.
    _thread.reset(QThread::create([this] {
        // When the calculator is not usable the loop still takes every piece and drops it. If it
        // stopped, a source with much to add would wait in push for good.
        bool ok = _calculator->isInitialized();
        for (;;) {
            const std::deque<QByteArray> pieces = _pipe->take();
            if (pieces.empty())
                break;
            for (const QByteArray &piece : pieces)
                ok = ok && _calculator->add(piece.constData(), piece.size());
        }
        // take also returns empty on close. Then the object is being destroyed, and no signal may
        // be posted for it.
        if (_pipe->isClosed())
            return;
        const QByteArray checksum = ok ? _calculator->result() : QByteArray();
        // Hands the outcome to the thread this object lives in, where done is emitted. The
        // destructor waits for this thread, so the object still exists here, and Qt discards the
        // queued call if the object goes before it runs.
        QMetaObject::invokeMethod(
            this,
            [this, checksum] {
                if (checksum.isNull())
                    Q_EMIT done(QByteArray(), QByteArray());
                else
                    Q_EMIT done(_checksumType, checksum);
            },
            Qt::QueuedConnection);
    }));
    // Started last, because the thread uses the pipe and the calculator from its first step.
    _thread->start();
}

StreamingChecksum::~StreamingChecksum()
{
    // Nobody waits for the sum any more: the calculation stops where it is.
    _pipe->close();
    _thread->wait();
}

QByteArray StreamingChecksum::checksumType() const
{
    return _checksumType;
}

void StreamingChecksum::add(const QByteArray &piece)
{
    // May block in push while the sum is far behind. The byte count has no lock, so add and
    // bytesAdded belong on the same thread.
    if (piece.isEmpty())
        return;
    _pipe->push(piece);
    _bytesAdded += piece.size();
}

void StreamingChecksum::finish()
{
    // Needed for done to come at all. The last piece must be added before this, since the
    // calculation may already have ended afterwards.
    _pipe->finishWriting();
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before the signals go out, so the getters already give these values to a connected
    // slot.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // A failed computation arrives with an empty type and so ends here. The comparison minds case,
    // which fits ComputeChecksum because it reports the type as it was given: "sha1" stays "sha1".
    // Callers of check must likewise use the header's spelling.
    if (checksumType != _expectedChecksumType) {
        // A known type that gives no result means the file could not be read;
        // the reason stays the same, since callers only branch on a mismatch.
        const bool knownType = ChecksumCalculator::algorithmTypeFromName(_expectedChecksumType)
            != ChecksumCalculator::AlgorithmType::Undefined;
        const QString errMsg = knownType
            ? tr("The downloaded file could not be read to compute its checksum.")
            : tr("The checksum header contained an unknown checksum type \"%1\"").arg(QString::fromLatin1(_expectedChecksumType));
        emit validationFailed(errMsg, _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // Servers may send the hex digits in upper case.
    if (checksum.compare(_expectedChecksum, Qt::CaseInsensitive) != 0) {
        // Both texts go into one arg call, so a "%2" within the first would not be replaced by the
        // second.
        emit validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                  .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    emit validated(checksumType, checksum);
}

TrelmChecksumHook::TrelmChecksumHook() = default;

QByteArray TrelmChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void * /*thisObj*/)
{
    // The checksum is computed with the other side's type and keeps its spelling, so that the two
    // headers can be compared directly. A header without ':' or with nothing before it gives no
    // type, and no file is read.
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty())
        return QByteArray();

    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the trelm hook";
    const QByteArray checksum = ComputeChecksum::computeNow(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return QByteArray();
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace TWC
