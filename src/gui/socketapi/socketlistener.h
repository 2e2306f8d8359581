#pragma once

#include <QHashFunctions>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <memory>
#include <utility>

namespace TWC {

// One client of the file manager integration: its socket and the directories
// it asked about, which decide whether it hears of their status changes.
class SocketListener {
public:
    explicit SocketListener(QIODevice *socket);

    // Writes one line. With `waitForWrite` the line is handed to the kernel at
    // once as far as it takes it; the GUI thread never waits on the client.
    void sendMessage(const QString &message, bool waitForWrite = false) const;
    void sendErrorLine(const QString &text) const { sendMessage(QStringLiteral("ERROR:") + text); }

    // A directory is two bits of a fixed 1024-bit filter: marking never fails,
    // and a test may answer true for a directory that shares both bits.
    void markDirectory(QStringView directory);
    bool hasMarkedDirectory(QStringView directory) const;

    // The two bits of a directory, so that a push to many clients hashes it once.
    using FilterBits = std::pair<int, int>;
    static FilterBits filterBits(QStringView directory);
    // Both bits of the filter and two more from an independent half of the same
    // hash, which the server keeps beside the filters to weed out most collisions.
    struct DirectoryBits {
        FilterBits filter;
        FilterBits confirm;
    };
    // Inline: a push hashes its directory, and no more than that may come on top of its line.
    static DirectoryBits directoryBits(QStringView directory)
    {
        const size_t hash = qHashBits(directory.data(), size_t(directory.size()) * sizeof(QChar), filterSeed);
        if constexpr (sizeof(size_t) >= 8)
            return { bitsOf(quint32(hash)), bitsOf(quint32(quint64(hash) >> 32)) };
        else
            return { bitsOf(quint32(hash)), bitsOf(quint32(qHashBits(directory.data(), size_t(directory.size()) * sizeof(QChar), ~filterSeed))) };
    }
    bool hasMarkedBits(const FilterBits &bits) const
    {
        return _directoryFilter[size_t(bits.first)] && _directoryFilter[size_t(bits.second)];
    }
    // One line already encoded, ending in a line feed.
    void sendLine(const QByteArray &line) const;

    // Pushes and status answers wait in a queue until `flushQueue`, or until
    // it holds 1 MiB, so that a burst of them costs few writes per client; any
    // other line first sends what is queued. Both add one line and answer
    // whether the queue was empty before; `queued` stays valid until the next
    // line is queued here.
    bool queueStatusLine(QStringView word, QStringView path, QByteArrayView *queued);
    // The same with "STATUS:" word ":" already encoded in the first `prefixSize` bytes of
    // `prefix`, for pushes, which have one word for many. Inline, and the prefix copied whole in a
    // few stores: a burst of pushes costs little more than its bytes.
    static constexpr qsizetype pushPrefixRoom = 32;
    using PushPrefix = std::array<char, pushPrefixRoom>;
    bool queueStatusLine(const PushPrefix &prefix, qsizetype prefixSize, QStringView path, QByteArrayView *queued)
    {
        const bool wasEmpty = startQueuedLine();
        // UTF-8 takes at most three bytes for each UTF-16 unit.
        char *const start = queueRoom(pushPrefixRoom + 1 + 3 * path.size());
        std::memcpy(start, prefix.data(), pushPrefixRoom);
        char *out = _encoder.appendToBuffer(start + prefixSize, path);
        *out++ = '\n';
        _queued += out - start;
        *queued = QByteArrayView(start, out - start);
        return wasEmpty;
    }
    bool queueLine(QByteArrayView line)
    {
        const bool wasEmpty = startQueuedLine();
        std::copy_n(line.data(), line.size(), queueRoom(line.size()));
        _queued += line.size();
        return wasEmpty;
    }
    void flushQueue() const;

    QPointer<QIODevice> socket;
    // The client's place in the server's per-bit client masks; -1 for none.
    int filterSlot = -1;

private:
    static constexpr int filterSize = 1024;
    // Any fixed seed but 0: with one, Qt hashes with the processor's AES
    // instructions where it has them, more than twice as fast as without.
    static constexpr size_t filterSeed = 0x9e3779b9;
    static FilterBits bitsOf(quint32 hash) { return { int(hash & (filterSize - 1)), int((hash >> 16) & (filterSize - 1)) }; }

    // A queue this full is written before the next line joins it.
    static constexpr qsizetype queueLimit = 1024 * 1024;

    // Writes a full queue; answers whether the queue is empty.
    bool startQueuedLine()
    {
        if (_queued >= queueLimit)
            flushQueue();
        return _queued == 0;
    }
    // Room for `bytes` more after what is queued.
    char *queueRoom(qsizetype bytes)
    {
        if (_queued + bytes > _capacity)
            growQueue(_queued + bytes);
        return _queue.get() + _queued;
    }
    void growQueue(qsizetype bytes);

    std::bitset<1024> _directoryFilter;
    // The queued lines are the first `_queued` bytes of `_queue`, encoded in place.
    std::unique_ptr<char[]> _queue;
    qsizetype _capacity = 0;
    mutable qsizetype _queued = 0;
    QStringEncoder _encoder { QStringEncoder::Utf8, QStringEncoder::Flag::Stateless };
};

} // namespace TWC
