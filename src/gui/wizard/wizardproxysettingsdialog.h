/*
 * Declares a dialog that is given a server address and a set of proxy settings and hands a set
 * back through proxySettingsAccepted(). The nested struct carries the settings in both directions.
 * Both inputs go in through the constructor or, later, through the two setters.
 */
#pragma once

#include <QDialog>
#include <QNetworkProxy>
#include <QUrl>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace TWC {

// How a new account reaches its server before its first connection: directly, through the
// system's proxy, or through a proxy given by hand.
class WizardProxySettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        // The dialog's port box fills it at the first validation.
        quint16 port = 0;
        // 1: no login needed; 0: user and password needed.
        int authNotRequired = 1;
        QNetworkProxy::ProxyType proxyType = QNetworkProxy::NoProxy;

        // Compares all six fields, the password included. A new field must be added here too, or
        // two settings that differ only in it count as equal.
        bool operator==(const WizardProxySettings &other) const
        {
            return user == other.user && password == other.password && host == other.host && port == other.port
                && authNotRequired == other.authNotRequired && proxyType == other.proxyType;
        }
        bool operator!=(const WizardProxySettings &other) const { return !(*this == other); }
    };

    WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &proxySettings, QWidget *parent = nullptr);

    void setServerUrl(const QUrl &serverUrl);
    void setProxySettings(const WizardProxySettings &proxySettings);

signals:
    // The full type name matches the one registered at the end of the header, which string-based
    // and queued connections look up.
    void proxySettingsAccepted(const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private slots:
    void checkEmptyProxyHost();
    void checkEmptyProxyCredentials();
    void checkAccountLocalhost();
    void validateProxySettings();
    void settingsDone();

private:
    void buildForm();
    void applyProxySettings(const WizardProxySettings &proxySettings);

    // None of these pointers has a default value here, so each must be set before its first use.
    QRadioButton *_noProxyRadioButton;
    QRadioButton *_systemProxyRadioButton;
    QRadioButton *_manualProxyRadioButton;
    QWidget *_manualSettings;
    QComboBox *_typeComboBox;
    QLineEdit *_hostLineEdit;
    QSpinBox *_portSpinBox;
    QCheckBox *_authRequiredcheckBox;
    QWidget *_authWidgets;
    QLineEdit *_userLineEdit;
    QLineEdit *_passwordLineEdit;
    QLabel *_labelLocalhost;
    QDialogButtonBox *_buttonBox;

    QUrl _serverUrl;
    bool _settingsValid = false;
    WizardProxySettings _proxySettings;
};

} // namespace TWC

// The macro specialises a Qt template, so it has to stand outside the namespace and name the type
// in full.
Q_DECLARE_METATYPE(TWC::WizardProxySettingsDialog::WizardProxySettings)
