import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml/src/gui/filedetails"

// The input fields of the share editor: their submit buttons, and a date field that parses every
// keystroke without ever overwriting what the user types. Any QML warning fails.
Item {
    id: root

    width: 400
    height: 300

    Component {
        id: textFieldComponent

        QMInputTextField {
            width: 300
        }
    }

    Component {
        id: textAreaComponent

        QMInputTextArea {
            width: 300
        }
    }

    Component {
        id: dateFieldComponent

        QMInputDateField {
            width: 300
        }
    }

    Component {
        id: otherFocusComponent

        TextField {
            y: 200
        }
    }

    SignalSpy {
        id: spy
    }

    TestCase {
        name: "InputFields"
        when: windowShown

        function init() {
            failOnWarning(/qrc:\/|\.qml/);
            spy.target = null;
            spy.clear();
        }

        function test_textFieldSubmit_data() {
            return [
                {tag: "empty", text: "", valid: true, enabled: false},
                {tag: "text", text: "label", valid: true, enabled: true},
                {tag: "text, invalid", text: "label", valid: false, enabled: false},
            ];
        }

        function test_textFieldSubmit(data) {
            const field = createTemporaryObject(textFieldComponent, root, {text: data.text, validInput: data.valid});
            compare(field.submitButton.enabled, data.enabled);
            verify(field.implicitHeight >= 34);
            compare(field.rightPadding, field.submitButton.width);
            spy.target = field;
            spy.signalName = "accepted";
            mouseClick(field.submitButton);
            compare(spy.count, data.enabled ? 1 : 0);
        }

        function test_textAreaSubmit() {
            const area = createTemporaryObject(textAreaComponent, root);
            verify(!area.submitButton.enabled);
            area.text = "a note\nwith two lines";
            verify(area.submitButton.enabled);
            compare(area.wrapMode, TextEdit.Wrap);
            spy.target = area;
            spy.signalName = "editingFinished";
            mouseClick(area.submitButton);
            compare(spy.count, 1);
        }

        function test_dateFieldFollowsBackend() {
            const field = createTemporaryObject(dateFieldComponent, root);
            const other = createTemporaryObject(otherFocusComponent, root);
            compare(field.text, field.backend.dateString);
            verify(field.validInput);
            // A date from outside replaces the text only while the field is not being edited.
            field.forceActiveFocus();
            const typed = field.text;
            field.dateInMs = Date.UTC(2031, 2, 9);
            compare(field.text, typed);
            other.forceActiveFocus();
            field.dateInMs = Date.UTC(2031, 2, 10);
            compare(field.text, field.backend.dateString);
            compare(field.date.getUTCDate(), 10);
            // Every keystroke is parsed; accepting emits the date once.
            spy.target = field;
            spy.signalName = "userAcceptedDate";
            field.forceActiveFocus();
            keyClick(Qt.Key_End);
            keyClick(Qt.Key_Backspace);
            keyClick("x");
            verify(!field.validInput);
            verify(!field.submitButton.enabled);
            keyClick(Qt.Key_Backspace);
            keyClick("1");
            verify(field.validInput);
            compare(field.date.getUTCFullYear(), 2031);
            keyClick(Qt.Key_Return);
            compare(spy.count, 1);
            field.updateText();
            compare(field.text, field.backend.dateString);
        }

        function test_dateFieldBounds() {
            const field = createTemporaryObject(dateFieldComponent, root, {minimumDateMs: Date.UTC(2031, 2, 9), maximumDateMs: Date.UTC(2031, 2, 20)});
            field.dateInMs = Date.UTC(2031, 2, 8);
            verify(!field.submitButton.enabled);
            field.dateInMs = Date.UTC(2031, 2, 9);
            verify(field.submitButton.enabled);
            field.dateInMs = Date.UTC(2031, 2, 20);
            verify(field.submitButton.enabled);
            field.dateInMs = Date.UTC(2031, 2, 21);
            verify(!field.submitButton.enabled);
        }
    }
}
