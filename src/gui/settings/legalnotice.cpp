#include "settings/legalnotice.h"

#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

LegalNotice::LegalNotice(QDialog *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TWC__LegalNotice"));
    setWindowTitle(tr("Legal notice"));
    resize(591, 360);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *header = new QLabel(tr("Legal notice"), this);
    header->setObjectName(QStringLiteral("header"));
    QFont font = header->font();
    font.setPointSize(13);
    header->setFont(font);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);
    _notice = new QLabel(QStringLiteral("TextLabel"), this);
    _notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(_notice);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    applyStyle();
}

LegalNotice::~LegalNotice() = default;

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        applyStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::applyStyle()
{
    QString notice = tr("<p>Copyright the %1 developers</p>").arg(Theme::instance()->appNameGUI());
    notice += tr("<p>Distributed under the terms of the licence that comes with this program, "
                 "without any warranty; without even the implied warranty of merchantability or fitness for a particular purpose.</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    Theme::replaceLinkColorStringBackgroundAware(notice, palette().base().color());

    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _notice->setText(notice);
    _notice->setWordWrap(true);
    _notice->setOpenExternalLinks(true);
}

} // namespace TWC
