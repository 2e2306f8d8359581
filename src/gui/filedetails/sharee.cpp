/*
 * Builds the label and the theme-tinted icon URL of a sharee. The tint needs both an icon name and
 * the dark mode flag, so a new object has no coloured URL until setUpdateBasedOnDarkMode(true) is
 * called.
 */
#include "sharee.h"

#include "theme.h"

namespace TWC {

namespace {

    QString themeIconColor()
    {
        return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
    }

} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // The colour comes from the theme, not from the name the icon was given.
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColor = themeIconColor();
    }
    updateIconUrl();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Circle:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // Users, the two lookup types and numbers without an enum member keep the plain name.
    default:
        return _displayName;
    }
}

void Sharee::setUpdateBasedOnDarkMode(bool update)
{
    if (update == _updateBasedOnDarkMode)
        return;
    // Switching the flag off leaves the last coloured URL in place, as updateIconUrl then returns
    // early.
    _updateBasedOnDarkMode = update;
    updateIconUrl();
}

bool Sharee::updateIconUrl()
{
    if (_iconUrl.isEmpty() || !_updateBasedOnDarkMode)
        return false;
    _iconColor = themeIconColor();
    // The tint goes last: magnifying-glass.svg in dark mode ends in magnifying-glass.svg/white.
    const QString coloured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColor;
    const bool changed = coloured != _iconUrlColoured;
    _iconUrlColoured = coloured;
    return changed;
}

} // namespace TWC
