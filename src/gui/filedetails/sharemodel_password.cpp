// The generator of share passwords.
#include "sharemodel.h"

#include <QMap>
#include <QRegularExpression>

#include <openssl/rand.h>

#include <array>
#include <random>

namespace TWC {

namespace {

// Each class as its characters and a pattern matching any one of them, in the order of the class texts.
const QMap<QString, QRegularExpression> &characterClasses()
{
    static const QMap<QString, QRegularExpression> classes = [] {
        const QString special = QStringLiteral(u"\u00aa\u00ba\\\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~");
        QMap<QString, QRegularExpression> map;
        map.insert(QStringLiteral("0123456789"), QRegularExpression(QStringLiteral("[0-9]")));
        map.insert(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QRegularExpression(QStringLiteral("[A-Z]")));
        map.insert(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), QRegularExpression(QStringLiteral("[a-z]")));
        // The hyphen is escaped in the pattern: between "+" and "_" it would make a range over digits and capitals.
        QString pattern = special;
        pattern.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        map.insert(special, QRegularExpression(QStringLiteral("[%1]").arg(pattern)));
        return map;
    }();
    return classes;
}

} // namespace

QString ShareModel::generatePassword()
{
    constexpr int passwordLength = 24;
    std::array<unsigned char, passwordLength> bytes{};
    // The password's characters come only from OpenSSL; without its randomness there is no password at all.
    if (RAND_bytes(bytes.data(), passwordLength) != 1) {
        qCWarning(lcShareModel) << "The random generator failed; no share password was generated";
        emit serverError(0, tr("Could not generate a secure password: the system's random generator failed."));
        return {};
    }

    QString password;
    password.reserve(passwordLength + 4);
    for (const unsigned char byte : bytes)
        password.append(QChar(byte % 94 + 33));

    // Only where a class is missing, and only to choose where and which: the bytes above carry the secret.
    std::random_device device;
    std::mt19937 twister(device());
    const QMap<QString, QRegularExpression> &classes = characterClasses();
    for (auto it = classes.cbegin(); it != classes.cend(); ++it) {
        if (it.value().match(password).hasMatch())
            continue;
        const QString &characters = it.key();
        std::uniform_int_distribution<qsizetype> position(0, password.size() - 1);
        std::uniform_int_distribution<qsizetype> pick(0, characters.size() - 1);
        const qsizetype at = position(twister);
        password.insert(at, characters.at(pick(twister)));
    }
    return password;
}

} // namespace TWC
