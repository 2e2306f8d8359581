/*
 * Turns a netrc file into a lookup from machine name to login and password. parse reads the whole
 * file, cuts it into tokens and walks them in file order, gathering one entry at a time in a
 * Pending. storePendingEntry files that entry when the next "machine" or "default" begins, and
 * once more at the end. entryForMachine answers from what parse stored, so before parse it gives
 * the empty pair.
 */
#include "netrcparser.h"

#include <QDir>
#include <QFile>

namespace TWC {

Q_LOGGING_CATEGORY(lcNetrcParser, "quillmere.cmd.netrc", QtInfoMsg)

namespace {
    // The maximal runs of non-white-space characters, white space of any kind between them.
    QStringList splitAtWhiteSpace(const QString &text)
    {
        QStringList tokens;
        qsizetype start = -1;
        // Runs one step past the last character and counts that step as white space, which closes
        // a token that reaches the end: "ab c" gives "ab" at 2 and "c" at 4.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool space = i == text.size() || text.at(i).isSpace();
            if (space && start >= 0) {
                tokens.append(text.mid(start, i - start));
                start = -1;
            } else if (!space && start < 0) {
                start = i;
            }
        }
        return tokens;
    }
} // namespace

NetrcParser::NetrcParser(const QString &file)
    : _filePath(file.isEmpty() ? QDir::homePath() + QStringLiteral("/.netrc") : file)
{
}

bool NetrcParser::parse()
{
    QFile file(_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return false;

    // The file holds passwords: say so when others may read them.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        qCWarning(lcNetrcParser).noquote() << "The netrc file" << _filePath
                                           << "can be read by other users; restrict it with: chmod 600" << _filePath;
    }

    const QStringList tokens = splitAtWhiteSpace(text);

    Pending pending;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &key = tokens.at(i);
        // "default" stands alone, so it is tested before a value is fetched; otherwise it would
        // swallow the next keyword.
        if (key == QLatin1String("default")) {
            storePendingEntry(pending);
            pending.isDefault = true;
            continue;
        }
        if (i + 1 >= tokens.size()) {
            qCDebug(lcNetrcParser) << "error fetching value for" << key;
            break;
        }
        const QString &value = tokens.at(++i);
        if (key == QLatin1String("machine")) {
            storePendingEntry(pending);
            pending.machine = value;
        } else if (key == QLatin1String("login")) {
            pending.entry.first = value;
        } else if (key == QLatin1String("password")) {
            pending.entry.second = value;
        }
    }
    storePendingEntry(pending);

    return !_machines.isEmpty() || _defaultEntry != NetrcCredentials();
}

NetrcCredentials NetrcParser::entryForMachine(const QString &machine) const
{
    return _machines.value(machine, _defaultEntry);
}

void NetrcParser::storePendingEntry(Pending &pending)
{
    // A machine without a login is dropped, while a default entry is kept even when empty. A later
    // entry for the same machine replaces the earlier one.
    if (pending.isDefault)
        _defaultEntry = pending.entry;
    else if (!pending.machine.isEmpty() && !pending.entry.first.isEmpty())
        _machines.insert(pending.machine, pending.entry);
    pending = Pending();
}

} // namespace TWC
