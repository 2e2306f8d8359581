#pragma once

// Header-only: a test that includes it links Qt Widgets itself.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <QtDebug>

namespace TestHelpers {

// Saves the image as <build>/screenshots/<name>.png (name may hold sub-folders), for a person to look at.
// Returns the file written, or an empty string (with a warning) when it could not be saved.
inline QString saveScreenshot(const QImage &image, const QString &name)
{
    // Test programs sit in <build>/bin.
    const QString file = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + name + QStringLiteral(".png"));
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        qWarning() << "cannot create the folder of" << file;
        return {};
    }
    if (image.isNull() || !image.save(file)) {
        qWarning() << "cannot save" << file;
        return {};
    }
    return file;
}

// What the widget shows.
inline QString saveScreenshot(QWidget &widget, const QString &name)
{
    return saveScreenshot(widget.grab().toImage(), name);
}

} // namespace TestHelpers
