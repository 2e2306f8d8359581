#include "twupdater.h"

#include "theme.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdater, "quillmere.gui.updater", QtInfoMsg)

TWUpdater::TWUpdater(const QUrl &url, QObject *parent)
    : Updater(parent)
    , _updateUrl(url)
{
}

bool TWUpdater::handleStartup()
{
    return false;
}

void TWUpdater::setDownloadState(DownloadState state)
{
    if (_state == state)
        return;
    _state = state;
    emit downloadStateChanged();
}

QString TWUpdater::statusString(Qt::TextFormat) const
{
    switch (_state) {
    case CheckingServer:
        return tr("Checking update server …");
    case UpToDate:
        return tr("%1 is up to date.").arg(Theme::instance()->appNameGUI());
    case Downloading:
        return tr("Downloading a new version. Please wait …");
    case DownloadComplete:
        return tr("A new version of %1 is ready to be installed.").arg(Theme::instance()->appNameGUI());
    case DownloadFailed:
        return tr("Could not download the update.");
    case DownloadTimedOut:
        return tr("Could not check for new updates.");
    case Unknown:
        break;
    }
    return tr("No updates available. Your installation is at the latest version.");
}

void TWUpdater::setUpdateUrl(const QUrl &url)
{
    _updateUrl = url;
}

void TWUpdater::checkForUpdate()
{
    // The request itself comes with the update feed; until then the check only reports that it started.
    qCInfo(lcUpdater) << "Checking for updates at" << _updateUrl.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    setDownloadState(CheckingServer);
}

void TWUpdater::slotStartInstaller()
{
    qCInfo(lcUpdater) << "No installer to start: updates come from the distribution's packages";
}

} // namespace TWC
