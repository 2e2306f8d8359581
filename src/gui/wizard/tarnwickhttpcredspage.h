#pragma once

#include "wizard/abstractcredswizardpage.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressIndicator;

namespace TWC {

class TarnwickWizard;

// User name and password. Next asks the driver to test them; the page moves on when they work.
class TarnwickHttpCredsPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    explicit TarnwickHttpCredsPage(QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;
    AbstractCredentials *getCredentials() const override;
    bool isComplete() const override;

    void setConnected();
    void setErrorString(const QString &err);

signals:
    void connectToTWUrl(const QString &url);

public slots:
    void slotStyleChanged();

private:
    void startSpinner();
    void stopSpinner();
    void setupCustomization();

    QLabel *_topLabel;
    QLabel *_tokenLabel;
    QLabel *_usernameLabel;
    QLineEdit *_leUsername;
    QLineEdit *_lePassword;
    QLabel *_errorLabel;
    QHBoxLayout *_resultLayout;
    QLabel *_bottomLabel;
    QProgressIndicator *_progressIndicator;
    TarnwickWizard *_tarnwickWizard;
    bool _connected = false;
    // A connection test runs; Next waits for its answer.
    bool _testing = false;
};

} // namespace TWC
