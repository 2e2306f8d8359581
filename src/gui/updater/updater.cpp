#include "updater.h"

#include "configfile.h"
#include "twupdater.h"

#include <QPointer>
#include <QUrlQuery>

namespace TWC {

namespace {
QPointer<Updater> &current()
{
    static QPointer<Updater> updater;
    return updater;
}
}

// Linux installs come from the distribution's packages: no updater unless one is set.
Updater *Updater::instance()
{
    return current().data();
}

void Updater::setInstance(Updater *updater)
{
    current() = updater;
}

QUrl Updater::updateUrl()
{
    // The feed's address is the installed updater's; this only puts the channel into it.
    auto *updater = qobject_cast<TWUpdater *>(instance());
    if (!updater)
        return {};
    QUrl url = updater->updateUrl();
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("channel"));
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    url.setQuery(query);
    return url;
}

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
}

} // namespace TWC
