#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace TWC {

// Asks for the user name and password of a proxy that wants a login.
class ProxyAuthDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;

    // Empties both fields and gives the user name the focus.
    void reset();

    QLineEdit *usernameEdit() const { return _usernameEdit; }
    QLineEdit *passwordEdit() const { return _passwordEdit; }
    QDialogButtonBox *buttonBox() const { return _buttonBox; }

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
