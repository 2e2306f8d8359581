#pragma once

#include "accountstate.h"

#include <QObject>

namespace TWC {

// Has the server confirm an edit-locally link's one-time token for one path,
// after the token and the path passed the local checks.
class EditLocallyVerificationJob : public QObject {
    Q_OBJECT
public:
    EditLocallyVerificationJob(
        const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent = nullptr);

    static bool isTokenValid(const QString &token);
    static bool isRelPathValid(const QString &relPath);

public Q_SLOTS:
    void start();
    void responseReceived(int statusCode);

Q_SIGNALS:
    void error(const QString &title, const QString &message);
    void finished();

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace TWC
