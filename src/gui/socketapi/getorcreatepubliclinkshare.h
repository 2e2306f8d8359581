#pragma once

#include "accountfwd.h"
#include "filedetails/share.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcPublicLink)

class ShareManager;

// A public link of one server item for the clipboard: the item's link share named "Context menu
// share" when there is one, else a new one. Lives until it reported the link or an error.
class GetOrCreatePublicLinkShare : public QObject {
    Q_OBJECT
public:
    GetOrCreatePublicLinkShare(const AccountPtr &account, const QString &serverPath, bool isSecureFileDropOnlyFolder,
        QObject *parent);

    void run();

signals:
    void done(const QString &link);
    void error(const QString &message);

private slots:
    void sharesFetched(const QList<TWC::SharePtr> &shares);
    void linkShareCreated(const QSharedPointer<TWC::LinkShare> &share);
    void passwordRequired();
    void linkShareRequiresPassword(const QString &message);
    void serverError(int code, const QString &message);

private:
    void success(const QString &link);

    AccountPtr _account;
    ShareManager *_shareManager;
    QString _serverPath;
    bool _isSecureFileDropOnlyFolder = false;
};

} // namespace TWC
