#include "wizard/wizardcommon.h"

#include "guiutility.h"
#include "theme.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVariant>

namespace TWC::WizardCommon {

void initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                             "background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

void customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    QColor textColor = palette.color(QPalette::Text);
    textColor.setAlpha(128);
    palette.setBrush(QPalette::Text, QBrush(textColor, Qt::SolidPattern));
    label->setPalette(palette);
}

void setupCustomMedia(const QVariant &variant, QLabel *label)
{
    if (!label)
        return;

    const QPixmap pixmap = variant.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const QString text = variant.toString();
    if (!text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        label->setVisible(true);
        // Through the one desktop hand-over of the program, not the label's own.
        label->setOpenExternalLinks(false);
        const char *connected = "customMediaLinks";
        if (!label->property(connected).toBool()) {
            label->setProperty(connected, true);
            QObject::connect(label, &QLabel::linkActivated, label,
                [label](const QString &link) { Utility::openBrowser(QUrl(link), label); });
        }
    }
}

QString titleTemplate()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QString subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QPushButton *linkButton(const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    QFont font = button->font();
    font.setPointSize(9);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setAutoDefault(true);
    button->setDefault(false);
    return button;
}

QString externalLogoFileName(const QColor &backgroundColor)
{
    return Theme::instance()->isBranded() ? Theme::hidpiFileName(QStringLiteral("external.png"), backgroundColor)
                                          : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
}

void setupTopAndBottomMedia(QLabel *top, QLabel *bottom)
{
    top->hide();
    bottom->hide();
    const Theme *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::tWSetupTop);
    if (!topMedia.isNull())
        setupCustomMedia(topMedia, top);
    setupCustomMedia(theme->customMedia(Theme::tWSetupBottom), bottom);
}

} // namespace TWC::WizardCommon
