/*
 * Lays out the proxy's address, a field each for user name and password, and the OK and Cancel
 * buttons. The dialog keeps no copy of what was typed: username() and password() read the fields
 * directly, so a caller has to fetch them before the next reset(). The dialog's result tells
 * whether they were confirmed.
 */
#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace TWC {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(this))
    , _usernameEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("TWC__ProxyAuthDialog"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWindowTitle(tr("Proxy authentication required"));

    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    // Shows the address literally, even when it contains something that looks like markup.
    _proxyAddress->setTextFormat(Qt::PlainText);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("The proxy server needs a username and password."), this), 0, 0, 1, 2);
    layout->addWidget(new QLabel(tr("Proxy:"), this), 2, 0);
    layout->addWidget(_proxyAddress, 2, 1);
    layout->addWidget(new QLabel(tr("Username:"), this), 3, 0);
    layout->addWidget(_usernameEdit, 3, 1);
    layout->addWidget(new QLabel(tr("Password:"), this), 4, 0);
    layout->addWidget(_passwordEdit, 4, 1);
    layout->addWidget(_buttonBox, 5, 0, 1, 2);

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

// Needed before the same dialog object is opened again, or the previous answer would still stand
// in the fields. The address label is left alone and is set separately.
void ProxyAuthDialog::reset()
{
    _usernameEdit->setFocus();
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace TWC
