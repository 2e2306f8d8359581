/*
 * Takes an edit link from its URL to a running job. handleRequest() splits the link and looks up
 * the account, verify() has the token confirmed, and editLocally() then starts the job that opens
 * the file. The two hashes, keyed by token, hold the shared pointers that keep the jobs alive, so
 * removing an entry can delete its job. The handlers that remove entries are therefore connected
 * as queued, and run after the job has returned from its signal.
 */
#include "integration/editlocallymanager.h"

#include "accountmanager.h"
#include "askhook.h"
#include "guiutility.h"
#include "integration/editlocallyjob.h"
#include "integration/editlocallyverificationjob.h"
#include "systray.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "quillmere.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

// The first path segment is the user and the rest is the file: the path "/alice/docs/a.txt" gives
// userId "alice" and relPath "docs/a.txt". Fewer than two segments give empty data; a missing
// token leaves just that field empty.
EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " + segments.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = segments.first();
    data.relPath = segments.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        data.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

// The link carries a token that the server must confirm first; without that nothing is opened.
void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    // An unknown user gives a null account state, which is passed on: the verification job turns
    // it, like an empty token or path, into an error the user sees.
    const AccountStatePtr accountState
        = AccountManager::instance() ? AccountManager::instance()->accountFromUserId(data.userId) : AccountStatePtr();
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (auto *tray = Systray::instance())
        tray->createEditFileLocallyLoadingDialog(QString());
    const QSharedPointer<EditLocallyVerificationJob> job(new EditLocallyVerificationJob(accountState, relPath, token));
    // A repeated request with the same token replaces the entry and gives up the manager's hold on
    // the earlier job.
    _verificationJobs.insert(token, job);
    const auto closeDialog = [] {
        if (auto *tray = Systray::instance())
            tray->destroyEditFileLocallyLoadingDialog();
    };
    // The entry may hold a newer job of the same token by now: only this one's entry goes.
    const auto dropJob = [this, token, raw = job.data()] {
        if (_verificationJobs.value(token).data() == raw)
            _verificationJobs.remove(token);
    };
    // The job's own title and message are not taken over here: the user gets one general text,
    // whichever check failed.
    connect(job.data(), &EditLocallyVerificationJob::error, this, [closeDialog, dropJob] {
        closeDialog();
        dropJob();
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    }, Qt::QueuedConnection);
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, closeDialog, dropJob, accountState, relPath, token] {
        closeDialog();
        dropJob();
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        editLocally(accountState, relPath, token);
    }, Qt::QueuedConnection);
    // Comes after both connects, because start() can emit error before it returns.
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // A token whose job is still running starts no second one. Once that job has ended and its
    // entry is gone, the token is accepted here again.
    if (_editLocallyJobs.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    const QSharedPointer<EditLocallyJob> job(new EditLocallyJob(accountState, relPath));
    _editLocallyJobs.insert(token, job);
    const auto drop = [this, token] { _editLocallyJobs.remove(token); };
    // Queued: the job is deleted with its entry, never inside its own signal.
    connect(job.data(), &EditLocallyJob::error, this, drop, Qt::QueuedConnection);
    connect(job.data(), &EditLocallyJob::finished, this, drop, Qt::QueuedConnection);
    job->startSetup();
}

void EditLocallyManager::showError(const QString &title, const QString &message)
{
    if (auto *tray = Systray::instance())
        tray->showMessage(title, message, QSystemTrayIcon::Critical);
    // Created on the heap because it may outlive this call; it deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Both texts may hold server or link text: shown as plain text.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    Utility::setPlainInformativeText(*box, message);
    box->activateWindow();
    box->raise();
    AskHook::open(*box);
    qCWarning(lcEditLocallyManager) << title << message;
}

} // namespace TWC
