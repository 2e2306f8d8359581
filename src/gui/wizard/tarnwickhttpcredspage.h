#pragma once

#include "wizard/abstractcredswizardpage.h"

class QLabel;
class QLineEdit;

namespace TWC {

class TarnwickWizard;

// User name and password. Next asks the driver to test them; the page moves on when they work.
class TarnwickHttpCredsPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    explicit TarnwickHttpCredsPage(TarnwickWizard *wizard);

    AbstractCredentials *getCredentials() const override;
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

    void setConnected();
    void setErrorString(const QString &message);

signals:
    void connectToTWUrl(const QString &url);

private:
    TarnwickWizard *_tarnwickWizard;
    QLineEdit *_userEdit;
    QLineEdit *_passwordEdit;
    QLabel *_errorLabel;
    bool _connected = false;
    bool _checking = false;
};

} // namespace TWC
