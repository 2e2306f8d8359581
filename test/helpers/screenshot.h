#pragma once

// Header-only: a test that includes it links Qt Widgets itself.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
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

// A dark desktop's colours, for the dark screenshots of widgets.
inline QPalette darkWidgetPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    p.setColor(QPalette::Highlight, QColor(0x29, 0xab, 0xe2));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, QColor(0x5c, 0xb8, 0xff));
    return p;
}

// The widget as it is ("<name>-light") and under the dark palette ("<name>-dark"); its palette is put back.
inline void saveLightAndDarkScreenshots(QWidget &widget, const QString &name)
{
    saveScreenshot(widget, name + QStringLiteral("-light"));
    const QPalette previous = widget.palette();
    widget.setPalette(darkWidgetPalette());
    saveScreenshot(widget, name + QStringLiteral("-dark"));
    widget.setPalette(previous);
}

} // namespace TestHelpers
