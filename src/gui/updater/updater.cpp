#include "updater.h"

namespace TWC {

// Linux installs come from the distribution's packages: no updater.
Updater *Updater::instance()
{
    return nullptr;
}

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
}

} // namespace TWC
