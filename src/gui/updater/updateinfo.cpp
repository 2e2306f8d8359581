/*
 * Turns the XML text of an update feed into an UpdateInfo. parseString refuses document types and
 * malformed XML, then hands the root element to parseElement, which copies the known child
 * elements. Failure shows only in ok, since the returned object is then simply empty.
 */
#include "updateinfo.h"

#include "updater.h"

#include <QDomDocument>

namespace TWC {

// ok may be null, in which case a caller cannot tell a refused feed from an empty one.
UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    // A document type can declare entities that expand without bound; a feed never needs one.
    if (xml.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive)) {
        qCWarning(lcUpdater) << "Refusing an update feed with a document type declaration";
        if (ok)
            *ok = false;
        return {};
    }
    QDomDocument document;
    QString errorMessage;
    int line = 0;
    int column = 0;
    if (!document.setContent(xml, false, &errorMessage, &line, &column)) {
        const QStringList lines = xml.split(QLatin1Char('\n'));
        // The parser counts lines from 1 and the list from 0. The range check covers a position
        // outside the text.
        const QString offending = line >= 1 && line <= lines.size() ? lines.at(line - 1) : QString();
        // The caret goes under the reported column: column 5 gives four spaces and then "^".
        // Column 0 is held at no spaces.
        qCWarning(lcUpdater).noquote().nospace() << errorMessage << " at " << line << "," << column << "\n"
                                                 << offending << "\n"
                                                 << QString(qMax(0, column - 1), QLatin1Char(' ')) << "^\n"
                                                 << "->" << xml << "<-";
        if (ok)
            *ok = false;
        return {};
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != QLatin1String("tarnwickclient")) {
        qCCritical(lcUpdater).noquote().nospace() << "Expected 'tarnwickclient', got '" << element.tagName() << "'.";
        if (ok)
            *ok = false;
        return {};
    }
    UpdateInfo info;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Comments and text between the elements turn into a null element here and are skipped.
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        const QString name = child.tagName();
        // Unknown elements are ignored, and of a repeated one the last wins.
        if (name == QLatin1String("version"))
            info._version = child.text();
        else if (name == QLatin1String("versionstring"))
            info._versionString = child.text();
        else if (name == QLatin1String("web"))
            info._web = child.text();
        else if (name == QLatin1String("downloadurl"))
            info._downloadUrl = child.text();
    }
    // Missing children are no error: their fields stay empty, and versionInfoArrived treats an
    // empty version as up to date.
    if (ok)
        *ok = true;
    return info;
}

} // namespace TWC
