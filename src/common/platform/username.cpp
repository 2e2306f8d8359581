/*
 * Finds the name of the process's effective user through getpwuid_r, unless a test has stored an
 * answer, which a mutex guards.
 */
#include "username.h"

#include <QMutex>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace TWC::Platform::UserName {

namespace {
    QMutex overrideMutex;
    std::optional<QString> testName;
}

QString current(int *error)
{
    {
        QMutexLocker lock(&overrideMutex);
        if (testName) {
            if (error)
                *error = testName->isEmpty() ? ENOENT : 0;
            return *testName;
        }
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(size > 0 ? size : 16384));
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc;
    // ERANGE means the buffer is too small for the entry, so it doubles, for example from 16384 to
    // 32768 bytes, and stops growing once it has reached 1 MiB.
    while ((rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (error)
        *error = rc;
    if (rc != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(pw.pw_name);
}

void setOverrideForTest(const std::optional<QString> &name)
{
    QMutexLocker lock(&overrideMutex);
    testName = name;
}

} // namespace TWC::Platform::UserName
