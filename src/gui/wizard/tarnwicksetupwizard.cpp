#include "tarnwicksetupwizard.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizard, "quillmere.gui.wizard", QtInfoMsg)

void TarnwickSetupWizard::runWizard(QObject *, const char *, QWidget *)
{
    qCInfo(lcWizard) << "Starting the account setup wizard";
}

bool TarnwickSetupWizard::bringWizardToFrontIfVisible()
{
    return false;
}

} // namespace TWC
