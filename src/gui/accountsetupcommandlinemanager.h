#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace TWC {

// Creates an account from the command-line options --userid, --apppassword,
// --serverurl, --localdirpath, --remotedirpath and --isvfsenabled.
class AccountSetupCommandLineManager : public QObject {
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Takes `option` and its value (the next argument, `it` is moved onto it)
    // when it is one of the account options and returns true. For one of them
    // without value sets `errorMessage` and returns false; any other option
    // returns false with no message.
    bool parseCommandlineOption(const QString &option, QStringListIterator &it, QString &errorMessage);

    bool isCommandLineParsed() const;

    // The --isvfsenabled value; false when the option was not given.
    bool vfsRequested() const { return _isVfsEnabled.value_or(false); }
    bool isVfsOptionGiven() const { return _isVfsEnabled.has_value(); }

public slots:
    // With complete options, starts the set-up job, which ends the program; the values are dropped either way.
    void setupAccountFromCommandLine();

private:
    using QObject::QObject;

    static QPointer<AccountSetupCommandLineManager> _instance;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    std::optional<bool> _isVfsEnabled;
};

} // namespace TWC
