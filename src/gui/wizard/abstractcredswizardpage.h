#pragma once

#include <QWizardPage>

namespace TWC {

class AbstractCredentials;

// The base of the wizard's credentials pages.
class AbstractCredentialsWizardPage : public QWizardPage {
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    // New credentials from what the page collected, owned by the caller; null without a login.
    virtual AbstractCredentials *getCredentials() const = 0;
};

} // namespace TWC
