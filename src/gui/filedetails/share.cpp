#include "share.h"

#include "ocssharejob.h"
#include "sharemanager.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace TWC {

Share::Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, const ShareePtr &shareWith)
    : _account(account)
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
{
}

bool Share::isUserGroupLikeShareType(ShareType type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

QDate Share::parseExpireDate(const QJsonValue &value)
{
    // The date part counts; a time of day after it does not make the date go away.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[ T].*)?$"));
    if (!value.isString())
        return {};
    const QRegularExpressionMatch match = pattern.match(value.toString());
    return match.hasMatch() ? QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd")) : QDate();
}

QDate Share::confirmedExpireDate(const QJsonDocument &reply, const QVariant &sent)
{
    const QJsonValue expiration
        = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(
            QLatin1String("expiration"));
    return expiration.isString() ? parseExpireDate(expiration) : sent.toDate();
}

OcsShareJob *Share::createJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::deleteShare()
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::setPermissions(Permissions permissions)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions);
}

void Share::setPassword(const QString &password)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    updateFolder(_account, _path);
    Q_EMIT shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = Permissions(value.toInt());
    Q_EMIT permissionsSet();
}

LinkShare::LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
    Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note,
    const QString &label, bool hideDownload)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, {})
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(url)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _url;
    url.setPath(url.path() + QStringLiteral("/download"));
    return url;
}

void LinkShare::setName(const QString &name)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNameSet);
    job->setName(_id, name);
}

void LinkShare::setNote(const QString &note)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(_id, expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = confirmedExpireDate(reply, value);
    Q_EMIT expireDateSet();
}

void LinkShare::slotNameSet(const QJsonDocument &, const QVariant &value)
{
    _name = value.toString();
    Q_EMIT nameSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    if (value.toString() == _label)
        return;
    _label = value.toString();
    Q_EMIT labelSet();
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    if (!value.isValid())
        return;
    _hideDownload = value.toBool();
    Q_EMIT hideDownloadSet();
}

UserGroupShare::UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, ShareType shareType,
    bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate, const QString &note)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions, shareWith)
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    if (date == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(_id, date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = confirmedExpireDate(reply, value);
    Q_EMIT expireDateSet();
}

} // namespace TWC
