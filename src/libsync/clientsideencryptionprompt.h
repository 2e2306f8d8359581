#pragma once

#include "veldorasynclib.h"

#include <QString>

#include <optional>

namespace TWC {

/**
 * The questions the key set-up of an account asks its user. The tray program
 * answers them with dialogs; tests and headless runs answer them directly.
 */
class VELDORASYNC_EXPORT ClientSideEncryptionPrompt {
public:
    virtual ~ClientSideEncryptionPrompt();

    /**
     * The mnemonic that opens the private key stored on the server. label is
     * rich text; previousEntry is what the user typed before, when the last try
     * did not open the key. nullopt: the user cancelled.
     */
    virtual std::optional<QString> askMnemonic(const QString &title, const QString &label, const QString &previousEntry)
        = 0;

    /** The user PIN of a hardware token. nullopt: the user cancelled; the default asks no one. */
    virtual std::optional<QString> askTokenPin(const QString &title, const QString &label);

    /** Tells the user that the token refused the PIN; it is asked for again afterwards. */
    virtual void tokenLoginFailed(const QString &title, const QString &text);
};

} // namespace TWC
