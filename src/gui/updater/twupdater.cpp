/*
 * Asks the update server for its feed, tracks the state of the update and puts that state into
 * words. checkForUpdate sends the request, slotVersionInfoArrived limits and parses the answer,
 * and the subclass's versionInfoArrived decides what follows. State changes go through
 * setDownloadState, which tells listeners. backgroundCheckForUpdate uses the same state to decide
 * whether a new check makes sense.
 */
#include "twupdater.h"

#include "accessmanager.h"
#include "configfile.h"
#include "guiutility.h"

#include <QNetworkReply>

namespace TWC {

namespace {

// For text inside an attribute quoted with "'" as well as for element text.
QString htmlEscaped(const QString &text)
{
    // toHtmlEscaped covers the angle brackets, the ampersand and the double quote but leaves the
    // apostrophe, which would end an href written in single quotes.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

} // namespace

TWUpdater::TWUpdater(const QUrl &url, std::chrono::milliseconds checkTimeout)
    : _checkUrl(url)
    , _accessManager(new AccessManager(this))
    , _timeoutTimer(new QTimer(this))
    , _checkTimeout(checkTimeout)
{
    connect(_timeoutTimer, &QTimer::timeout, this, &TWUpdater::slotTimedOut);
}

// A request already open keeps its old address. Besides the next check, the new one affects
// usableTargetFile, which compares its scheme with that of the download.
void TWUpdater::setUpdateUrl(const QUrl &url)
{
    _checkUrl = url;
}

void TWUpdater::checkForUpdate()
{
    // Only the newest check counts: an open one would answer beside it.
    if (_checkReply) {
        // Disconnected before the abort, because abort() emits finished and slotVersionInfoArrived
        // would report CheckFailed for a check that is merely being replaced.
        _checkReply->disconnect(this);
        _checkReply->abort();
        _checkReply->deleteLater();
    }
    QNetworkReply *reply = _accessManager->get(QNetworkRequest(_checkUrl));
    _checkReply = reply;
    _timeoutTimer->start(_checkTimeout);
    // The abort emits finished with an error, so slotVersionInfoArrived turns it into CheckFailed.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxFeedSize) {
            qCWarning(lcUpdater) << "Update feed larger than" << maxFeedSize << "bytes, aborting";
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &TWUpdater::slotVersionInfoArrived);
    setDownloadState(CheckingServer);
}

void TWUpdater::slotVersionInfoArrived()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qCDebug(lcUpdater) << "received a reply";
    _timeoutTimer->stop();
    reply->deleteLater();
    if (reply == _checkReply)
        _checkReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "Failed to reach version check url: " << reply->errorString();
        setDownloadState(CheckFailed);
        return;
    }
    // The progress check may come too late for a reply that arrived at once.
    const QByteArray body = reply->read(maxFeedSize + 1);
    // One byte more than the limit was asked for, so a full feed and an oversized one differ:
    // 1048576 bytes pass, 1048577 mean there was more.
    if (body.size() > maxFeedSize) {
        qCWarning(lcUpdater) << "Update feed larger than" << maxFeedSize << "bytes, ignoring it";
        setDownloadState(CheckFailed);
        return;
    }
    bool ok = false;
    // Replaced even when parsing fails, which leaves empty fields and not those of the previous
    // feed.
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(body), &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void TWUpdater::slotTimedOut()
{
    // The request stays open: a late answer still counts.
    setDownloadState(CheckFailed);
}

// The state is stored before the signals go out, so a slot that calls statusString gets the new
// text. The signal is sent even when the state did not change.
void TWUpdater::setDownloadState(DownloadState state)
{
    _state = state;
    emit downloadStateChanged();
    if (state == DownloadComplete)
        emit newUpdateAvailable(tr("Update Check"), statusString(PlainText), QUrl(_updateInfo.web(), QUrl::TolerantMode));
}

void TWUpdater::backgroundCheckForUpdate()
{
    switch (_state) {
    // From these states a new check can bring news. CheckFailed also follows a timeout whose
    // request is still open; checkForUpdate then drops that request.
    case NotChecked:
    case UpToDate:
    case DownloadFailed:
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case DownloadComplete:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    case NewVersionNoDownload:
        qCInfo(lcUpdater) << "A new version was announced already, skip new check.";
        break;
    // Work is under way, and a new check would abort an open request.
    case CheckingServer:
    case Downloading:
        break;
    }
}

void TWUpdater::slotOpenUpdateUrl()
{
    const QUrl url(_updateInfo.web(), QUrl::TolerantMode);
    // A feed without a web address opens nothing.
    if (!url.isEmpty() && url.isValid())
        Utility::openBrowser(url);
}

QString TWUpdater::statusString(StatusFormat format) const
{
    // The Html form goes into rich text: every value from the feed is escaped there.
    const auto value = [format](const QString &text) { return format == Html ? htmlEscaped(text) : text; };
    const QString web = value(_updateInfo.web());
    const QString version = value(_updateInfo.versionString());
    switch (_state) {
    case NotChecked:
        return tr("Update status is unknown: Did not check for new updates.");
    case CheckingServer:
        return tr("Checking update server …");
    case UpToDate:
        return tr("You are using the %1 update channel. Your installation is the latest version.")
            .arg(value(ConfigFile().currentUpdateChannel()));
    case Downloading:
        return tr("Downloading %1 …").arg(version);
    case DownloadComplete:
        return tr("%1 available. Restart application to start the update.").arg(version);
    case DownloadFailed:
        // The address stands both in the href and as the visible text; arg fills every %1 with the
        // same value.
        if (format == Html)
            return tr("Could not download update. Please open <a href='%1'>%1</a> to download the update manually.").arg(web);
        return tr("Could not download update. Please open %1 to download the update manually.").arg(web);
    case CheckFailed:
        return tr("Could not check for new updates.");
    case NewVersionNoDownload:
        if (format == Html)
            return tr("%1 is available. Please open <a href='%2'>%2</a> to get it.").arg(version, web);
        return tr("%1 is available. Please open %2 to get it.").arg(version, web);
    }
    // Reached only by a value outside the enum, as each named state returns above.
    return {};
}

} // namespace TWC
