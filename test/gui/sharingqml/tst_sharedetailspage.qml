import QtQuick
import QtQuick.Controls
import QtTest
import com.quillmere.desktopclient

// The editor of one share, opened from its row over a real share model: which controls an item gets,
// what is sent and what is not, the waiting states and their reset, copying, and screenshots.
// Any QML warning fails.
Item {
    id: root

    width: 420
    height: 720

    Component {
        id: hostComponent

        SharingHost {
            height: 720
        }
    }

    function share(id, type, path, extra) {
        const object = {id: id, share_type: type, uid_owner: "alice", uid_file_owner: "alice", displayname_owner: "Alice",
                        displayname_file_owner: "Alice", path: path, item_type: path === "/Photos" ? "folder" : "file",
                        file_target: path, permissions: 19, stime: 1700000000, note: "", label: "", hide_download: 0,
                        expiration: null, share_with: "", share_with_displayname: ""};
        if (type === 3) {
            object.token = "tok" + id;
            object.url = fixture.serverUrl + "/index.php/s/tok" + id;
            object.name = "";
        }
        for (const key in extra)
            object[key] = extra[key];
        return object;
    }

    TestCase {
        name: "ShareDetailsPage"
        when: windowShown

        property var host: null

        function init() {
            failOnWarning(/qrc:\/|\.qml/);
            fixture.setSharingCapabilities({});
            fixture.setRefusedFields([]);
            fixture.setDarkPalette(false);
        }

        // The details page of the item's only share of this type.
        function openPage(relative, type, extra) {
            fixture.setShares([share(41, type, "/" + relative, extra)]);
            host = createTemporaryObject(hostComponent, root, {localPath: fixture.localPath(relative)});
            tryVerify(() => !host.view.loading, 10000, "the shares were not loaded");
            const row = host.row(type);
            verify(row, "no row of type " + type);
            mouseClick(findChild(row, "moreButton"));
            tryVerify(() => host.stack.depth === 2 && !host.stack.busy, 5000);
            fixture.clearRequests();
            return host.stack.currentItem;
        }

        function control(page, name) {
            const item = findChild(page, name);
            verify(item, name);
            return item;
        }

        function accept(field) {
            field.forceActiveFocus();
            keyClick(Qt.Key_Return);
        }

        function typeInto(field, text) {
            field.forceActiveFocus();
            field.selectAll();
            keyClick(Qt.Key_Backspace);
            field.insert(0, text);
        }

        function changes(method) {
            return fixture.shareChanges(method);
        }

        function test_controlsByItem_data() {
            return [
                {tag: "file", path: "report.txt", editing: true, radios: false},
                {tag: "folder", path: "Photos", editing: false, radios: true},
                {tag: "encrypted file", path: "vault.bin", editing: false, radios: false},
            ];
        }

        function test_controlsByItem(data) {
            const page = openPage(data.path, ShareModel.ShareTypeUser, {share_with: "bob", share_with_displayname: "Bob"});
            compare(control(page, "editingAllowedCheckBox").visible, data.editing);
            compare(control(page, "permissionModeGroup").visible, data.radios);
            compare(control(page, "allowResharingCheckBox").visible, data.radios);
            verify(!control(page, "linkShareLabelField").visible);
            verify(!control(page, "hideDownloadCheckBox").visible);
            verify(!control(page, "passwordProtectCheckBox").visible);
            verify(control(page, "expireDateCheckBox").visible);
            verify(control(page, "noteCheckBox").visible);
            verify(!control(page, "addAnotherLinkButton").visible);
            if (data.radios) {
                compare(control(page, "viewOnlyRadioButton").checked, page.currentPermissionMode === ShareModel.ModeViewOnly);
                compare(control(page, "uploadAndEditingRadioButton").checked, page.currentPermissionMode === ShareModel.ModeUploadAndEditing);
                verify(!control(page, "fileDropRadioButton").checked);
                mouseClick(control(page, "fileDropRadioButton"));
                tryVerify(() => changes("PUT").length === 1, 10000);
                compare(parseInt(changes("PUT")[0].permissions) & 7, 4);
                tryCompare(page, "currentPermissionMode", ShareModel.ModeFileDropOnly, 10000);
                verify(control(page, "fileDropRadioButton").checked);
            }
        }

        // The placeholder and an unchanged password send nothing; a new one goes out once.
        function test_passwordSentOnlyWhenNew() {
            const page = openPage("report.txt", ShareModel.ShareTypeLink, {share_with: "5e884898da", password: "5e884898da"});
            verify(control(page, "passwordProtectCheckBox").checked);
            const field = control(page, "passwordField");
            verify(field.visible);
            compare(field.text, "●●●●●●●●●●");
            accept(field);
            typeInto(field, "●●●●●●●●●●");
            accept(field);
            wait(300);
            compare(changes("PUT").length, 0);
            typeInto(field, "correct horse battery");
            accept(field);
            verify(page.waitingForPasswordChange);
            verify(!field.enabled);
            tryVerify(() => changes("PUT").length === 1, 10000);
            compare(changes("PUT")[0].password, "correct horse battery");
            tryVerify(() => !page.waitingForPasswordChange, 10000, "the new password did not reach the row");
            compare(field.text, "correct horse battery");
            accept(field);
            wait(300);
            compare(changes("PUT").length, 1);
        }

        // A refused password shows the server's text under the field of that share only.
        function test_refusedPassword() {
            fixture.setRefusedFields(["password"]);
            const page = openPage("report.txt", ShareModel.ShareTypeEmail, {share_with: "carol@example.org",
                                  share_with_displayname: "carol@example.org", password: "x"});
            const field = control(page, "passwordField");
            typeInto(field, "refused one");
            accept(field);
            const box = control(page, "passwordErrorBox");
            tryVerify(() => box.visible, 10000, "no password error");
            verify(box.text !== "");
            verify(!page.waitingForPasswordChange);
            verify(field.enabled);
            page.showPasswordSetError("");
            compare(box.text, "An error occurred setting the share password.");
        }

        function test_noteRules_data() {
            return [
                {tag: "no note", note: "", sent: false},
                {tag: "with a note", note: "Read me <i>first</i>", sent: true},
            ];
        }

        function test_noteRules(data) {
            const page = openPage("report.txt", ShareModel.ShareTypeUser, {share_with: "bob", note: data.note});
            const box = control(page, "noteCheckBox");
            const area = control(page, "noteTextArea");
            compare(box.checked, data.note !== "");
            if (!box.checked) {
                mouseClick(box);
                verify(area.visible);
                compare(changes("PUT").length, 0);
            }
            compare(area.text, data.note);
            mouseClick(box);
            verify(!box.checked);
            if (!data.sent) {
                wait(300);
                compare(changes("PUT").length, 0);
                verify(!page.waitingForNoteChange);
                return;
            }
            verify(page.waitingForNoteChange);
            verify(!box.enabled);
            tryVerify(() => changes("PUT").length === 1, 10000);
            compare(changes("PUT")[0].note, "");
            tryVerify(() => !page.waitingForNoteChange, 10000, "the empty note did not reach the row");
            verify(box.enabled);
            verify(!box.checked);
        }

        // Editing the note sends it once it is finished, and only when it changed.
        function test_noteSent() {
            const page = openPage("report.txt", ShareModel.ShareTypeUser, {share_with: "bob", note: "old"});
            const area = control(page, "noteTextArea");
            area.forceActiveFocus();
            area.editingFinished();
            wait(200);
            compare(changes("PUT").length, 0);
            area.text = "new note";
            mouseClick(area.submitButton);
            tryVerify(() => changes("PUT").length === 1, 10000);
            compare(changes("PUT")[0].note, "new note");
            tryVerify(() => !page.waitingForNoteChange, 10000);
        }

        // A server error ends every waiting state of the open editor and puts the fields back.
        function test_serverErrorResetsEditor() {
            fixture.setRefusedFields(["label"]);
            const page = openPage("report.txt", ShareModel.ShareTypeLink, {label: "Old label"});
            const field = control(page, "linkShareLabelField");
            compare(field.text, "Old label");
            typeInto(field, "New label");
            accept(field);
            verify(page.waitingForLinkShareLabelChange);
            verify(!field.enabled);
            // The list under the page is hidden: its error box holds the text.
            tryVerify(() => findChild(findChild(host.view, "shareViewErrorBox"), "errorBoxText").text !== "", 10000, "no server error");
            verify(!page.waitingForLinkShareLabelChange);
            compare(field.text, "Old label");
            verify(field.enabled);
        }

        function test_badExpiryDate_data() {
            return [
                {tag: "empty", text: ""},
                {tag: "31 February", text: "31/02/2030"},
                {tag: "digits", text: "9999999"},
                {tag: "markup after a date", text: "3/9/2031<script>"},
                {tag: "10 KB paste", text: "3".repeat(10240)},
                {tag: "today", text: "today"},
                {tag: "after the enforced maximum", text: "max+1"},
                {tag: "msecs before the epoch", msecs: -86400000},
                {tag: "msecs past year 9999", msecs: 253402300800000},
                {tag: "msecs NaN", msecs: NaN},
            ];
        }

        // Nothing that is no allowed date can be submitted or sent.
        function test_badExpiryDate(data) {
            fixture.setSharingCapabilities({"public": {"enabled": true, "expire_date": {"enabled": true, "enforced": true, "days": 7}}});
            const inAWeek = new Date(Date.now() + 7 * 86400000);
            const expiration = Qt.formatDate(inAWeek, "yyyy-MM-dd") + " 00:00:00";
            const page = openPage("report.txt", ShareModel.ShareTypeLink, {expiration: expiration});
            const field = control(page, "expireDateField");
            verify(field.visible);
            verify(field.enabled);
            verify(field.validInput, field.text);
            verify(field.submitButton.enabled);
            if (data.msecs !== undefined) {
                field.dateInMs = data.msecs;
            } else {
                let text = data.text;
                // The shown format of a day that is out of bounds: today, or the day after the maximum.
                if (text === "today" || text === "max+1") {
                    field.backend.dateMsecs = text === "today" ? Date.UTC(new Date().getUTCFullYear(), new Date().getUTCMonth(), new Date().getUTCDate())
                                                               : field.maximumDateMs + 86400000;
                    text = field.backend.dateString;
                }
                typeInto(field, text);
            }
            verify(!field.validInput);
            verify(!field.submitButton.enabled);
            mouseClick(field.submitButton);
            wait(300);
            compare(changes("PUT").length, 0);
        }

        // A good date goes out as the day itself.
        function test_expiryDateSent() {
            const page = openPage("report.txt", ShareModel.ShareTypeLink, {expiration: "2031-03-09 00:00:00"});
            const field = control(page, "expireDateField");
            compare(field.date.getUTCFullYear(), 2031);
            field.dateInMs = Date.UTC(2031, 3, 20);
            field.updateText();
            verify(field.submitButton.enabled);
            accept(field);
            verify(page.waitingForExpireDateChange);
            tryVerify(() => changes("PUT").length === 1, 10000);
            compare(changes("PUT")[0].expireDate, "2031-04-20");
            tryVerify(() => !page.waitingForExpireDateChange, 10000);
        }

        function test_copyShareLink() {
            const page = openPage("report.txt", ShareModel.ShareTypeLink, {});
            const copy = control(page, "copyShareLinkButton");
            verify(copy.visible);
            compare(copy.text, "Copy share link");
            fixture.clearClipboard();
            mouseClick(copy);
            compare(fixture.clipboardText(), fixture.serverUrl + "/index.php/s/tok41");
            compare(copy.text, "Share link copied!");
            wait(2700);
            compare(copy.text, "Share link copied!");
            tryCompare(copy, "text", "Copy share link", 1000);
        }

        // Closing goes back to the list; "Unshare" deletes and goes back too.
        function test_closeAndUnshare() {
            let page = openPage("report.txt", ShareModel.ShareTypeLink, {});
            mouseClick(control(page, "closeShareDetailsButton"));
            tryVerify(() => host.stack.depth === 1 && !host.stack.busy, 5000);
            mouseClick(findChild(host.row(ShareModel.ShareTypeLink), "moreButton"));
            tryVerify(() => host.stack.depth === 2 && !host.stack.busy, 5000);
            page = host.stack.currentItem;
            mouseClick(control(page, "unshareButton"));
            tryVerify(() => host.stack.depth === 1 && !host.stack.busy, 5000);
            tryVerify(() => changes("DELETE").length === 1, 10000);
            verify(changes("DELETE")[0].target.includes("/shares/41"), changes("DELETE")[0].target);
            tryVerify(() => host.row(ShareModel.ShareTypePlaceholderLink) !== null, 10000);
        }

        function test_screenshots_data() {
            return [
                {tag: "link-light", type: ShareModel.ShareTypeLink, dark: false},
                {tag: "link-dark", type: ShareModel.ShareTypeLink, dark: true},
                {tag: "email-light", type: ShareModel.ShareTypeEmail, dark: false},
                {tag: "email-dark", type: ShareModel.ShareTypeEmail, dark: true},
            ];
        }

        function test_screenshots(data) {
            fixture.setDarkPalette(data.dark);
            const page = openPage("report.txt", data.type, {share_with: data.type === ShareModel.ShareTypeEmail ? "carol@example.org" : "hash",
                                  password: "hash", note: "Please review <b>by Friday</b>", label: "Review link",
                                  expiration: "2031-03-09 00:00:00"});
            wait(300); // icons come from the image threads
            waitForRendering(page);
            verify(fixture.screenshot(page, "share-details-" + data.tag));
        }
    }
}
