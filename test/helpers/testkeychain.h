#pragma once

// Header-only: the test links veldorasync.

#include "creds/keychainbackend.h"
#include "creds/memorykeychain.h"

#include <memory>

namespace TWC {

/** An in-memory keychain in place of the system one: a fresh one from each install(). */
class TestKeychain
{
public:
    TestKeychain() = default;
    ~TestKeychain() { remove(); }
    TestKeychain(const TestKeychain &) = delete;
    TestKeychain &operator=(const TestKeychain &) = delete;

    void install()
    {
        remove();
        _store = std::make_unique<MemoryKeychainBackend>();
        KeychainBackend::setInstance(_store.get());
    }

    /** The system keychain is back. */
    void remove()
    {
        if (!_store)
            return;
        KeychainBackend::setInstance(nullptr);
        _store.reset();
    }

    MemoryKeychainBackend *operator->() const { return _store.get(); }
    MemoryKeychainBackend &operator*() const { return *_store; }

private:
    std::unique_ptr<MemoryKeychainBackend> _store;
};

} // namespace TWC
