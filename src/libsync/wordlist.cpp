/*
 * Draws distinct random words by rejection: random bytes become an index into the list, and an
 * index drawn before is thrown away. The list is read from a resource on first use and then shared
 * by later calls.
 */
#include "wordlist.h"

#include "clientsideencryption.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <vector>

namespace TWC::WordList {

namespace {
    const QStringList &englishWords()
    {
        // A failed load is kept as well: the list then stays empty for the life of the process.
        static const QStringList words = [] {
            QFile file(QStringLiteral(":/wordlist/english.txt"));
            if (!file.open(QIODevice::ReadOnly)) {
                qCCritical(lcCse) << "The word list is missing from the library";
                return QStringList();
            }
            return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }();
        return words;
    }
}

QStringList getRandomWords(int nr)
{
    const QStringList &words = englishWords();
    // The loop below relies on this check: asking for more words than exist would never end, and
    // an empty list lets only nr = 0 through, so the modulo never divides by zero.
    if (nr < 0 || nr > words.size()) {
        qCWarning(lcCse) << "Cannot draw" << nr << "distinct words from a list of" << words.size();
        return {};
    }

    QStringList result;
    std::vector<bool> drawn(size_t(words.size()), false);
    while (result.size() < nr) {
        unsigned char bytes[8];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            qCWarning(lcCse) << "Random byte generation failed!";
            ERR_clear_error();
            return {};
        }
        // Only the last four bytes survive the fold; 2048 divides 2^32, so every index is equally likely.
        quint32 value = 0;
        // Bytes ending in 00 00 08 01 give 2049, which is index 1 in a list of 2048.
        for (const unsigned char byte : bytes)
            value = (value << 8) + byte;
        const auto index = qsizetype(value % quint32(words.size()));
        if (drawn[size_t(index)])
            continue;
        drawn[size_t(index)] = true;
        result.append(words.at(index));
    }
    return result;
}

QString getUnifiedString(const QStringList &words)
{
    return words.join(QString());
}

} // namespace TWC::WordList
