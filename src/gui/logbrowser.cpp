/*
 * Gives an otherwise empty dialog its object name and title.
 */
#include "logbrowser.h"

namespace TWC {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
}

} // namespace TWC
