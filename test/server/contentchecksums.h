#pragma once

// The checksums the server keeps for a file's content ("SHA1:... MD5:... ADLER32:..."),
// fed piece by piece so that an upload is summed while it streams in.

#include <QByteArray>

#include <memory>

namespace TWC {

class ContentChecksums
{
public:
    ContentChecksums();
    ~ContentChecksums();
    ContentChecksums(const ContentChecksums &) = delete;
    ContentChecksums &operator=(const ContentChecksums &) = delete;

    void addData(const char *data, size_t size);
    /** "SHA1:<hex> MD5:<hex> ADLER32:<8 hex digits>" of everything added; call once. */
    QByteArray result();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace TWC
