#pragma once

// One run of the account wizard through its setup driver, started as the application starts
// it, with the few steps a person takes on its pages.

#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QLabel>
#include <QObject>
#include <QTest>

#include <functional>

namespace WizardTest {

inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

// Takes the wizard's result, as the application does; `onDone` runs after each.
class Receiver : public QObject {
    Q_OBJECT
public:
    QList<int> results;
    std::function<void(int)> onDone;
public slots:
    void done(int result)
    {
        results.append(result);
        if (onDone)
            onDone(result);
    }
};

class WizardDriver {
public:
    Receiver receiver;
    TWC::TarnwickWizard *wizard = nullptr;

    WizardDriver() = default;
    WizardDriver(const WizardDriver &) = delete;
    WizardDriver &operator=(const WizardDriver &) = delete;
    ~WizardDriver()
    {
        if (TWC::TarnwickWizard *running = TWC::TarnwickSetupWizard::runningWizardForTests()) {
            running->reject();
            waitUntil([] { return !TWC::TarnwickSetupWizard::runningWizardForTests(); });
        }
    }

    void run()
    {
        TWC::TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        wizard = TWC::TarnwickSetupWizard::runningWizardForTests();
    }

    QString shownError(int pageId) const
    {
        auto *label = wizard->page(pageId)->findChild<QLabel *>(QStringLiteral("errorLabel"));
        return label && !label->isHidden() ? label->text() : QString();
    }

    // Page 1: the address typed, then Next; true once the wizard moved on without an error.
    bool typeAddress(const QString &address)
    {
        wizard->setTWUrl(address);
        wizard->next();
        waitUntil([this] {
            return wizard->currentId() != TWC::WizardCommon::Page_ServerSetup
                || !shownError(TWC::WizardCommon::Page_ServerSetup).isEmpty();
        }, 15000);
        return wizard->currentId() != TWC::WizardCommon::Page_ServerSetup;
    }

    // The user name and password page: both typed, then Next.
    bool typeLogin(const QString &user, const QString &password)
    {
        wizard->setField(QStringLiteral("TWUser"), user);
        wizard->setField(QStringLiteral("TWPasswd"), password);
        wizard->next();
        waitUntil([this] {
            return wizard->currentId() != TWC::WizardCommon::Page_HttpCreds
                || !shownError(TWC::WizardCommon::Page_HttpCreds).isEmpty();
        }, 15000);
        return wizard->currentId() != TWC::WizardCommon::Page_HttpCreds;
    }

    bool waitForPage(int pageId, int timeoutMs = 15000)
    {
        return waitUntil([this, pageId] { return wizard->currentId() == pageId; }, timeoutMs);
    }

    // "Connect" on the last page.
    void connectFolders() { wizard->button(QWizard::FinishButton)->click(); }

    // After "Connect": true once the wizard reported a result or shows an error on the last page.
    bool waitForOutcome(int timeoutMs = 15000)
    {
        return waitUntil([this] {
            return !receiver.results.isEmpty() || !shownError(TWC::WizardCommon::Page_AdvancedSetup).isEmpty();
        }, timeoutMs);
    }
};

} // namespace WizardTest
