#pragma once

#include "veldorasynclib.h"

#include <QString>
#include <QStringList>

namespace TWC {

/** Words for mnemonics, from the English BIP-39 list of 2048 words. */
namespace WordList {
    /**
     * nr distinct words in the order they were drawn, each chosen with bytes
     * from OpenSSL's secure generator. Empty when the generator fails or nr
     * lies outside 0..2048.
     */
    VELDORASYNC_EXPORT QStringList getRandomWords(int nr);
    /** The words joined without separator. */
    VELDORASYNC_EXPORT QString getUnifiedString(const QStringList &words);
}

} // namespace TWC
