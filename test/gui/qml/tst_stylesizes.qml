import QtQuick
import QtTest
import Style

// Sizes grow with the system font, at most doubled.
TestCase {
    name: "StyleVariableSize"

    function test_variableSize_data() {
        return [
            {tag: "0", size: 0},
            {tag: "1", size: 1},
            {tag: "50", size: 50},
            {tag: "400", size: 400},
            {tag: "negative", size: -10},
        ];
    }

    function test_variableSize(data) {
        const factor = 1 + Math.min(Style.pixelSize / 100, 1);
        verify(Style.pixelSize > 0);
        fuzzyCompare(Style.variableSize(data.size), data.size * factor, 1e-9);
        verify(Math.abs(Style.variableSize(data.size)) <= Math.abs(2 * data.size));
        verify(Math.abs(Style.variableSize(data.size)) >= Math.abs(data.size));
    }

    function test_windowSizesFollow() {
        fuzzyCompare(Style.trayWindowWidth, Style.variableSize(400), 1e-9);
        fuzzyCompare(Style.trayWindowHeight, Style.variableSize(510), 1e-9);
        fuzzyCompare(Style.trayWindowHeaderHeight, Style.variableSize(50), 1e-9);
        fuzzyCompare(Style.accountAvatarSize, Style.trayWindowHeaderHeight - 16, 1e-9);
    }
}
