#include "ocssharejob.h"

namespace TWC {

const QString sharesApiPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(sharesApiPath);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    addParam(QStringLiteral("permissions"), QString::number(Share::PermissionCreate));
    createLinkShare(path, name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    const QString &password, Share::Permissions permissions)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    // The set the manager worked out; without it the server would apply its defaults.
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

void OcsShareJob::change(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    change(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(),
        date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    change(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    change(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    change(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    change(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    change(shareId, QStringLiteral("hideDownload"), hideDownload ? QStringLiteral("true") : QStringLiteral("false"),
        hideDownload);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    change(shareId, QStringLiteral("permissions"), QString::number(permissions.toInt()), permissions.toInt());
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    Q_EMIT shareJobFinished(reply, _value);
}

} // namespace TWC
