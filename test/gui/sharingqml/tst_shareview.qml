import QtQuick
import QtQuick.Controls
import QtTest
import com.quillmere.desktopclient

// The sharing view over a real share model: server errors, the texts when sharing is not possible,
// the password dialog for new shares, and screenshots of the list. Any QML warning fails.
Item {
    id: root

    width: 420
    height: 640

    Component {
        id: hostComponent

        SharingHost {}
    }

    function share(id, type, extra) {
        const object = {id: id, share_type: type, uid_owner: "alice", uid_file_owner: "alice", displayname_owner: "Alice",
                        displayname_file_owner: "Alice", path: "/report.txt", item_type: "file", file_target: "/report.txt",
                        permissions: 1, stime: 1700000000, note: "", label: "", hide_download: 0, expiration: null};
        for (const key in extra)
            object[key] = extra[key];
        return object;
    }

    function linkShare(id, extra) {
        const object = share(id, 3, {token: "tok" + id, url: fixture.serverUrl + "/index.php/s/tok" + id, name: "", share_with: ""});
        for (const key in extra)
            object[key] = extra[key];
        return object;
    }

    TestCase {
        id: testCase

        name: "ShareView"
        when: windowShown

        function init() {
            failOnWarning(/qrc:\/|\.qml/);
            fixture.setSharingCapabilities({});
            fixture.setLinkPasswordRequired(false);
            fixture.setShares([]);
            fixture.setSharePermissions("report.txt", "");
            fixture.setDarkPalette(false);
            fixture.clearRequests();
        }

        function makeHost(relative) {
            const host = createTemporaryObject(hostComponent, root, {localPath: fixture.localPath(relative)});
            verify(host);
            tryVerify(() => !host.view.loading, 10000, "the shares were not loaded");
            return host;
        }

        function errorBox(host) {
            return findChild(host.view, "shareViewErrorBox");
        }

        function errorText(host) {
            return findChild(errorBox(host), "errorBoxText").text;
        }

        function test_errorsJoinedUntilClosed() {
            const host = makeHost("report.txt");
            const box = errorBox(host);
            verify(!box.visible);
            host.view.shareModel.serverError(404, "First <b>error</b>");
            verify(box.visible);
            compare(errorText(host), "First <b>error</b>");
            host.view.waitingForSharesToChange = true;
            host.view.shareModel.serverError(500, "Second error");
            compare(errorText(host), "First <b>error</b>\n\nSecond error");
            verify(!host.view.waitingForSharesToChange);
            compare(findChild(box, "errorBoxText").textFormat, Text.PlainText);
            waitForRendering(host.contentItem);
            verify(fixture.screenshot(host.contentItem, "share-view-errors-light"));
            fixture.setDarkPalette(true);
            waitForRendering(host.contentItem);
            verify(fixture.screenshot(host.contentItem, "share-view-errors-dark"));
            mouseClick(findChild(box, "errorBoxCloseButton"));
            verify(!box.visible);
            compare(errorText(host), "");
            host.view.shareModel.serverError(500, "Third error");
            compare(errorText(host), "Third error");
        }

        function test_sharingNotPossibleTexts_data() {
            return [
                {tag: "sharing off on the server", capabilities: {api_enabled: false}, enabled: false},
                {tag: "no share permission", capabilities: {default_permissions: 1}, permissions: "1", enabled: true},
            ];
        }

        function test_sharingNotPossibleTexts(data) {
            fixture.setSharingCapabilities(data.capabilities);
            fixture.setSharePermissions("report.txt", data.permissions ?? "");
            const host = createTemporaryObject(hostComponent, root, {localPath: fixture.localPath("report.txt")});
            tryVerify(() => !host.view.shareModel.fetchOngoing, 10000);
            const notPossible = findChild(host.view, "sharingNotPossibleView");
            tryVerify(() => notPossible.visible, 5000);
            verify(findChild(host.view, "sharingDisabledTitle").visible);
            compare(findChild(host.view, "sharingDisabledTitle").text, "Sharing is disabled");
            if (!data.enabled)
                verify(!host.view.sharingPossible);
            else
                verify(!host.view.shareModel.canShare);
            compare(findChild(host.view, "cannotShareLabel").visible, !host.view.shareModel.canShare);
            compare(findChild(host.view, "cannotShareLabel").text, "This item cannot be shared.");
            compare(findChild(host.view, "sharingDisabledLabel").visible, !data.enabled);
            compare(findChild(host.view, "sharingDisabledLabel").text, "Sharing is disabled.");
            verify(!findChild(host.view, "shareeSearchField").visible);
            verify(!host.view.loading);
        }

        // A share another user gave: its owner and when it ends, as plain text.
        function test_sharedWithMeOwner() {
            const tomorrow = new Date(Date.now() + 86400000);
            fixture.setShares([share(51, 0, {uid_owner: "dave", uid_file_owner: "dave", displayname_owner: "Dave <b>D</b>",
                                             displayname_file_owner: "Dave <b>D</b>", share_with: "alice", share_with_displayname: "Alice",
                                             path: "/theirs/report.txt", file_target: "/report.txt",
                                             expiration: Qt.formatDate(tomorrow, "yyyy-MM-dd") + " 00:00:00"})]);
            const host = makeHost("report.txt");
            const ownerRow = findChild(host.view, "shareOwnerRow");
            tryVerify(() => ownerRow.visible, 10000, "no owner row");
            const owner = findChild(host.view, "shareOwnerLabel");
            compare(owner.text, "Shared with you by Dave <b>D</b>");
            compare(owner.textFormat, Text.PlainText);
            verify(owner.font.bold);
            const expires = findChild(host.view, "sharedWithMeExpiresLabel");
            verify(expires.visible);
            compare(expires.text, "Expires in " + host.view.shareModel.sharedWithMeRemainingTimeString);
            // Another owner's share is no row of this list.
            verify(!host.row(ShareModel.ShareTypeUser));
        }

        // A slow suggestion answer leaves the search field usable: what the user types goes on arriving.
        function test_searchFieldStaysUsableWhileSearching() {
            fixture.setSlowSharee("bob", 800);
            const host = makeHost("report.txt");
            const field = findChild(host.view, "shareeSearchField");
            verify(field.enabled);
            field.forceActiveFocus();
            keyClick("b");
            keyClick("o");
            keyClick("b");
            tryVerify(() => field.isShareeFetchOngoing, 5000, "no search started");
            verify(field.enabled);
            verify(field.activeFocus);
            keyClick("x");
            compare(field.text, "bobx");
        }

        function passwordDialog(host) {
            // A popup is no child item: reach it through the view's data.
            for (let i = 0; i < host.view.data.length; ++i) {
                if (host.view.data[i].objectName === "sharePasswordDialog")
                    return host.view.data[i];
            }
            return null;
        }

        function test_passwordDialog_data() {
            return [
                {tag: "link", email: false, accept: true},
                {tag: "e-mail", email: true, accept: true},
                {tag: "link, cancelled", email: false, accept: false},
                {tag: "e-mail, cancelled", email: true, accept: false},
            ];
        }

        function test_passwordDialog(data) {
            fixture.setSharingCapabilities({sharebymail: {password: {enforced: true}}});
            fixture.setLinkPasswordRequired(true);
            const host = makeHost("report.txt");
            const dialog = passwordDialog(host);
            verify(dialog);
            verify(!dialog.visible);
            fixture.clearRequests();
            host.view.waitingForSharesToChange = true;
            if (data.email)
                host.view.shareModel.createNewUserGroupShareFromQml(fixture.sharee("carol@example.org", "Carol", 4));
            else
                host.view.shareModel.createNewLinkShare();
            tryVerify(() => dialog.opened, 10000, "the dialog did not open");
            compare(dialog.title, "Password required for new share");
            const field = findChild(dialog.contentItem, "sharePasswordField");
            verify(field);
            compare(field.placeholderText, "Share password");
            const generated = field.text;
            verify(generated.length >= 24 && generated.length <= 28, generated.length);
            if (data.tag === "link")
                verify(fixture.screenshot(host.contentItem, "share-password-dialog-light"));
            if (!data.accept) {
                const posts = fixture.shareChanges("POST").length;
                dialog.reject();
                tryVerify(() => !dialog.visible);
                verify(!host.view.waitingForSharesToChange);
                verify(!host.view.loading);
                wait(200);
                compare(fixture.shareChanges("POST").length, posts);
                return;
            }
            field.forceActiveFocus();
            keyClick(Qt.Key_Return);
            tryVerify(() => !dialog.visible);
            verify(host.view.stopWaitingForSharesToChangeOnPasswordError);
            compare(field.text, "");
            tryVerify(() => fixture.shareChanges("POST").some(p => p.password === generated), 10000, "no share with the password");
            const post = fixture.shareChanges("POST").find(p => p.password === generated);
            compare(post.shareType, data.email ? "4" : "3");
            if (data.email)
                compare(post.shareWith, "carol@example.org");
            tryVerify(() => host.row(data.email ? ShareModel.ShareTypeEmail : ShareModel.ShareTypeLink) !== null, 10000);
        }

        // The dialog for a link, light and dark.
        function test_passwordDialogDark() {
            fixture.setLinkPasswordRequired(true);
            fixture.setDarkPalette(true);
            const host = makeHost("report.txt");
            const dialog = passwordDialog(host);
            host.view.shareModel.createNewLinkShare();
            tryVerify(() => dialog.opened, 10000);
            waitForRendering(host.contentItem);
            verify(fixture.screenshot(host.contentItem, "share-password-dialog-dark"));
            dialog.reject();
            tryVerify(() => !dialog.visible);
        }

        function test_listWithEveryRowKind_data() {
            return [{tag: "light", dark: false}, {tag: "dark", dark: true}];
        }

        function test_listWithEveryRowKind(data) {
            fixture.setDarkPalette(data.dark);
            fixture.setAvatar("bob", "#8e44ad");
            fixture.setShares([
                linkShare(21, {label: "Team <b>link</b>"}),
                share(22, 0, {share_with: "bob", share_with_displayname: "Bob Builder", permissions: 19}),
                share(28, 0, {share_with: "erin", share_with_displayname: "Erin without avatar"}),
                share(23, 1, {share_with: "staff", share_with_displayname: "Staff"}),
                share(24, 4, {share_with: "carol@example.org", share_with_displayname: "carol@example.org"}),
                share(25, 6, {share_with: "dave@remote.example", share_with_displayname: "dave@remote.example"}),
                share(26, 7, {share_with: "circle-1", share_with_displayname: "Team circle"}),
                share(27, 10, {share_with: "room-1", share_with_displayname: "Design room"}),
            ]);
            const host = makeHost("report.txt");
            tryVerify(() => host.row(ShareModel.ShareTypeInternalLink) !== null, 10000, "no internal link row");
            for (const type of [ShareModel.ShareTypeLink, ShareModel.ShareTypeUser, ShareModel.ShareTypeGroup, ShareModel.ShareTypeEmail,
                                ShareModel.ShareTypeRemote, ShareModel.ShareTypeCircle, ShareModel.ShareTypeRoom])
                verify(host.row(type), "no row of type " + type);
            verify(!host.row(ShareModel.ShareTypePlaceholderLink));
            const link = host.row(ShareModel.ShareTypeLink);
            verify(findChild(link, "copyLinkButton").visible);
            verify(findChild(link, "moreButton").visible);
            verify(!findChild(link, "createLinkButton").visible);
            const internal = host.row(ShareModel.ShareTypeInternalLink);
            verify(findChild(internal, "copyLinkButton").visible);
            verify(!findChild(internal, "moreButton").visible);
            const user = host.row(ShareModel.ShareTypeUser);
            verify(!findChild(user, "copyLinkButton").visible);
            verify(findChild(user, "moreButton").visible);
            compare(findChild(link, "shareText").textFormat, Text.PlainText);
            // Bob's avatar comes from the server; until it has loaded the type icon stands in.
            tryVerify(() => findChild(host.row(ShareModel.ShareTypeUser, "Bob Builder"), "shareAvatar").shown, 10000, "no avatar");
            wait(300); // icons come from the image threads
            waitForRendering(host.contentItem);
            verify(fixture.screenshot(host.contentItem, "share-list-" + data.tag));
        }

        // Without a link the placeholder offers one; its button creates it.
        function test_placeholderCreatesLink() {
            const host = makeHost("report.txt");
            const placeholder = host.row(ShareModel.ShareTypePlaceholderLink);
            verify(placeholder);
            const create = findChild(placeholder, "createLinkButton");
            verify(create.visible);
            verify(!findChild(placeholder, "moreButton").visible);
            waitForRendering(host.contentItem);
            verify(fixture.screenshot(host.contentItem, "share-list-placeholder-light"));
            mouseClick(create);
            verify(host.view.waitingForSharesToChange);
            // Until the list has changed it is covered and takes no clicks.
            verify(findChild(host.view, "shareListBusyCover").visible);
            verify(!findChild(host.view, "shareList").enabled);
            tryVerify(() => fixture.shareChanges("POST").length === 1, 10000);
            tryVerify(() => host.row(ShareModel.ShareTypeLink) !== null, 10000);
            tryVerify(() => !host.view.loading, 10000);
            verify(!findChild(host.view, "shareListBusyCover").visible);
            verify(findChild(host.view, "shareList").enabled);
            verify(!host.row(ShareModel.ShareTypePlaceholderLink));
        }

        // The copy button copies the link and reads "Copied!" for three seconds.
        function test_copyButtonOfRow() {
            fixture.setShares([linkShare(31, {})]);
            const host = makeHost("report.txt");
            const copy = findChild(host.row(ShareModel.ShareTypeLink), "copyLinkButton");
            fixture.clearClipboard();
            mouseClick(copy);
            compare(fixture.clipboardText(), fixture.serverUrl + "/index.php/s/tok31");
            compare(copy.text, "Copied!");
            compare(copy.display, AbstractButton.TextOnly);
            wait(2700);
            compare(copy.text, "Copied!");
            tryCompare(copy, "display", AbstractButton.IconOnly, 1000);
        }
    }
}
