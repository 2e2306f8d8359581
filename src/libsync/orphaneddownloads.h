#pragma once

#include "veldorasynclib.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

namespace TWC {

class SyncJournalDb;

/**
 * A run killed before the journal recorded its temporary download file leaves that
 * file behind, and no later run resumes it. Once a day this removes such files below
 * `localRoot`: only names of the form downloads use, only files no journal row names,
 * and only those nothing wrote to for a day. `resumable` holds the paths whose download
 * records the journal keeps. Answers the removed files, relative to `localRoot`.
 */
VELDORASYNC_EXPORT QStringList removeOrphanedDownloads(SyncJournalDb &journal, const QString &localRoot,
    const QSet<QString> &resumable, const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace TWC
