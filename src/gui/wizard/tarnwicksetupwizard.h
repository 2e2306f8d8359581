#pragma once

#include <QObject>

class QWidget;

namespace TWC {

// Drives the account set-up wizard and reports its result.
class TarnwickSetupWizard : public QObject {
    Q_OBJECT
public:
    // Starts the wizard (or raises a running one); its result, an int, goes
    // to `amember` of `obj`.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    // Raises a running wizard; false when none runs.
    static bool bringWizardToFrontIfVisible();

signals:
    void tarnWickWizardDone(int result);
};

} // namespace TWC
