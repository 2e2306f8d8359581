#pragma once

#include "ocsjob.h"
#include "share.h"

#include <QDate>
#include <QVariant>

namespace TWC {

/** The path of the server's sharing API, below the account's URL. */
extern const QString sharesApiPath;

/**
 * One request to the sharing API: list, create, change or delete shares. A
 * change hands back the value it sent, so that the caller can keep it once the
 * server accepted it.
 */
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(const AccountPtr &account);

    void getShares(const QString &path);
    void getSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        const QString &password, Share::Permissions permissions);
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setName(const QString &shareId, const QString &name);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);
    void setPermissions(const QString &shareId, Share::Permissions permissions);

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);

private:
    void change(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
};

} // namespace TWC
