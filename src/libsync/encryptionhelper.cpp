// Random values and AES-128-GCM of strings, buffers, files and gzip streams.

#include "encryptionhelper.h"
#include "encryptionhelper_p.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <zlib.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace TWC {

namespace EncryptionHelper {

    // Takes what OpenSSL has queued for this thread as one text and leaves the queue empty, so
    // that an old error is not logged with a later failure. Without a memory BIO the queue is
    // cleared all the same and the text is empty.
    QByteArray openSslErrors()
    {
        BIO *bio = BIO_new(BIO_s_mem());
        if (!bio) {
            ERR_clear_error();
            return {};
        }
        ERR_print_errors(bio);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray text(data, int(size));
        BIO_free(bio);
        return text;
    }

    // Adds the queued OpenSSL errors to text. A failure found before OpenSSL was called, such as a
    // short key, has no queued error and logs the text alone. Levels other than critical and
    // warning come out as info.
    void logFailure(const CipherLog &log, const char *text)
    {
        const QByteArray errors = openSslErrors();
        switch (log.level) {
        case QtCriticalMsg:
            qCCritical(log.category) << text << errors;
            break;
        case QtWarningMsg:
            qCWarning(log.category) << text << errors;
            break;
        default:
            qCInfo(log.category) << text << errors;
            break;
        }
    }

    // Sets up ctx in the order GCM needs: the cipher, then the IV length, then key and IV. The
    // length has to come before the IV because OpenSSL otherwise takes its default of 12 bytes,
    // and a 16 byte IV would be cut. False means the reason is already logged and ctx must not be
    // used.
    bool initGcm(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, Direction direction, const QByteArray &key,
        const QByteArray &iv, const CipherLog &log)
    {
        const int enc = direction == Direction::Encrypt ? 1 : 0;
        if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) != 1) {
            logFailure(log, log.init);
            return false;
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        if (iv.isEmpty() || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1) {
            logFailure(log, log.ivLength);
            return false;
        }
        // OpenSSL reads as many key bytes as the cipher needs without knowing the array's size, so
        // a shorter key would be read past its end. AES-128 needs 16: a key of 15 bytes is
        // refused, and of a key of 20 the first 16 count.
        if (key.size() < EVP_CIPHER_get_key_length(cipher)
            || EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                   reinterpret_cast<const unsigned char *>(iv.constData()), enc)
                != 1) {
            logFailure(log, log.keyAndIv);
            return false;
        }
        return true;
    }

    // Splits an envelope into its Base64 parts. "AAAA|BBBB" gives "AAAA" and "BBBB"; without a
    // bar, "AAAAfA==BBBB" gives the same two. Text with neither separator comes back as one part,
    // so the caller has to check the number.
    QList<QByteArray> splitCipherParts(const QByteArray &data)
    {
        // The bar is not in the Base64 alphabet, so finding one settles the format.
        const bool isOldFormat = !data.contains('|');
        QList<QByteArray> parts;
        if (!isOldFormat) {
            parts = data.split('|');
        } else {
            const QByteArray separator = QByteArrayLiteral("fA==");
            qsizetype start = 0;
            for (qsizetype found = data.indexOf(separator); found >= 0; found = data.indexOf(separator, start)) {
                parts.append(data.mid(start, found - start));
                start = found + separator.size();
            }
            parts.append(data.mid(start));
        }
        // The parts are key material or ciphertext: only their number goes to the log.
        qCInfo(lcCse) << "found parts:" << parts.size() << "old format?" << isOldFormat;
        return parts;
    }

    namespace {
        const auto uc = [](const QByteArray &bytes) { return reinterpret_cast<const unsigned char *>(bytes.constData()); };
        const auto ucw = [](QByteArray &bytes) { return reinterpret_cast<unsigned char *>(bytes.data()); };

        const CipherLog stringEncryptionLog{lcCse, QtInfoMsg, "Error initializing context with aes_128",
            "Error setting iv length", "Error initialising key and iv"};
        const CipherLog stringDecryptionLog{lcCse, QtInfoMsg, "Error initialising context with aes 128",
            "Error setting IV size", "Error initialising key and iv"};
        const CipherLog pieceLog{lcCse, QtInfoMsg, "Could not init cipher", "Could not set iv length",
            "Could not set key and iv"};

        // Writes pieces in order on a thread of its own while the caller fills the next ones, so that a large file
        // costs about the slower of the cipher and the writing rather than their sum. Without that thread (a
        // single piece, or no thread to be had) each piece is written at once.
        class PieceWriter
        {
        public:
            // With a writer thread all buffers start free; otherwise one is enough, as submit
            // writes and frees it before the next take. If the thread can't be started, _thread
            // stays not joinable and submit falls back to writing at once.
            PieceWriter(QIODevice &output, int bufferSize, bool inBackground)
                : _output(output)
            {
                for (int i = 0; i < (inBackground ? bufferCount : 1); ++i) {
                    _buffers[size_t(i)].resize(bufferSize);
                    _free.push_back(i);
                }
                if (!inBackground)
                    return;
                try {
                    _thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    qCInfo(lcCse) << "Writing without a writer thread";
                }
            }
            // Pieces still queued are worked off first, since run leaves its loop only on an empty
            // queue. The join ensures that the thread no longer uses the output or the buffers
            // when they go away, also when cryptPieces returns early.
            ~PieceWriter()
            {
                if (!_thread.joinable())
                    return;
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _closing = true;
                }
                _changed.notify_all();
                _thread.join();
            }
            PieceWriter(const PieceWriter &) = delete;
            PieceWriter &operator=(const PieceWriter &) = delete;

            /** A free buffer to fill, or null once a write has failed. */
            QByteArray *take()
            {
                // Blocks while all buffers are queued or being written, which bounds the memory
                // used. A buffer taken needs its submit before the next take, because _taken
                // remembers a single index.
                std::unique_lock<std::mutex> lock(_mutex);
                _changed.wait(lock, [this] { return !_free.empty() || _failed; });
                if (_failed)
                    return nullptr;
                _taken = _free.front();
                _free.pop_front();
                return &_buffers[size_t(_taken)];
            }
            /** Writes the first size bytes of the buffer last taken. */
            void submit(qint64 size)
            {
                if (!_thread.joinable()) {
                    // _failed can be assigned outright: after a failure take gives null, so no
                    // later piece overwrites it with a success.
                    _failed = _output.write(_buffers[size_t(_taken)].constData(), size) != size;
                    _free.push_back(_taken);
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _queue.push_back({_taken, size});
                }
                _changed.notify_all();
            }
            /** Waits until everything submitted is written; false when a write fell short. */
            bool finish()
            {
                std::unique_lock<std::mutex> lock(_mutex);
                // An empty queue is not enough, as the last piece leaves it before it is written;
                // _writing covers that gap.
                _changed.wait(lock, [this] { return (_queue.empty() && !_writing) || _failed; });
                if (_failed)
                    qCInfo(lcCse) << "Could not write data" << _output.errorString();
                return !_failed;
            }

        private:
            void run()
            {
                std::unique_lock<std::mutex> lock(_mutex);
                for (;;) {
                    _changed.wait(lock, [this] { return !_queue.empty() || _closing; });
                    if (_queue.empty())
                        return;
                    const auto [index, size] = _queue.front();
                    _queue.pop_front();
                    // Set before the mutex is released, so finish can't see an empty queue and
                    // take this piece as written. The write itself runs unlocked so that the
                    // caller can fill other buffers meanwhile.
                    _writing = true;
                    lock.unlock();
                    // _failed may be read without the mutex, since this thread alone changes it
                    // while it runs. After a failure the remaining pieces are dropped, so nothing
                    // is written behind a gap, but their buffers still go back to _free.
                    const bool written = !_failed && _output.write(_buffers[size_t(index)].constData(), size) == size;
                    lock.lock();
                    _writing = false;
                    _failed = _failed || !written;
                    _free.push_back(index);
                    _changed.notify_all();
                }
            }

            static constexpr int bufferCount = 4;
            QIODevice &_output;
            std::array<QByteArray, bufferCount> _buffers;
            std::deque<int> _free;
            std::deque<std::pair<int, qint64>> _queue;
            int _taken = -1;
            bool _writing = false;
            bool _failed = false;
            bool _closing = false;
            std::mutex _mutex;
            std::condition_variable _changed;
            std::thread _thread;
        };

        // Turns length bytes of input into output through ctx, in pieces.
        bool cryptPieces(EVP_CIPHER_CTX *ctx, Direction direction, QIODevice &input, QIODevice &output, qint64 length)
        {
            // A length of zero or less still gives a buffer of one byte and skips the loop;
            // decryptDevice relies on this for an input shorter than the tag, where reading the
            // tag then fails.
            const int bufferSize = int(qBound<qint64>(1, length, pieceSize));
            QByteArray in(bufferSize, Qt::Uninitialized);
            // EVP_CipherUpdate may write up to one block less a byte more than it was given, hence
            // the extra room. The thread is started only when there is more than one piece.
            PieceWriter writer(output, bufferSize + EVP_MAX_BLOCK_LENGTH - 1, length > pieceSize);
            while (length > 0) {
                QByteArray *out = writer.take();
                if (!out)
                    break;
                // A read may return less than asked; length drops by what came, and the loop goes
                // on. Nothing read while bytes are still due means the input ended early, which
                // fails.
                const qint64 read = input.read(in.data(), qMin<qint64>(bufferSize, length));
                if (read <= 0) {
                    logFailure(pieceLog, "Could not read data from file");
                    return false;
                }
                int produced = 0;
                if (EVP_CipherUpdate(ctx, ucw(*out), &produced, uc(in), int(read)) != 1) {
                    logFailure(pieceLog, direction == Direction::Encrypt ? "Could not encrypt" : "Could not decrypt");
                    return false;
                }
                writer.submit(produced);
                length -= read;
            }
            // The output belongs to the writer's thread until finish returns, so the callers write
            // their last bytes only afterwards.
            return writer.finish();
        }

        // A file keeps small writes in its buffer, so a full disk may show only here.
        bool flushed(QIODevice &output)
        {
            auto *file = qobject_cast<QFileDevice *>(&output);
            if (file && !file->flush()) {
                qCInfo(lcCse) << "Could not write data" << output.errorString();
                return false;
            }
            return true;
        }

        // Encrypts from the current position of input to its end and writes the ciphertext
        // followed by the tag, so the output is gcmTagLength longer than the plaintext; an empty
        // input gives the tag alone. returnTag is set and both devices are closed once everything
        // was written. On failure the devices stay open and output may hold a part.
        bool encryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice &input, QIODevice &output,
            QByteArray &returnTag)
        {
            CipherCtx ctx(EVP_CIPHER_CTX_new());
            if (!ctx) {
                logFailure(pieceLog, "Could not create context");
                return false;
            }
            if (!initGcm(ctx.get(), EVP_aes_128_gcm(), Direction::Encrypt, key, iv, pieceLog)
                || !cryptPieces(ctx.get(), Direction::Encrypt, input, output, input.size() - input.pos()))
                return false;

            QByteArray finalBytes(EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
            int produced = 0;
            if (EVP_EncryptFinal_ex(ctx.get(), ucw(finalBytes), &produced) != 1) {
                logFailure(pieceLog, "Could not finalize encryption");
                return false;
            }
            QByteArray tag(gcmTagLength, Qt::Uninitialized);
            if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, gcmTagLength, tag.data()) != 1) {
                logFailure(pieceLog, "Could not get e2EeTag");
                return false;
            }
            if (output.write(finalBytes.constData(), produced) != produced || output.write(tag) != tag.size()
                || !flushed(output))
                return false;
            returnTag = tag;
            input.close();
            output.close();
            return true;
        }

        // Expects the layout encryptDevice writes, ciphertext then tag. Plaintext goes to output
        // before the tag is checked at the very end, so on false the caller must discard what
        // output holds; dataDecryption and fileDecryption do so.
        bool decryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice &input, QIODevice &output)
        {
            CipherCtx ctx(EVP_CIPHER_CTX_new());
            if (!ctx) {
                logFailure(pieceLog, "Could not create context");
                return false;
            }
            if (!initGcm(ctx.get(), EVP_aes_128_gcm(), Direction::Decrypt, key, iv, pieceLog)
                || !cryptPieces(ctx.get(), Direction::Decrypt, input, output, input.size() - gcmTagLength - input.pos()))
                return false;

            QByteArray tag = input.read(gcmTagLength);
            // The tag must be set before EVP_DecryptFinal_ex, which compares it with the one
            // computed over the ciphertext; a wrong key or altered data shows as a failure of that
            // final call.
            if (tag.size() != gcmTagLength
                || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data()) != 1) {
                logFailure(pieceLog, "Could not set expected e2EeTag");
                return false;
            }
            QByteArray finalBytes(EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
            int produced = 0;
            if (EVP_DecryptFinal_ex(ctx.get(), ucw(finalBytes), &produced) != 1) {
                logFailure(pieceLog, "Could not finalize decryption");
                return false;
            }
            if (output.write(finalBytes.constData(), produced) != produced || !flushed(output))
                return false;
            input.close();
            output.close();
            return true;
        }

        bool gzip(const QByteArray &data, QByteArray &compressed)
        {
            z_stream stream{};
            // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            // deflateBound gives the largest size the result can have, so a single deflate call
            // with Z_FINISH suffices. The array is cut to the bytes really written afterwards.
            compressed.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
            stream.avail_in = uInt(data.size());
            stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
            stream.avail_out = uInt(compressed.size());
            const int result = deflate(&stream, Z_FINISH);
            compressed.resize(qsizetype(stream.total_out));
            deflateEnd(&stream);
            return result == Z_STREAM_END;
        }

        // Reads every member of the gzip stream; anything that is not gzip, or is cut short, fails.
        bool gunzip(const QByteArray &data, QByteArray &plain)
        {
            z_stream stream{};
            if (inflateInit2(&stream, 15 + 16) != Z_OK)
                return false;
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
            stream.avail_in = uInt(data.size());
            QByteArray piece(int(pieceSize), Qt::Uninitialized);
            int result = Z_OK;
            do {
                stream.next_out = reinterpret_cast<Bytef *>(piece.data());
                stream.avail_out = uInt(piece.size());
                // Each round adds what fitted into piece. When the input runs out inside a member,
                // inflate can make no progress and returns Z_BUF_ERROR, which ends the loop and
                // fails.
                result = inflate(&stream, Z_NO_FLUSH);
                plain.append(piece.constData(), piece.size() - qsizetype(stream.avail_out));
                // Input left after a member's end starts the next member, so members holding "ab"
                // and "cd" give "abcd". Leftover bytes that are no gzip header make the next
                // inflate fail.
                if (result == Z_STREAM_END && stream.avail_in > 0)
                    result = inflateReset(&stream);
            } while (result == Z_OK);
            inflateEnd(&stream);
            return result == Z_STREAM_END;
        }
    }

    // An empty result means a size of zero or less or a failure of the generator, so callers check
    // for it before using the bytes. The error queue is cleared so that a later logFailure doesn't
    // report this failure as its own.
    QByteArray generateRandom(int size)
    {
        if (size <= 0)
            return {};
        QByteArray result(size, Qt::Uninitialized);
        if (RAND_bytes(ucw(result), size) != 1) {
            qCInfo(lcCse) << "Random byte generation failed!";
            ERR_clear_error();
            return {};
        }
        return result;
    }

    // Gives 32 hex digits without dashes, or an empty array when the random bytes could not be
    // had.
    QByteArray generateRandomFilename()
    {
        // Built from OpenSSL's generator rather than QUuid::createUuid, which falls back to a weak source when
        // the system one fails.
        QByteArray bytes = generateRandom(16);
        if (bytes.isEmpty())
            return {};
        // Fixed bits replace random ones here: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
        // becomes 0xbf.
        bytes[6] = char((bytes[6] & 0x0f) | 0x40); // version 4
        bytes[8] = char((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
        return QUuid::fromRfc4122(bytes).toRfc4122().toHex();
    }

    // Returns Base64 of ciphertext and tag, a bar, then Base64 of the IV; empty on failure. The
    // data is turned into Base64 before it is encrypted, and decryptEnvelope undoes both layers.
    // Ten bytes of data become 16 characters, hence 16 bytes of ciphertext plus the tag.
    QByteArray encryptEnvelope(const EVP_CIPHER *cipher, int ivLength, const QByteArray &key, const QByteArray &data,
        const CipherLog &log)
    {
        // GCM loses its protection when an IV repeats under the same key, so each call draws a new
        // one and the envelope carries it.
        const QByteArray iv = generateRandom(ivLength);
        if (iv.isEmpty())
            return {};

        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx) {
            logFailure(log, "Error creating cipher");
            return {};
        }
        if (!initGcm(ctx.get(), cipher, Direction::Encrypt, key, iv, log))
            return {};

        const QByteArray plain = data.toBase64();
        QByteArray cipherText(plain.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
        int length = 0;
        if (EVP_EncryptUpdate(ctx.get(), ucw(cipherText), &length, uc(plain), int(plain.size())) != 1) {
            logFailure(log, "Error encrypting");
            return {};
        }
        int finalLength = 0;
        if (EVP_EncryptFinal_ex(ctx.get(), ucw(cipherText) + length, &finalLength) != 1) {
            logFailure(log, "Error finalizing encryption");
            return {};
        }
        cipherText.resize(length + finalLength);

        QByteArray tag(gcmTagLength, Qt::Uninitialized);
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, gcmTagLength, tag.data()) != 1) {
            logFailure(log, "Error getting the e2EeTag");
            return {};
        }
        return QByteArray(cipherText + tag).toBase64() + '|' + iv.toBase64();
    }

    // Reverses encryptEnvelope for both separators. The IV length comes from the envelope itself,
    // so it is no parameter, and parts after the second are ignored. Failures return an empty
    // array.
    QByteArray decryptEnvelope(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &envelope,
        const CipherLog &log)
    {
        const QList<QByteArray> parts = splitCipherParts(envelope);
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const QByteArray blob = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        // Has to come before the split, as chopped requires a length within the array. A blob
        // exactly as long as the tag holds an empty ciphertext and goes on.
        if (blob.size() < gcmTagLength) {
            qCInfo(lcCse) << "Tag did not match!";
            return {};
        }
        QByteArray tag = blob.right(gcmTagLength);
        const QByteArray cipherText = blob.chopped(gcmTagLength);

        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx) {
            logFailure(log, "Error creating cipher");
            return {};
        }
        if (!initGcm(ctx.get(), cipher, Direction::Decrypt, key, iv, log))
            return {};

        QByteArray plain(cipherText.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
        int length = 0;
        if (EVP_DecryptUpdate(ctx.get(), ucw(plain), &length, uc(cipherText), int(cipherText.size())) != 1) {
            logFailure(log, "Could not decrypt");
            return {};
        }
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data()) != 1) {
            logFailure(log, "Could not set e2EeTag");
            return {};
        }
        int finalLength = 0;
        if (EVP_DecryptFinal_ex(ctx.get(), ucw(plain) + length, &finalLength) != 1) {
            logFailure(log, "Tag did not match!");
            return {};
        }
        // Reached only after the tag matched, so no unverified text is returned.
        plain.resize(length + finalLength);
        return QByteArray::fromBase64(plain);
    }

    QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        return encryptEnvelope(EVP_aes_128_gcm(), 16, key, data, stringEncryptionLog);
    }

    QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        return decryptEnvelope(EVP_aes_128_gcm(), key, data, stringDecryptionLog);
    }

    namespace {
        bool openBuffers(QBuffer &reader, QBuffer &writer)
        {
            if (!reader.open(QIODevice::ReadOnly)) {
                qCWarning(lcCse) << "Could not open input buffer for reading" << reader.errorString();
                return false;
            }
            // Truncate drops what the output array held before, so a result is not mixed with
            // older content.
            if (!writer.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                qCWarning(lcCse) << "Could not oppen output buffer for writing" << writer.errorString();
                return false;
            }
            return true;
        }
    }

    bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output,
        QByteArray &returnTag)
    {
        // An empty input is logged but still encrypted, and the output is then just the tag.
        if (input.isEmpty())
            qCWarning(lcCse) << "Could not use empty input data";
        QBuffer reader;
        reader.setData(input);
        QBuffer writer(&output);
        if (!openBuffers(reader, writer))
            return false;
        qCDebug(lcCse) << "Starting to encrypt a buffer";
        if (!encryptDevice(key, iv, reader, writer, returnTag))
            return false;
        qCDebug(lcCse) << "Buffer Encrypted Successfully";
        return true;
    }

    bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
    {
        if (input.isEmpty())
            qCWarning(lcCse) << "Could not use empty input data";
        QBuffer reader;
        reader.setData(input);
        QBuffer writer(&output);
        if (!openBuffers(reader, writer))
            return false;
        if (!decryptDevice(key, iv, reader, writer)) {
            // Nothing of a text whose tag did not verify is handed out.
            writer.close();
            output.clear();
            return false;
        }
        return true;
    }

    // Both files must come in closed, as QFile refuses a second open. On success encryptDevice has
    // closed them again and output holds the ciphertext with the tag behind it.
    bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
    {
        if (!input->open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
            return false;
        }
        if (!output->open(QIODevice::WriteOnly)) {
            qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
            return false;
        }
        qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
        if (!encryptDevice(key, iv, *input, *output, returnTag))
            return false;
        qCDebug(lcCse) << "File Encrypted Successfully";
        return true;
    }

    bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
    {
        if (!input->open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
            return false;
        }
        // An output the caller opened (below a sync folder, without passing a link) is used as it is.
        if (!output->isOpen() && !output->open(QIODevice::WriteOnly)) {
            qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
            return false;
        }
        if (!decryptDevice(key, iv, *input, *output)) {
            // Plaintext whose tag did not verify must not stay behind for anyone to open.
            output->close();
            // The check for a regular file skips an output that is a device or no longer exists,
            // where there is nothing to remove.
            if (QFileInfo(output->fileName()).isFile() && !output->remove())
                qCWarning(lcCse) << "Could not remove the output file" << output->fileName() << output->errorString();
            return false;
        }
        return true;
    }

    // Compression comes first because ciphertext hardly compresses. The result carries the tag at
    // its end and returnTag holds it once more; an empty result means failure, since success gives
    // at least the tag.
    QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv,
        QByteArray &returnTag)
    {
        QByteArray compressed;
        if (!gzip(inputData, compressed))
            return {};
        returnTag.clear();
        QByteArray output;
        if (!dataEncryption(key, iv, compressed, output, returnTag))
            return {};
        return output;
    }

    // Undoes gzipThenEncryptData, so inputData must end with the tag. Decompression starts only
    // once the tag has verified. A failure returns the same empty array as empty plaintext would;
    // the warnings in the log tell them apart.
    QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv)
    {
        QByteArray compressed;
        if (!dataDecryption(key, iv, inputData, compressed)) {
            qCWarning(lcCse) << "Could not decrypt";
            return {};
        }
        QByteArray plain;
        if (!gunzip(compressed, plain)) {
            qCWarning(lcCse) << "Could not decompress the decrypted data";
            return {};
        }
        return plain;
    }

} // namespace EncryptionHelper

} // namespace TWC
