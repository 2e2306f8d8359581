#pragma once

#include <QString>

class QLabel;
class QVariant;

namespace TWC::WizardCommon {

// Styles the label as the wizard's error box: word-wrapped, hidden, keeping its place.
void initErrorLabel(QLabel *errorLabel);
// Dims the label's text to half opacity.
void customizeHintLabel(QLabel *label);
// Shows a branding media value (a picture, or rich text with links) in the label; empty media leaves it alone.
void setupCustomMedia(const QVariant &variant, QLabel *label);
// Rich-text templates in the header title colour; one "%1" left for the text.
QString titleTemplate();
QString subTitleTemplate();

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
