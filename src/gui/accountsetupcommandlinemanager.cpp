#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "quillmere.gui.accountsetupcommandlinemanager", QtInfoMsg)

QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance)
        _instance->deleteLater();
    _instance = nullptr;
}

bool AccountSetupCommandLineManager::parseCommandlineOption(
    const QString &option, QStringListIterator &it, QString &errorMessage)
{
    const auto value = [&it](QString *target) {
        if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--")))
            return false;
        *target = it.next();
        return true;
    };
    QString text;
    if (option == QLatin1String("--apppassword")) {
        if (value(&_appPassword))
            return true;
        errorMessage = QStringLiteral("apppassword not specified");
    } else if (option == QLatin1String("--localdirpath")) {
        if (value(&_localDirPath))
            return true;
        errorMessage = QStringLiteral("basedir not specified");
    } else if (option == QLatin1String("--remotedirpath")) {
        if (value(&_remoteDirPath))
            return true;
        errorMessage = QStringLiteral("remotedir not specified");
    } else if (option == QLatin1String("--serverurl")) {
        if (value(&text)) {
            _serverUrl = QUrl::fromUserInput(text);
            return true;
        }
        errorMessage = QStringLiteral("serverurl not specified");
    } else if (option == QLatin1String("--userid")) {
        if (value(&_userId))
            return true;
        errorMessage = QStringLiteral("userid not specified");
    } else if (option == QLatin1String("--isvfsenabled")) {
        if (value(&text)) {
            _isVfsEnabled = text.toInt() != 0;
            return true;
        }
        errorMessage = QStringLiteral("isvfsenabled not specified");
    }
    return false;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    return !_appPassword.isEmpty() && !_userId.isEmpty() && _serverUrl.isValid();
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager)
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                   .arg(_userId);
        auto *job = new AccountSetupFromCommandLineJob(
            _appPassword, _userId, _serverUrl, _localDirPath, vfsRequested(), _remoteDirPath, parent());
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // The app password is not kept beyond its use.
    _appPassword.fill(QLatin1Char('\0'));
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _localDirPath.clear();
    _remoteDirPath.clear();
}

} // namespace TWC
