import QtQuick
import QtQuick.Controls

// Shows server and user text as it stands: markup in it is never interpreted.
Label {
    textFormat: Text.PlainText

    function enforcePlainText() {
        if (textFormat !== Text.PlainText) {
            console.warn("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }

    onTextFormatChanged: enforcePlainText()
    Component.onCompleted: enforcePlainText()
}
