#pragma once

class QLabel;

namespace TWC::WizardCommon {

// Styles the label as the wizard's error box: word-wrapped, hidden, keeping its place.
void initErrorLabel(QLabel *errorLabel);

} // namespace TWC::WizardCommon
