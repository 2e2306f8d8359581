#pragma once

#include "wizard/abstractcredswizardpage.h"

namespace TWC {

class TarnwickWizard;

// Login in the embedded web view. Until the web view comes to the wizard it holds no login.
class WebViewPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    explicit WebViewPage(TarnwickWizard *wizard);

    AbstractCredentials *getCredentials() const override;
    int nextId() const override;
    void setConnected();

signals:
    void connectToTWUrl(const QString &url);

private:
    TarnwickWizard *_tarnwickWizard;
};

} // namespace TWC
