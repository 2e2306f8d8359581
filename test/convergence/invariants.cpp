#include "invariants.h"

#include "utility.h"

#include <QCryptographicHash>

#include <algorithm>

namespace TWC::Convergence {

namespace {
    constexpr int maxReported = 8;

    void report(QStringList &out, const QString &line)
    {
        if (out.size() < maxReported)
            out << line;
        else if (out.size() == maxReported)
            out << QStringLiteral("…");
    }

    QString describeEntry(const Tree &tree, const QString &path)
    {
        const auto it = tree.constFind(path);
        if (it == tree.cend())
            return QStringLiteral("missing");
        return it->dir ? QStringLiteral("folder") : QStringLiteral("file ") + contentLabel(it->content);
    }

    Tree subtree(const Tree &tree, const QString &folder)
    {
        Tree out;
        for (auto it = tree.lowerBound(folder + QLatin1Char('/')); it != tree.cend() && isBelow(it.key(), folder); ++it)
            out.insert(it.key(), *it);
        return out;
    }

    // Where each content stands in a tree.
    QMultiMap<QByteArray, QString> contentsOf(const Tree &tree)
    {
        QMultiMap<QByteArray, QString> out;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it->dir)
                out.insert(it->content, it.key());
        }
        return out;
    }
}

QString contentLabel(const QByteArray &content)
{
    // The generator starts every content with "case <seed> write <n>": that names it.
    const auto newline = content.indexOf('\n');
    if (content.startsWith("case ") && newline > 0)
        return QStringLiteral("[%1]").arg(QString::fromLatin1(content.left(newline)));
    return QStringLiteral("[%1 bytes, sha1 %2]")
        .arg(content.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(12)));
}

QString gravestKind(const QStringList &violations)
{
    static const QStringList kinds = { QStringLiteral("content lost"), QStringLiteral("trees differ"), QStringLiteral("termination"),
        QStringLiteral("conflict copy"), QStringLiteral("written outside"), QStringLiteral("stale journal row"), QStringLiteral("journal row"),
        QStringLiteral("no journal row") };
    for (const QString &kind : kinds) {
        for (const QString &violation : violations) {
            if (violation.startsWith(kind))
                return kind;
        }
    }
    return violations.isEmpty() ? QString() : violations.first();
}

QSet<QString> foldersMadeFilesAbove(const QSet<QString> &kept, const Tree &base, const Tree &local)
{
    QSet<QString> folders;
    for (const QString &path : kept) {
        for (QString above = parentOf(path); !above.isEmpty(); above = parentOf(above)) {
            if (local.contains(above) && !local.value(above).dir && base.value(above).dir)
                folders.insert(above);
        }
    }
    return folders;
}

bool folderComesBack(const QString &path, const Tree &base, const Tree &server, const Tree &local,
    const QList<QPair<QString, QString>> &localMoves)
{
    if (!base.value(path).dir || !server.value(path).dir || subtree(server, path) == subtree(base, path))
        return false;
    QString place = path;
    for (const auto &[from, to] : localMoves) {
        if (place == from || isBelow(place, from))
            place = to + place.mid(from.size());
    }
    // Moved onto a name the journal knows, it is taken for the folder synced there: what the
    // server changed in it stays at its old name.
    return (place != path && base.contains(place)) || !local.value(place).dir;
}

bool mayStayOneSided(const QString &path)
{
    // A conflict copy of a folder keeps what it holds on the local side too.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        // A folder of a refused name keeps what it holds local too.
        if (Utility::isConflictFile(segment) || segment == forbiddenName)
            return true;
    }
    return false;
}

namespace {
    // A folder that holds something the server never receives cannot go from the local side.
    bool holdsOneSided(const Tree &tree, const QString &path)
    {
        for (auto it = tree.lowerBound(path + QLatin1Char('/')); it != tree.cend() && isBelow(it.key(), path); ++it) {
            if (mayStayOneSided(it.key()))
                return true;
        }
        return false;
    }
}

QStringList checkConvergence(const Snapshot &end)
{
    QStringList out;
    QStringList paths = end.local.keys() + end.server.keys();
    paths.sort();
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const QString &path : std::as_const(paths)) {
        const bool local = end.local.contains(path);
        const bool server = end.server.contains(path);
        if (local != server && (mayStayOneSided(path) || (local && holdsOneSided(end.local, path))))
            continue;
        if (local && !server && end.hiddenStayLocal && nameOf(path).startsWith(QLatin1Char('.')))
            continue;
        if (end.excluded.contains(path))
            continue;
        if (!local || !server || !(end.local.value(path) == end.server.value(path)))
            report(out, QStringLiteral("trees differ at %1: local %2, server %3")
                            .arg(path, describeEntry(end.local, path), describeEntry(end.server, path)));
    }
    return out;
}

QStringList checkNoDataLoss(const History &history, const Snapshot &end)
{
    // A content must survive when a side wrote it since the last sync, or when
    // both sides still held it after their changes (neither deleted nor replaced it).
    const auto base = contentsOf(history.base);
    const auto local = contentsOf(history.localAfter);
    const auto server = contentsOf(history.serverAfter);
    QMap<QByteArray, QString> required;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!base.contains(it.key()) || server.contains(it.key()))
            required.insert(it.key(), QStringLiteral("local ") + it.value());
    }
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        if (!base.contains(it.key()) && !required.contains(it.key()))
            required.insert(it.key(), QStringLiteral("server ") + it.value());
    }
    for (const QByteArray &content : history.writtenDuringRuns) {
        if (!required.contains(content))
            required.insert(content, QStringLiteral("written during a run"));
    }

    const auto finalLocal = contentsOf(end.local);
    const auto finalServer = contentsOf(end.server);
    QStringList out;
    for (auto it = required.cbegin(); it != required.cend(); ++it) {
        if (history.replacedDuringRuns.contains(it.key()))
            continue;
        if (!finalLocal.contains(it.key()) && !finalServer.contains(it.key()))
            report(out, QStringLiteral("content lost: %1, which stood at %2").arg(contentLabel(it.key()), it.value()));
    }
    return out;
}

QStringList checkNoSurprises(const History &history, const Snapshot &end)
{
    QStringList out;
    const auto base = contentsOf(history.base);
    const auto locallyWritten = contentsOf(history.localAfter);
    // A conflict copy holds the local version of a file that both sides changed.
    for (const Tree *tree : { &end.local, &end.server }) {
        for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
            if (it->dir || !Utility::isConflictFile(it.key()) || Utility::isCaseClashConflictFile(it.key()))
                continue;
            QString original = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(it.key().toUtf8()));
            // Set aside within a folder that went aside as a conflict copy: its place is in that folder.
            for (QString outer = original; !outer.isEmpty() && Utility::isConflictFile(parentOf(outer));) {
                outer = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(outer.toUtf8()));
                if (!outer.isEmpty())
                    original = outer;
            }
            // Both sides changed the path since the last sync: its content, its type, or whether it exists.
            const auto changedAt = [&history](const Tree &after, const QString &path) {
                const bool before = history.base.contains(path);
                const bool now = after.contains(path);
                if (before != now || (now && !(after.value(path) == history.base.value(path))))
                    return true;
                // A folder changed when anything below it did.
                return now && after.value(path).dir && subtree(after, path) != subtree(history.base, path);
            };
            // Where the path stood before one side's moves took it there: the item moved there
            // (beforeMoves), or the place in the folder they moved, when the side put another file
            // there before (placeBeforeMoves: only the folder moves map that place back).
            const auto mappedBackFrom = [](const QList<QPair<QString, QString>> &moves, const QString &path) {
                QString beforeMoves = path;
                QString placeBeforeMoves = path;
                for (auto move = moves.crbegin(); move != moves.crend(); ++move) {
                    if (beforeMoves == move->second || isBelow(beforeMoves, move->second))
                        beforeMoves = move->first + beforeMoves.mid(move->second.size());
                    if (isBelow(placeBeforeMoves, move->second))
                        placeBeforeMoves = move->first + placeBeforeMoves.mid(move->second.size());
                }
                return QStringList { beforeMoves, placeBeforeMoves };
            };
            // Where one side's folder moves took a path.
            const auto carriedBy = [](const QList<QPair<QString, QString>> &moves, QString place) {
                for (const auto &move : moves) {
                    if (isBelow(place, move.first))
                        place = move.second + place.mid(move.first.size());
                }
                return place;
            };
            // Back through one side's moves, also from where the other side's moves took the path:
            // a folder that side moved may sit inside a folder the first side moved. That place
            // lies where the other side's folder moves then took it: a file it moved into a folder
            // the first side moved meets the first side's there.
            const auto mappedBack
                = [&original, &mappedBackFrom, &carriedBy](
                      const QList<QPair<QString, QString>> &moves, const QList<QPair<QString, QString>> &otherMoves) {
                      QStringList places = mappedBackFrom(moves, original);
                      for (const QString &viaOther : mappedBackFrom(otherMoves, original)) {
                          for (const QString &place : mappedBackFrom(moves, viaOther))
                              places << place << carriedBy(otherMoves, place);
                      }
                      return places;
                  };
            const auto changedThere = [&changedAt, &original](const Tree &after, const QStringList &places) {
                return std::any_of(places.cbegin(), places.cend(), [&](const QString &place) {
                    return place != original && after.contains(place) && changedAt(after, place);
                });
            };
            // A side changed a path that the other side's folder moves carry onto this one: a file
            // in a folder of its own making, whose name the other side gave one of its folders.
            // Mapped back, the path would reach that folder instead.
            const auto changedWhereCarried = [&changedAt, &original, &carriedBy](
                                                 const Tree &after, const QList<QPair<QString, QString>> &otherMoves) {
                for (auto place = after.cbegin(); place != after.cend(); ++place) {
                    if (place.key() != original && carriedBy(otherMoves, place.key()) == original
                        && changedAt(after, place.key()))
                        return true;
                }
                return false;
            };
            // A side's folder moves took the path along, and the side changed it at the new place:
            // a local folder move the server refused is undone, leaving the conflict at the old place.
            const auto changedWhereMoved
                = [&history, &original, &carriedBy](const Tree &after, const QList<QPair<QString, QString>> &moves) {
                      const QString place = carriedBy(moves, original);
                      if (place == original)
                          return false;
                      const bool before = history.base.contains(original);
                      return before != after.contains(place)
                          || (before && !(after.value(place) == history.base.value(original)));
                  };
            // A side may also have changed the file at a path a move of the other side then changed,
            // or the path where it stood before the other side's moves took it there.
            const bool newLocally = locallyWritten.contains(it->content) && !base.contains(it->content);
            const bool localChange = changedAt(history.localAfter, original) || newLocally
                || changedThere(history.localAfter, mappedBack(history.serverMoves, history.localMoves))
                || changedWhereMoved(history.localAfter, history.localMoves)
                || changedWhereCarried(history.localAfter, history.serverMoves)
                || history.writtenDuringRuns.contains(it->content) || history.localChangesDuringRuns;
            // A local move out of the folder into one the server made a file cannot be carried
            // out: its source stays in the folder on the server, the moved file's only copy there.
            // The folder must stay, so a local file in its place meets the server there and goes
            // aside rather than deleting that copy.
            // The move's source is where the file stood before the side's earlier moves took it
            // there: out of a folder moved before, it is still in that folder's old place on the server.
            // So is a move of the folder itself, and a move into a local folder made of a file the
            // server changed: that folder goes aside as a conflict copy with what was moved into it.
            const auto keptByRefusedMove = [&history, &original]() {
                if (!history.serverAfter.value(original).dir)
                    return false;
                const auto &moves = history.localMoves;
                for (auto move = moves.cbegin(); move != moves.cend(); ++move) {
                    QString source = move->first;
                    for (auto earlier = std::make_reverse_iterator(move); earlier != moves.crend(); ++earlier) {
                        if (source == earlier->second || isBelow(source, earlier->second))
                            source = earlier->first + source.mid(earlier->second.size());
                    }
                    if (!(source == original || isBelow(source, original)) || !history.serverAfter.contains(source))
                        continue;
                    for (QString above = parentOf(move->second); !above.isEmpty(); above = parentOf(above)) {
                        const bool inBase = history.base.contains(above);
                        const bool serverFile = history.serverAfter.contains(above) && !history.serverAfter.value(above).dir;
                        if (inBase && serverFile
                            && (history.base.value(above).dir
                                || (history.localAfter.value(above).dir
                                    && !(history.serverAfter.value(above) == history.base.value(above)))))
                            return true;
                    }
                }
                return false;
            };
            const bool serverChange
                = (history.serverAfter.contains(original) && changedAt(history.serverAfter, original))
                || changedThere(history.serverAfter, mappedBack(history.localMoves, history.serverMoves))
                || changedWhereCarried(history.serverAfter, history.localMoves) || keptByRefusedMove();
            // Written beside a placeholder, perhaps in a folder moved since, by either side and more
            // than once: every place the path passed counts, not only the first.
            const auto placesBefore = [](const QList<QPair<QString, QString>> &moves, const QString &path) {
                QStringList places { path };
                QString place = path;
                for (auto move = moves.crbegin(); move != moves.crend(); ++move) {
                    if (place == move->second || isBelow(place, move->second)) {
                        place = move->first + place.mid(move->second.size());
                        places << place;
                    }
                }
                return places;
            };
            const auto writtenBeside
                = [&history](const QString &place) { return history.writtenBesidePlaceholders.contains(place); };
            const QStringList beforeLocalMoves = mappedBackFrom(history.localMoves, original);
            bool besidePlaceholder = std::any_of(beforeLocalMoves.cbegin(), beforeLocalMoves.cend(), writtenBeside);
            for (const QString &viaServer : placesBefore(history.serverMoves, original)) {
                const QStringList places = placesBefore(history.localMoves, viaServer);
                besidePlaceholder = besidePlaceholder || std::any_of(places.cbegin(), places.cend(), writtenBeside);
            }
            if (!(localChange || besidePlaceholder) || !(serverChange || history.agitated || besidePlaceholder))
                report(out, QStringLiteral("conflict copy %1 of %2 without a change on both sides (local %3, server %4)")
                                .arg(it.key(), original, describeEntry(history.localAfter, original),
                                    describeEntry(history.serverAfter, original)));
        }
    }

    for (const QString &path : end.outside)
        report(out, QStringLiteral("written outside the sync folder: %1").arg(path));
    for (const QString &path : end.journalTwice)
        report(out, QStringLiteral("stale journal row: the placeholder's of %1 beside its own").arg(path));

    // The journal agrees with both trees.
    for (auto it = end.journal.cbegin(); it != end.journal.cend(); ++it) {
        const auto local = end.local.constFind(it.key());
        const auto server = end.server.constFind(it.key());
        if (local == end.local.cend() || server == end.server.cend()) {
            // A folder kept locally for what the server refuses keeps its row.
            if (local != end.local.cend() && holdsOneSided(end.local, it.key()))
                continue;
            if (local == end.local.cend() && server == end.server.cend()) {
                report(out, QStringLiteral("stale journal row: %1, gone from both sides").arg(it.key()));
                continue;
            }
            report(out, QStringLiteral("journal row %1 for an item missing %2").arg(it.key(),
                            local == end.local.cend() ? QStringLiteral("locally") : QStringLiteral("on the server")));
            continue;
        }
        if (it->dir != local->dir || it->dir != server->dir) {
            report(out, QStringLiteral("journal row %1 is a %2, the trees hold a %3")
                            .arg(it.key(), it->dir ? QStringLiteral("folder") : QStringLiteral("file"), describeEntry(end.local, it.key())));
            continue;
        }
        if (!it->dir && it->size != local->content.size())
            report(out, QStringLiteral("journal row %1 has size %2, the file %3").arg(it.key()).arg(it->size).arg(local->content.size()));
        if (!it->dir && it->etag != end.serverEtags.value(it.key()))
            report(out, QStringLiteral("journal row %1 has etag %2, the server %3")
                            .arg(it.key(), QString::fromLatin1(it->etag), QString::fromLatin1(end.serverEtags.value(it.key()))));
    }
    for (auto it = end.local.cbegin(); it != end.local.cend(); ++it) {
        if (end.server.contains(it.key()) && end.server.value(it.key()).dir == it->dir
            && !end.journal.contains(it.key()) && !end.excluded.contains(it.key()))
            report(out, QStringLiteral("no journal row for %1, which both sides hold").arg(it.key()));
    }
    return out;
}

} // namespace TWC::Convergence
