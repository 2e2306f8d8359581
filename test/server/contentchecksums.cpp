#include "contentchecksums.h"

#include <QStringBuilder>

#include <openssl/evp.h>
#include <zlib.h>

#include <limits>

namespace TWC {

struct ContentChecksums::Impl
{
    EVP_MD_CTX *sha1 = EVP_MD_CTX_new();
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    uLong adler = adler32(0L, Z_NULL, 0);

    ~Impl()
    {
        EVP_MD_CTX_free(sha1);
        EVP_MD_CTX_free(md5);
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
    EVP_DigestUpdate(d->sha1, data, size);
    EVP_DigestUpdate(d->md5, data, size);
    // adler32 takes at most a uInt per call.
    for (size_t done = 0; done < size;) {
        const uInt n = uInt(std::min<size_t>(size - done, std::numeric_limits<uInt>::max()));
        d->adler = adler32(d->adler, reinterpret_cast<const Bytef *>(data + done), n);
        done += n;
    }
}

QByteArray ContentChecksums::result()
{
    auto hex = [](EVP_MD_CTX *context) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    };
    return QByteArray("SHA1:") + hex(d->sha1) + " MD5:" + hex(d->md5) + " ADLER32:"
        + QByteArray::number(quint32(d->adler), 16).rightJustified(8, '0');
}

} // namespace TWC
