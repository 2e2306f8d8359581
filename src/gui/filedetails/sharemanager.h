#pragma once

#include "accountfwd.h"
#include "share.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSharing)

class Folder;

/**
 * Lists the shares of a server path and creates shares, also inside end-to-end
 * encrypted folders. Keeps no shares itself: every fetch hands out new objects.
 */
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(const AccountPtr &account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    void createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee, Share::Permissions permissions,
        const QString &password = {});

    /** The shares of a listing, in the server's order; entries that cannot be a share are left out. */
    QList<SharePtr> parseShares(const QJsonDocument &reply) const;

Q_SIGNALS:
    void shareCreated(const TWC::SharePtr &share);
    void linkShareCreated(const QSharedPointer<TWC::LinkShare> &share);
    void sharesFetched(const QList<TWC::SharePtr> &shares);
    void sharedWithMeFetched(const QList<TWC::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    OcsShareJob *createJob();
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    SharePtr parseShare(const QJsonObject &data) const;
    QUrl fallbackLink(const QString &token) const;

    AccountPtr _account;
};

/** The account's sync folder whose remote path holds the server path; the last of several, null when none. */
Folder *folderContaining(const AccountPtr &account, const QString &path);

/** Has every sync folder of the account that holds the server path look at the path again, and sync soon. */
void updateFolder(const AccountPtr &account, const QString &path);

} // namespace TWC
