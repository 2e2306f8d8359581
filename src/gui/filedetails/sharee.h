#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace TWC {

/**
 * Someone a file can be shared with: a user, a group, an e-mail address, a
 * federated user, a team or a conversation room, as the server names them. The
 * two lookup types mark the search-globally row of the sharee model.
 */
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith READ shareWith)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)
public:
    enum Type : int {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Circle = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    /** The display name with the suffix of its type. */
    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    QString iconUrlColoured() const { return _iconUrlColoured; }
    Type type() const { return _type; }

    void setDisplayName(const QString &displayName) { _displayName = displayName; }
    void setType(Type type) { _type = type; }
    void setUpdateBasedOnDarkMode(bool update);
    /** Tints the icon for the current theme; whether the coloured URL changed. */
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColor;
    Type _type = Invalid;
    QString _iconUrl;
    bool _updateBasedOnDarkMode = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ShareePtr)
