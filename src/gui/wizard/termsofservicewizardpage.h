#pragma once

#include <QWizardPage>

namespace TWC {

// The server's terms of service, to be signed before the account syncs.
class TermsOfServiceWizardPage : public QWizardPage {
    Q_OBJECT
public:
    TermsOfServiceWizardPage();

    int nextId() const override;

signals:
    void styleChanged();
};

} // namespace TWC
