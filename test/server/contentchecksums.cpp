/*
 * Computes SHA1, MD5 and Adler-32 over content that arrives piece by piece. Up to 4 MiB in total
 * is summed on the caller's thread; past that, pieces gather in a buffer of about 1 MiB, which
 * goes to two worker threads, one for MD5 and one for SHA1 with Adler-32. A digest state belongs
 * to one thread at a time: to the caller, then to its lane, and to the caller again once that lane
 * is joined. So the lanes must be stopped before the result is read or the states are freed.
 */
#include "contentchecksums.h"

#include <QStringBuilder>

#include <openssl/evp.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace TWC {

namespace {

// Past this much content the sums run on threads of their own, so that an upload is
// not held to the speed of MD5 (its slowest) plus SHA1 plus Adler-32 on one core.
constexpr size_t inlineLimit = 4 * 1024 * 1024;
constexpr int handOverSize = 1024 * 1024;
// add() blocks when this many chunks wait, which bounds the memory a lane holds when content
// arrives faster than it is summed.
constexpr size_t queueLimit = 8;

// One thread summing the chunks handed to it in order.
class Lane
{
public:
    explicit Lane(std::function<void(const char *, size_t)> sum)
        : _sum(std::move(sum))
    {
    }
    // Destroying a lane waits until its queued chunks are summed.
    ~Lane() { finish(); }

    bool start()
    {
        try {
            _thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error &) {
            // The thread object stays unjoinable here, so finish() returns at once.
            return false;
        }
    }
    void add(const QByteArray &chunk)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _queue.size() < queueLimit; });
        _queue.push_back(chunk);
        // Producer and worker wait on the same condition variable, each for its own condition.
        _changed.notify_all();
    }
    void finish()
    {
        if (!_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Set under the mutex, or run() could miss it between testing its condition and going
            // to sleep.
            _finished = true;
        }
        _changed.notify_all();
        _thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _changed.wait(lock, [this] { return _finished || !_queue.empty(); });
            // The queue is tested, not _finished, so chunks left at the end are still summed.
            if (_queue.empty())
                return;
            const QByteArray chunk = std::move(_queue.front());
            _queue.pop_front();
            _changed.notify_all();
            // Summing without the lock lets add() queue more chunks meanwhile.
            lock.unlock();
            _sum(chunk.constData(), size_t(chunk.size()));
            lock.lock();
        }
    }

    std::function<void(const char *, size_t)> _sum;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<QByteArray> _queue;
    bool _finished = false;
};

} // namespace

struct ContentChecksums::Impl
{
    EVP_MD_CTX *sha1 = EVP_MD_CTX_new();
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    uLong adler = adler32(0L, Z_NULL, 0);
    size_t total = 0;
    bool inlineOnly = false; // no threads to be had
    std::unique_ptr<Lane> md5Lane;
    std::unique_ptr<Lane> sha1Lane; // SHA1 and Adler-32
    QByteArray pending; // collects the pieces for the lanes

    ~Impl()
    {
        stopLanes();
        EVP_MD_CTX_free(sha1);
        EVP_MD_CTX_free(md5);
    }

    void sumMd5(const char *data, size_t size) { EVP_DigestUpdate(md5, data, size); }
    void sumSha1AndAdler(const char *data, size_t size)
    {
        EVP_DigestUpdate(sha1, data, size);
        // adler32 takes at most a uInt per call.
        for (size_t done = 0; done < size;) {
            const uInt n = uInt(std::min<size_t>(size - done, std::numeric_limits<uInt>::max()));
            adler = adler32(adler, reinterpret_cast<const Bytef *>(data + done), n);
            done += n;
        }
    }

    bool startLanes()
    {
        md5Lane = std::make_unique<Lane>([this](const char *data, size_t size) { sumMd5(data, size); });
        sha1Lane = std::make_unique<Lane>([this](const char *data, size_t size) { sumSha1AndAdler(data, size); });
        // If only the first thread starts, the reset below joins it with an empty queue. The
        // digest states are then untouched and inline summing can go on from them.
        if (md5Lane->start() && sha1Lane->start())
            return true;
        md5Lane.reset();
        sha1Lane.reset();
        return false;
    }

    void handOver()
    {
        if (pending.isEmpty())
            return;
        // Both queues share one buffer, as QByteArray copies are implicitly shared.
        md5Lane->add(pending);
        sha1Lane->add(pending);
        pending = QByteArray();
        pending.reserve(handOverSize);
    }

    void stopLanes()
    {
        if (!md5Lane)
            return;
        handOver();
        md5Lane.reset();
        sha1Lane.reset();
    }
};

ContentChecksums::ContentChecksums()
    : d(std::make_unique<Impl>())
{
    EVP_DigestInit_ex(d->sha1, EVP_sha1(), nullptr);
    EVP_DigestInit_ex(d->md5, EVP_md5(), nullptr);
}

ContentChecksums::~ContentChecksums() = default;

void ContentChecksums::addData(const char *data, size_t size)
{
    d->total += size;
    // With 1 MiB pieces the fifth starts the lanes, which carry on from the sums of the first
    // four.
    if (!d->md5Lane && !d->inlineOnly && d->total > inlineLimit)
        d->inlineOnly = !d->startLanes();
    if (!d->md5Lane) {
        d->sumSha1AndAdler(data, size);
        d->sumMd5(data, size);
        return;
    }
    d->pending.append(data, qsizetype(size));
    if (d->pending.size() >= handOverSize)
        d->handOver();
}

QByteArray ContentChecksums::result()
{
    d->stopLanes();
    auto hex = [](EVP_MD_CTX *context) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    };
    // The padding keeps Adler-32 at eight digits: empty content has the sum 1, written 00000001.
    return QByteArray("SHA1:") + hex(d->sha1) + " MD5:" + hex(d->md5) + " ADLER32:"
        + QByteArray::number(quint32(d->adler), 16).rightJustified(8, '0');
}

} // namespace TWC
