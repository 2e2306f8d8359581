#pragma once

#include "creds/flow2auth.h"
#include "wizard/abstractcredswizardpage.h"

class QVBoxLayout;

namespace TWC {

class Flow2AuthWidget;

// Login flow v2: the user confirms the login in the browser; the page waits for the login
// name and app password, then has the wizard test them.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    Flow2AuthCredsPage();

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();
    // The wizard's connection test with the login failed: a new login may be tested.
    void connectionTestFailed() { _testing = false; }
    Flow2AuthWidget *loginWidget() const { return _flow2AuthWidget; }

signals:
    void connectToTWUrl(const QString &url);
    void pollNow();
    void styleChanged();

public slots:
    void slotFlow2AuthResult(
        TWC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

private:
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_flow2AuthWidget;
    QVBoxLayout *_layout;
    // A login is under test: one test at a time.
    bool _testing = false;
};

} // namespace TWC
