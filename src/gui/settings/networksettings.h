#pragma once

#include "accountfwd.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace TWC {

// One account's proxy and bandwidth settings. Every change goes into the
// account at once and is saved with it; there is no apply step.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

private slots:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Form;

    void loadProxySettings();
    void loadBWLimitSettings();
    // The host as it goes to the account: blanks and the brackets of an address literal taken off.
    QString proxyHost() const;
    bool proxyHostUsable() const;

    std::unique_ptr<Form> _ui;
    AccountPtr _account;
};

} // namespace TWC
