#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace TWC {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Opens a file of a sync folder for editing from a "qm://open" link: the
// server confirms the link's one-time token, then one job per token finds,
// syncs, locks and opens the file.
class EditLocallyManager : public QObject {
    Q_OBJECT
public:
    struct EditLocallyInputData {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);
    // The one way edit-locally errors reach the user: a tray notice and a message box.
    static void showError(const QString &title, const QString &message);

public Q_SLOTS:
    void handleRequest(const QUrl &url);
    void verify(const TWC::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const TWC::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    using QObject::QObject;

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

} // namespace TWC
