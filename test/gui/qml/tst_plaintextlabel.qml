import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml/src/gui/tray"

// Server and user text in an EnforcedPlainTextLabel never turns into markup.
Item {
    id: root

    width: 400
    height: 200

    property string markup: "<b>bold</b> <a href=\"https://example.invalid\">link</a> <img src=\"file:///etc/hostname\">"
    property int boundFormat: Text.PlainText

    EnforcedPlainTextLabel {
        id: label

        text: root.markup
    }

    // A format bound to another value is put back at once; the text here loads nothing in between.
    EnforcedPlainTextLabel {
        id: boundLabel

        text: "<b>bold</b> <a href=\"https://example.invalid\">link</a>"
        textFormat: root.boundFormat
    }

    Label {
        id: boundReference

        text: boundLabel.text
        textFormat: Text.PlainText
    }

    // What the same text shows as plain text: the label must look exactly like it.
    Label {
        id: reference

        text: root.markup
        textFormat: Text.PlainText
    }

    TestCase {
        name: "EnforcedPlainTextLabel"
        when: windowShown

        readonly property string warning: "WARNING: this label was set to a non-plain text format. Resetting to plain text."

        function cleanup() {
            root.boundFormat = Text.PlainText;
            boundLabel.textFormat = Qt.binding(() => root.boundFormat);
        }

        function test_markupShowsAsText() {
            compare(label.textFormat, Text.PlainText);
            compare(label.contentWidth, reference.contentWidth);
            compare(label.linkAt(label.contentWidth / 2, label.contentHeight / 2), "");
        }

        function test_formatThroughBinding_data() {
            return [
                {tag: "rich text", format: Text.RichText},
                {tag: "styled text", format: Text.StyledText},
                {tag: "markdown", format: Text.MarkdownText},
                {tag: "auto", format: Text.AutoText},
            ];
        }

        function test_formatThroughBinding(data) {
            ignoreWarning(warning);
            root.boundFormat = data.format;
            compare(boundLabel.textFormat, Text.PlainText);
            compare(boundLabel.contentWidth, boundReference.contentWidth);
        }

        function test_formatSetOnCreation() {
            ignoreWarning(warning);
            const created = Qt.createQmlObject('import QtQuick; import "qrc:/qml/src/gui/tray"; EnforcedPlainTextLabel { textFormat: Text.RichText; text: "<b>x</b>" }', root);
            compare(created.textFormat, Text.PlainText);
            compare(created.text, "<b>x</b>");
            created.destroy();
        }
    }
}
