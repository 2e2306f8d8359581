#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace TWC::Utility {

// Opens an http or https URL in the system browser; any other scheme is refused with a
// warning. With a parent, a failure is also shown in a message box.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

// Opens a local file or folder with the desktop's default program; false when nothing opened it.
bool openLocalPath(const QString &path);

// One look on every desktop: Fusion for the widgets and the Qt Quick Controls alike, in the
// program's light or dark palette. Called before the application object is made.
void useProgramStyle();

// Tests record the URLs instead of starting a browser. The opener answers whether it opened.
using BrowserOpener = std::function<bool(const QUrl &url)>;
void setBrowserOpenerForTests(BrowserOpener opener);

} // namespace TWC::Utility
