/*
 * Decides from the If header whether a request may change the items it involves. The header is
 * parsed into pairs of item path and bare token, which are then compared with the locks the
 * ServerState holds. Refusals come in a fixed order: 400 for a header that does not parse, 412
 * when no pair holds, 423 for a token lock of the user left unnamed. No mutex is held across these
 * steps, so check and write are one step only if the caller holds state.storage.mutex around both.
 */
#include "lockconditions.h"

#include <QRegularExpression>
#include <QUrl>

namespace TWC {

namespace {

struct LockCondition
{
    QString itemPath; // empty: the request's own resource
    QString token; // without the "opaquelocktoken:" scheme
};

QString bareToken(QString token)
{
    // Loops because a token may carry the scheme twice: "opaquelocktoken:opaquelocktoken:7" and
    // "7" both end as "7", so the two sides of a comparison have the same form.
    while (token.startsWith(QLatin1String("opaquelocktoken:")))
        token.remove(0, int(qstrlen("opaquelocktoken:")));
    return token;
}

// The item path ("user/a/b") of a tag's URL, or nothing when it lies outside the user's files.
std::optional<QString> itemPathOfTag(const QString &user, const QByteArray &tag)
{
    const QUrl url = QUrl::fromEncoded(tag);
    const auto path = decodePath(url.path(QUrl::FullyEncoded).toUtf8());
    const QString prefix = QStringLiteral("/remote.php/dav/files/") + user;
    // The prefix must end the path or be followed by a slash; otherwise the files of "anna" would
    // pass for those of "ann".
    if (!path || !(*path == prefix || path->startsWith(prefix + QLatin1Char('/'))))
        return std::nullopt;
    QString below = path->mid(prefix.size());
    while (below.endsWith(QLatin1Char('/')))
        below.chop(1);
    return user + below;
}

// The lock-token conditions of an If header (RFC 4918 10.4); etag conditions and "Not" are not looked at.
QList<LockCondition> parseConditions(const QString &user, const QByteArray &header, bool *valid)
{
    QList<LockCondition> conditions;
    *valid = true;
    static const QRegularExpression part(QStringLiteral(R"(\s*(?:<([^>]*)>)?\s*\(([^)]*)\))"));
    static const QRegularExpression token(QStringLiteral(R"(<opaquelocktoken:([^>]*)>)"));
    const QString text = QString::fromUtf8(header);
    qsizetype pos = 0;
    QString currentTag;
    while (pos < text.size()) {
        // Anchored at pos, so stray text between two lists ends the loop instead of being skipped.
        // Only blanks may remain then. A match includes both parentheses, so pos moves on every
        // round.
        const auto match = part.match(text, pos, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch()) {
            *valid = text.mid(pos).trimmed().isEmpty();
            break;
        }
        // A list without a tag of its own belongs to the tag before it.
        if (match.capturedStart(1) >= 0)
            currentTag = match.captured(1);
        // Stays empty for a list before any tag, which then speaks of the request's own resource.
        // A tag outside the user's files must not end up empty too, hence the line break as its
        // path.
        QString itemPath;
        if (!currentTag.isEmpty()) {
            const auto named = itemPathOfTag(user, currentTag.toUtf8());
            itemPath = named ? *named : QStringLiteral("\n"); // names nothing of this user's
        }
        auto tokens = token.globalMatch(match.captured(2));
        while (tokens.hasNext())
            conditions.append({itemPath, bareToken(tokens.next().captured(1))});
        pos = match.capturedEnd(0);
    }
    return conditions;
}

} // namespace

std::optional<HttpResponse> refuseByLockConditions(ServerState &state, const HttpRequest &request, const QString &user,
    const QStringList &involved)
{
    const QByteArray header = request.header("If").trimmed();
    QList<LockCondition> conditions;
    if (!header.isEmpty()) {
        bool valid = false;
        conditions = parseConditions(user, header, &valid);
        if (!valid)
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid If header"));
    }

    // The first entry of involved has to be the request's own item, as untagged conditions are
    // checked against it.
    const QString requestItem = involved.value(0);
    auto lockToken = [&state](const QString &itemPath) -> std::optional<QString> {
        const auto item = state.storage.item(itemPath);
        if (!item || item->isDir)
            return std::nullopt;
        const auto lock = state.locks.lock(item->id);
        if (!lock)
            return std::nullopt;
        return bareToken(lock->token);
    };
    auto holds = [&](const LockCondition &condition) {
        const QString path = condition.itemPath.isEmpty() ? requestItem : condition.itemPath;
        const auto token = lockToken(path);
        return token && *token == condition.token;
    };

    bool anyHolds = false;
    for (const auto &condition : std::as_const(conditions))
        anyHolds = anyHolds || holds(condition);
    if (!conditions.isEmpty() && !anyHolds)
        return errorResponse(state, 412, QStringLiteral("PreconditionFailed"),
            QStringLiteral("The If header names no lock token held on the resource"));

    for (const QString &path : involved) {
        const auto item = state.storage.item(path);
        if (!item || item->isDir)
            continue;
        const auto lock = state.locks.lock(item->id);
        // Only the user's own token locks (type 2) need naming here; locks of others are the
        // business of refuseLockedByOther().
        if (!lock || lock->ownerType != 2 || lock->owner != user)
            continue;
        bool named = false;
        // The token must be given for this very path. In a move from ann/a to ann/b with both
        // token-locked, naming only the token of ann/a gets past the 412 but ends in 423 for
        // ann/b.
        for (const auto &condition : std::as_const(conditions))
            named = named || ((condition.itemPath.isEmpty() ? requestItem : condition.itemPath) == path && holds(condition));
        if (!named)
            return errorResponse(state, 423, QStringLiteral("Locked"),
                QStringLiteral("%1 is locked; the request does not carry its lock token").arg(path.section(QLatin1Char('/'), 1)));
    }
    return std::nullopt;
}

} // namespace TWC
