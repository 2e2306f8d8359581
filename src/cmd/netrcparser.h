#pragma once

#include <QHash>
#include <QLoggingCategory>
#include <QPair>
#include <QString>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcNetrcParser)

// Login first, password second.
using NetrcCredentials = QPair<QString, QString>;

// Logins from a netrc file: "machine", "login", "password" and "default" tokens
// separated by white space; other keywords are skipped with their value.
class NetrcParser
{
public:
    // An empty path means ".netrc" in the user's home folder.
    explicit NetrcParser(const QString &file = QString());

    // True when the file gave at least one machine or a default entry.
    bool parse();

    // The entry of exactly that machine, else the default entry (maybe the empty pair).
    NetrcCredentials entryForMachine(const QString &machine) const;

private:
    struct Pending
    {
        NetrcCredentials entry;
        QString machine;
        bool isDefault = false;
    };
    void storePendingEntry(Pending &pending);

    QString _filePath;
    QHash<QString, NetrcCredentials> _machines;
    NetrcCredentials _defaultEntry;
};

} // namespace TWC
