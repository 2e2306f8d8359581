#pragma once

#include <openssl/rand.h>

namespace TWC {

/**
 * Makes OpenSSL's random generator report failure while it lives, through the
 * old method hook that OpenSSL 3 still honours.
 */
class FailingRandom
{
public:
    FailingRandom()
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        static RAND_METHOD failing = {nullptr, &refuse, nullptr, nullptr, &refuse, nullptr};
        RAND_set_rand_method(&failing);
    }
    ~FailingRandom() { RAND_set_rand_method(RAND_OpenSSL()); }
#pragma GCC diagnostic pop
    FailingRandom(const FailingRandom &) = delete;
    FailingRandom &operator=(const FailingRandom &) = delete;

private:
    static int refuse(unsigned char *, int) { return 0; }
};

} // namespace TWC
