/*
 * Creates and fills the widgets that present one file of a conflict. A group is built once, before
 * it is filled, and each fill then changes both the display and the path that a click opens. The
 * static show() changes the display alone, so its callers look after the path themselves.
 */
#include "tray/conflictfilegroup.h"

#include "guiutility.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace TWC {

// The click handlers keep a pointer to this group and read its path at the moment of the click.
// The group must therefore stay at its address for as long as the widgets can be clicked, and must
// not be copied or moved elsewhere after this call.
void ConflictFileGroup::build(QWidget *parent, QBoxLayout *into, const QString &prefix, const QString &linkPlaceholder)
{
    button = new QToolButton(parent);
    button->setToolTip(QCoreApplication::translate("TWC::ConflictFileGroup", "Click to open the file"));
    button->setIconSize(QSize(64, 64));
    button->setAutoRaise(true);
    mtime = new QLabel(QCoreApplication::translate("TWC::ConflictFileGroup", "today"), parent);
    mtime->setTextFormat(Qt::PlainText);
    size = new QLabel(QCoreApplication::translate("TWC::ConflictFileGroup", "0 byte"), parent);
    size->setTextFormat(Qt::PlainText);
    link = new QLabel(linkPlaceholder, parent);
    link->setTextFormat(Qt::RichText);
    button->setObjectName(prefix + QStringLiteral("Button"));
    mtime->setObjectName(prefix + QStringLiteral("Mtime"));
    size->setObjectName(prefix + QStringLiteral("Size"));
    link->setObjectName(prefix + QStringLiteral("Link"));
    // The link's target is this group's file, never the text's.
    QObject::connect(button, &QToolButton::clicked, parent, [this] { Utility::openLocalPath(path); });
    QObject::connect(link, &QLabel::linkActivated, parent, [this] { Utility::openLocalPath(path); });

    auto *labels = new QVBoxLayout;
    labels->setSpacing(0);
    labels->addWidget(mtime);
    labels->addWidget(size);
    labels->addWidget(link);
    labels->addStretch();
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(button);
    buttonColumn->addStretch();
    auto *row = new QHBoxLayout;
    row->addLayout(buttonColumn);
    row->addLayout(labels);
    row->addStretch();
    into->addLayout(row);
}

void ConflictFileGroup::fill(const QString &filePath, const QString &linkText, QMimeDatabase::MatchMode match)
{
    path = filePath;
    show(filePath, linkText, match, mtime, size, link, button);
}

void ConflictFileGroup::show(const QString &filePath, const QString &linkText, QMimeDatabase::MatchMode match,
    QLabel *mtime, QLabel *size, QLabel *link, QToolButton *button)
{
    const QFileInfo info(filePath);
    const QString url = QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
    link->setText(QStringLiteral("<a href='%1'>%2</a>").arg(url.toHtmlEscaped(), linkText.toHtmlEscaped()));
    mtime->setText(info.lastModified().toString(Qt::TextDate));
    // A file that does not exist shows a size of zero, and its time comes out empty. Sizes use
    // binary units with two decimals: 1536 bytes is 1.5 KiB.
    size->setText(QLocale().formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat));
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(filePath, match);
    // Icon themes may lack the type's icon or be absent altogether, so a picture from Qt's own
    // resources stands in.
    button->setIcon(QIcon::hasThemeIcon(mime.iconName())
            ? QIcon::fromTheme(mime.iconName())
            : QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")));
}

} // namespace TWC
