#pragma once

#include "wizard/abstractcredswizardpage.h"

namespace TWC {

// Login flow v2 in the browser. Until the login widget comes to the wizard it holds no login.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    Flow2AuthCredsPage();

    AbstractCredentials *getCredentials() const override;
    int nextId() const override;
    void setConnected();

signals:
    void connectToTWUrl(const QString &url);

public slots:
    void slotPollNow();
    void slotStyleChanged();
};

} // namespace TWC
