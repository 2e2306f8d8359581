import QtQuick
import QtQuick.Controls
import com.quillmere.desktopclient

// A date typed in the user's short format; the submit button stays off for an invalid or out-of-range date.
QMInputTextField {
    id: root

    signal userAcceptedDate

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs
    readonly property alias backend: backend

    // The text again from the date, once the date came from outside.
    function updateText() {
        text = backend.dateString;
    }

    inputMethodHints: Qt.ImhDate
    validInput: backend.validDate
    // Every keystroke is parsed, so the submit button follows what is typed.
    onTextChanged: backend.dateString = text
    // The first text once, not a binding: a binding would rewrite the field under the user's typing.
    Component.onCompleted: text = backend.dateString
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend

        // What the user types is never overwritten.
        onDateStringChanged: {
            if (!root.activeFocus)
                root.text = dateString;
        }
    }
}
