#pragma once

#include <QString>

class QColor;
class QLabel;
class QPushButton;
class QVariant;
class QWidget;

namespace TWC::WizardCommon {

// Styles the label as the wizard's error box: word-wrapped, hidden, keeping its place.
void initErrorLabel(QLabel *errorLabel);
// Dims the label's text to half opacity.
void customizeHintLabel(QLabel *label);
// Shows a branding media value (a picture, or rich text with links) in the label; empty media leaves it alone.
void setupCustomMedia(const QVariant &variant, QLabel *label);
// Hides both labels, then shows the branding's set-up top and bottom media in them.
void setupTopAndBottomMedia(QLabel *top, QLabel *bottom);
// Rich-text templates in the header title colour; one "%1" left for the text.
QString titleTemplate();
QString subTitleTemplate();
// The small "Open Browser"/"Copy Link" style button of the browser login pages.
QPushButton *linkButton(const QString &name, QWidget *parent);
// The browser login pages' logo for a background of that colour.
QString externalLogoFileName(const QColor &backgroundColor);

} // namespace TWC::WizardCommon

namespace TWC::WizardCommon {

// The account wizard's page ids.
enum Pages {
    Page_ServerSetup = 1,
    Page_HttpCreds = 2,
    Page_Flow2AuthCreds = 3,
    Page_WebView = 4,
    Page_TermsOfService = 5,
    Page_AdvancedSetup = 6,
};

} // namespace TWC::WizardCommon
