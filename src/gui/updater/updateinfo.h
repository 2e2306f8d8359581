#pragma once

#include <QString>

class QDomElement;

namespace TWC {

// What the update server's feed offers: the newest version and where to get it.
class UpdateInfo
{
public:
    QString version() const { return _version; }
    QString versionString() const { return _versionString; }
    QString web() const { return _web; }
    QString downloadUrl() const { return _downloadUrl; }

    // ok, when given, tells a usable feed from one that is not.
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

} // namespace TWC
