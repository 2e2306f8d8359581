#pragma once

// What must hold once a randomized case has been synced until nothing is left
// to do. Each check takes plain snapshots and answers the violations as text,
// empty when it holds, so that the checks can be shown to catch planted faults.

#include "convergencecase.h"

#include <QMap>
#include <QSet>
#include <QStringList>

namespace TWC::Convergence {

struct JournalRow
{
    bool dir = false;
    QByteArray etag;
    qint64 size = 0;
};

struct Snapshot
{
    Tree local;
    Tree server;
    QMap<QString, QByteArray> serverEtags; // files only
    QMap<QString, JournalRow> journal;
    QStringList journalTwice; // paths whose placeholder's row stayed beside their own
    QStringList outside; // what appeared beside the sync folder, the server's folder and the journal
    bool hiddenStayLocal = false; // the runs left hidden local files alone
    QSet<QString> excluded; // what the exclude list leaves out on either side: never synced
};

// What the case did to the trees before and during the runs.
struct History
{
    Tree base;
    Tree localAfter; // the local tree after the perturbation
    Tree serverAfter;
    QSet<QByteArray> writtenDuringRuns; // contents the agitation wrote
    QSet<QByteArray> replacedDuringRuns; // contents the agitation overwrote or removed
    bool agitated = false;
    bool localChangesDuringRuns = false;
    QList<QPair<QString, QString>> localMoves; // the local side's moves (from, to), in order
    QList<QPair<QString, QString>> serverMoves; // the server's, likewise
    // Files written locally beside their placeholder: a conflict with the server's file by design.
    QSet<QString> writtenBesidePlaceholders;
};

// The folders above these files that the local side made files: where a file stays on the
// server, its folders stay there too, and a local file in their place meets them as a conflict.
QSet<QString> foldersMadeFilesAbove(const QSet<QString> &kept, const Tree &base, const Tree &local);

// A folder of the base that the server changed below while the local side's moves and removals
// left it nowhere, or took it onto the name of another synced item: it comes back at its name,
// so a placeholder moved onto that name keeps its file at its old place on the server.
bool folderComesBack(const QString &path, const Tree &base, const Tree &server, const Tree &local,
    const QList<QPair<QString, QString>> &localMoves);

// A name that one side may hold alone: a conflict or case-clash copy, a name the server refuses.
bool mayStayOneSided(const QString &path);

QStringList checkConvergence(const Snapshot &end);
QStringList checkNoDataLoss(const History &history, const Snapshot &end);
QStringList checkNoSurprises(const History &history, const Snapshot &end);

// The gravest kind of violation among them ("content lost", "trees differ", …), empty for none;
// a shrunk case must keep it, not merely fail somehow.
QString gravestKind(const QStringList &violations);

QString contentLabel(const QByteArray &content); // a short, printable name for a content

} // namespace TWC::Convergence
