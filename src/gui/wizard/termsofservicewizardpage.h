#pragma once

#include <QPointer>
#include <QWizardPage>

class QVBoxLayout;

namespace TWC {

class TarnwickWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

// The server's terms of service, to be signed in the browser before the account syncs. The
// page asks the server again and again until they are; only a passed check moves on.
class TermsOfServiceWizardPage : public QWizardPage {
    Q_OBJECT
public:
    TermsOfServiceWizardPage();

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    int nextId() const override;

    TermsOfServiceCheckWidget *checkWidget() const { return _termsOfServiceCheckWidget; }

signals:
    void pollNow();
    void styleChanged();

public slots:
    void slotPollNow();

private slots:
    void termsOfServiceChecked();
    void currentPageChanged();

private:
    // The page is shown: its countdown, its checks and the activation check run only now.
    void enter(bool first);
    // The page is left, in either direction: none of them runs any more.
    void leave();
    bool isCurrent() const;

    bool _entered = false;
    bool _checking = false;
    QVBoxLayout *_layout;
    QPointer<TarnwickWizard> _tarnwickWizard;
    QPointer<TermsOfServiceChecker> _termsOfServiceChecker;
    TermsOfServiceCheckWidget *_termsOfServiceCheckWidget;
};

} // namespace TWC
