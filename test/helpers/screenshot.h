#pragma once

// Header-only: a test that includes it links Qt Widgets itself.

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <QtDebug>

namespace TestHelpers {

// Saves what the widget shows as <build>/screenshots/<name>.png, for a person to look at.
// Returns the file written, or an empty string (with a warning) when it could not be saved.
inline QString saveScreenshot(QWidget &widget, const QString &name)
{
    // Test programs sit in <build>/bin.
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    if (!dir.mkpath(QStringLiteral("."))) {
        qWarning() << "cannot create" << dir.path();
        return {};
    }
    const QString file = dir.absoluteFilePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(file)) {
        qWarning() << "cannot save" << file;
        return {};
    }
    return QDir::cleanPath(file);
}

} // namespace TestHelpers
