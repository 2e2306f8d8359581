/*
 * Checks which files and folders of a sync tree are left out, through the two ways of asking:
 * traversalPatternMatch, which a walk asks parents first with a relative path and an item type,
 * and isExcluded, which takes a full path on its own. The tests feed patterns in through list
 * files plus reloadExcludeFiles, or through addManualExclude, and then compare the answers with
 * fixed rows or with each other. Data tables cover single lines and names, while real trees in
 * temporary folders cover lists that are found on the way down. The device-name rule and the case
 * rule are fixed once per process, so the tests for them start a child process with an environment
 * variable set.
 */
#include "trelm_exclude.h"

#include "childprocess.h"
#include "platform/fileattributes.h"
#include "testfiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

using TWC::TestFiles::writeFile;

// Each slot builds its own ExcludedFiles and, where files are needed, its own temporary folder, so
// patterns loaded in one slot cannot reach another. A slot ending in _data fills the table from
// which the slot without that ending fetches one row at a time.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

    static bool reservedNamesRefused() { return qEnvironmentVariable("TARNWICK_TEST_WINDOWS_NAMES") == "1"; }

    // Writes the content as a list file, loads it under the given client version and returns the
    // patterns that are left. The result is sorted, so expected lists have to be written in sorted
    // order, as in "x.bak", "x.tmp". If the file can't be written, the one odd entry returned
    // makes the caller's comparison fail with a readable reason.
    static QStringList loadedPatterns(const QByteArray &listContent, ExcludedFiles::Version version = { 3, 17, 5 })
    {
        QTemporaryDir dir;
        if (!writeFile(dir.filePath("sync-exclude.lst"), listContent))
            return { "<the list could not be written>" };
        ExcludedFiles excluded(dir.path() + '/');
        // The version is set before the reload, so that the "#!version" lines are judged against
        // it.
        excluded.setClientVersion(version);
        excluded.addExcludeFilePath(dir.filePath("sync-exclude.lst"));
        excluded.reloadExcludeFiles();
        auto patterns = excluded.activeExcludePatterns();
        patterns.sort();
        return patterns;
    }

    // The walk of a real tree, parents first; what it leaves out (with its whole
    // subtree) must be exactly what isExcluded calls excluded.
    static void compareWalkWithIsExcluded(ExcludedFiles &walker, const ExcludedFiles &checker, const QString &root)
    {
        // A std::function, because the lambda has to call itself. relDir has no slash at its end
        // and is empty for the top folder, so root must end with one.
        std::function<void(const QString &, bool)> walk = [&](const QString &relDir, bool parentExcluded) {
            const QDir dir(root + relDir);
            // Hidden entries are asked for explicitly, since names with a leading dot, such as a
            // folder's own ".sync-exclude.lst", would otherwise be skipped and never compared.
            for (const auto &fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
                const QString rel = relDir.isEmpty() ? fi.fileName() : relDir + '/' + fi.fileName();
                // Once a parent is excluded the walker is not asked again, just as a real walk
                // would not go down there. The recursion still visits the subtree, to see that
                // isExcluded reports everything in it as excluded too.
                const bool walkExcluded = parentExcluded
                    || walker.traversalPatternMatch(rel, fi.isDir() ? ItemTypeDirectory : ItemTypeFile) != TRELM_EXCLUDE_NONE;
                // On a mismatch the macro leaves only the current call of the lambda: the failure
                // is recorded and the rest of this folder is skipped. The last argument is false
                // so that hidden items don't count as excluded for that reason alone, which the
                // walker isn't asked about.
                QVERIFY2(walkExcluded == checker.isExcluded(root + rel, root, false),
                    qPrintable(QStringLiteral("%1: walk says %2").arg(rel).arg(walkExcluded)));
                if (fi.isDir())
                    walk(rel, walkExcluded);
            }
        };
        walk(QString(), false);
    }

private slots:
    // Points QStandardPaths at separate test locations, so that the settings of the user running
    // the tests are neither read nor changed.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The rows belong to the four-line list written in workedExample. They show that a pattern
    // without an inner slash matches a name, that one with an inner slash is tied to the list's
    // folder, and that "build/" takes folders only. The results are stored as int so that the
    // table needs no extra type.
    void workedExample_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<int>("expected");
        QTest::newRow("notes.tmp") << "notes.tmp" << false << int(TRELM_EXCLUDE_LISTED);
        // The leading "]" in the list line "]*.bak" is not part of the name to match; it turns the
        // result from plain exclusion into exclude-and-remove.
        QTest::newRow("old.bak") << "old.bak" << false << int(TRELM_EXCLUDE_AND_REMOVE);
        QTest::newRow("dir build") << "build" << true << int(TRELM_EXCLUDE_LISTED);
        QTest::newRow("file build") << "build" << false << int(TRELM_EXCLUDE_NONE);
        QTest::newRow("docs/a.pdf") << "docs/a.pdf" << false << int(TRELM_EXCLUDE_LISTED);
        QTest::newRow("x/docs/a.pdf, anchored") << "x/docs/a.pdf" << false << int(TRELM_EXCLUDE_NONE);
        // The wildcard setting is left at its default here, under which "*" in a path pattern also
        // covers a slash: in "docs/sub/a.pdf" it stands for "sub/a".
        QTest::newRow("docs/sub/a.pdf, star crosses slash") << "docs/sub/a.pdf" << false << int(TRELM_EXCLUDE_LISTED);
        QTest::newRow("a.pdf at root") << "a.pdf" << false << int(TRELM_EXCLUDE_NONE);
        QTest::newRow("plain file") << "docs/readme" << false << int(TRELM_EXCLUDE_NONE);
    }
    void workedExample()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "sync-exclude.lst", "*.tmp\nbuild/\n]*.bak\ndocs/*.pdf\n"));
        ExcludedFiles excluded(root);
        excluded.addExcludeFilePath(root + "sync-exclude.lst");
        QVERIFY(excluded.reloadExcludeFiles());
        // The item doesn't exist on disk yet. The walk question gets the type as an argument, so
        // the name is enough.
        QCOMPARE(int(excluded.traversalPatternMatch(path, isDir ? ItemTypeDirectory : ItemTypeFile)), expected);

        // isExcluded is given no type, so the item has to be there in the right kind first.
        // "build" is made a folder in one row, which "build/" excludes, and a file in the other,
        // which it does not.
        if (isDir)
            QVERIFY(QDir().mkpath(root + path));
        else
            QVERIFY(writeFile(root + path));
        QCOMPARE(excluded.isExcluded(root + path, root, false), expected != TRELM_EXCLUDE_NONE);
    }

    // Expected results for rules that hold without any list. Rows using "reserved" have a
    // different expected value in the parent and in the child process, because this function runs
    // in both.
    void builtInRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeConflicts");
        QTest::addColumn<int>("expected");
        const int silent = TRELM_EXCLUDE_SILENT, invalid = TRELM_EXCLUDE_INVALID_NAME, none = TRELM_EXCLUDE_NONE;
        QTest::newRow("journal") << ".sync_0123456789ab.db" << true << silent;
        QTest::newRow("journal wal") << ".sync_0123456789ab.db-wal" << true << silent;
        QTest::newRow("temporary journal") << "._sync_x.db" << true << silent;
        QTest::newRow("legacy journal") << "sub/.TRELM_JOURNAL.db" << true << silent;
        QTest::newRow("own log") << ".quillmeresync.log" << true << silent;
        QTest::newRow("older log") << ".tarnwicksync.log.1" << true << silent;
        // The ending is compared with case, so ".DB" doesn't make a journal. Desktop.INI further
        // down is the opposite: that name is recognised in any case.
        QTest::newRow(".db heeds case") << ".TRELM_JOURNAL.DB" << true << none;
        QTest::newRow("no .db") << ".sync_abcdef" << true << none;
        // ".sync.db" begins and ends like a journal name but has nothing in between, and it is not
        // treated as one.
        QTest::newRow("eight characters") << ".sync.db" << true << none;
        // Device names are refused, and said so, only where the file system has them.
        const int reserved = reservedNamesRefused() ? invalid : none;
        QTest::newRow("con") << "a/b/con" << true << reserved;
        QTest::newRow("CON.txt") << "a/b/CON.txt" << true << reserved;
        QTest::newRow("nul") << "nul" << true << reserved;
        QTest::newRow("com1.log") << "com1.log" << true << reserved;
        QTest::newRow("aux.c") << "aux.c" << true << reserved;
        QTest::newRow("Lpt9.md") << "x/Lpt9.md" << true << reserved;
        // The colon is refused whatever the file system's rule on device names, so this row
        // expects "invalid" in both processes.
        QTest::newRow("drive") << "C:" << true << invalid;
        QTest::newRow("recycle bin") << "$recycle.bin" << true << reserved;
        QTest::newRow("clock") << "x/clock$" << true << reserved;
        // From here to "lpt", near misses of the device names: a longer word, a two-digit number,
        // the digit zero and no digit at all. None of them may be refused, even where device names
        // are.
        QTest::newRow("console") << "console" << true << none;
        QTest::newRow("com10") << "com10" << true << none;
        QTest::newRow("com0") << "com0" << true << none;
        QTest::newRow("lpt") << "lpt" << true << none;
        QTest::newRow("trailing period") << "foo." << true << invalid;
        QTest::newRow("lone period is no name rule") << "a/." << true << none;
        // 254 characters plus the period make 255, which breaks both the length rule and the
        // trailing-period rule, so the row fixes which result wins. The next row shows that 254
        // alone still passes.
        QTest::newRow("too long beats period") << QString(254, 'x') + '.' << true << int(TRELM_EXCLUDE_NAME_TOO_LONG);
        QTest::newRow("254 is fine") << QString(254, 'x') << true << none;
        // The colon is in the folder part and not in the last name, so the character check has to
        // look at the whole path.
        QTest::newRow("colon in folder") << "dir:name/file" << true << invalid;
        QTest::newRow("tab") << "a\tb" << true << invalid;
        QTest::newRow("pipe") << "a|b" << true << invalid;
        QTest::newRow("desktop.ini") << "x/Desktop.INI" << true << silent;
        QTest::newRow("conflict copy") << "a (conflicted copy 2024-01-02 030405).txt" << true << int(TRELM_EXCLUDE_CONFLICT_COPY);
        QTest::newRow("case clash copy") << "a (case clash from 2024-01-02 030405).txt" << true << int(TRELM_EXCLUDE_CASE_CLASH_COPY);
        // The same name as in the "conflict copy" row. With the flag off it is an ordinary file,
        // so the flag alone makes the difference.
        QTest::newRow("conflict copy allowed") << "a (conflicted copy 2024-01-02 030405).txt" << false << none;
    }
    // The parent waits for nothing more than the child run and then goes on to check the row
    // itself. In the child the variable is set, so reservedNamesRefused() is true and no further
    // child is started.
    void builtInRules()
    {
        // The device-name rule is read once per process: the Windows side runs in a child.
        if (!reservedNamesRefused())
            TWC::ChildProcess::runCurrentTestInChild({ { "TARNWICK_TEST_WINDOWS_NAMES", "1" } });
        QFETCH(QString, path);
        QFETCH(bool, excludeConflicts);
        QFETCH(int, expected);
        QCOMPARE(int(trelm_excluded_common(path, excludeConflicts)), expected);

        // The walk applies them first, with or without lists.
        ExcludedFiles excluded("/nonexistent/");
        // The object has to be given the same conflict setting as the direct call above, or the
        // rows for conflict copies would expect two different things.
        excluded.setExcludeConflictFiles(excludeConflicts);
        // Matches none of the paths in the table, so whatever result comes back is owed to the
        // built-in rules and not to a pattern.
        excluded.addManualExclude("unrelated");
        QCOMPARE(int(excluded.traversalPatternMatch(path, ItemTypeFile)), expected);
    }

    // The client version is the default of loadedPatterns, 3.17.5. A directive decides about the
    // one line that follows it: in the first row 3.17.5 is not above 9.0.0, so "x.tmp" is dropped
    // while "x.bak" after it stays.
    void versionDirectives_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("newer only") << QByteArray("#!version > 9.0.0\nx.tmp\nx.bak\n") << QStringList { "x.bak" };
        QTest::newRow("this version") << QByteArray("#!version >= 3.17.5\nx.tmp\nx.bak\n") << QStringList { "x.bak", "x.tmp" };
        QTest::newRow("equal") << QByteArray("#!version == 3.17.5\nx.tmp\n") << QStringList { "x.tmp" };
        QTest::newRow("not equal") << QByteArray("#!version == 3.17.4\nx.tmp\n") << QStringList {};
        QTest::newRow("older only") << QByteArray("#!version < 3.0.0\nx.tmp\n") << QStringList {};
        QTest::newRow("up to this") << QByteArray("#!version <= 3.17.5\nx.tmp\n") << QStringList { "x.tmp" };
        // 3.17.5 is below 3.18.0 because 17 is less than 18; the patch number 5 against 0 is not
        // reached.
        QTest::newRow("minor counts before patch") << QByteArray("#!version < 3.18.0\nx.tmp\n") << QStringList { "x.tmp" };
        // This row and the next two hold directives that are not understood. They have no effect,
        // so the following line is kept, and the directive itself doesn't turn into a pattern.
        QTest::newRow("no space after operator") << QByteArray("#!version >9.0.0\nx.tmp\n") << QStringList { "x.tmp" };
        QTest::newRow("two-part version") << QByteArray("#!version > 3.0\nx.tmp\n") << QStringList { "x.tmp" };
        QTest::newRow("unknown operator") << QByteArray("#!version != 3.17.5\nx.tmp\n") << QStringList { "x.tmp" };
        // The comment uses up the directive. The condition is false, so "# c" is the line dropped
        // and "x.tmp" is loaded.
        QTest::newRow("dropped line even if a comment") << QByteArray("#!version > 9.0.0\n# c\nx.tmp\n") << QStringList { "x.tmp" };
    }
    void versionDirectives()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, patterns);
        QCOMPARE(loadedPatterns(list), patterns);
    }

    // The C++ literals double each backslash: "\\#foo" is the list line \#foo. The right-hand side
    // is the pattern as it is held after loading, not yet the expression made from it.
    void escapesAndLineSyntax_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("escaped hash") << QByteArray("\\#foo") << QStringList { "#foo" };
        QTest::newRow("tab") << QByteArray("foo\\tbar") << QStringList { "foo\tbar" };
        // The backslash has to survive loading, since a bare "*" would be a wildcard by the time
        // the pattern is converted. globEscapes checks that later step.
        QTest::newRow("star stays escaped") << QByteArray("a\\*b") << QStringList { "a\\*b" };
        QTest::newRow("other letter stays") << QByteArray("a\\xb") << QStringList { "a\\xb" };
        QTest::newRow("quotes and question mark") << QByteArray("\\\"\\'\\?") << QStringList { "\"'?" };
        // The line holds backslash-letter pairs that become control characters. The result keeps
        // its whitespace characters at the end, so trimming must come before unescaping; the other
        // way round they would be cut off.
        QTest::newRow("control escapes") << QByteArray("\\a\\b\\f\\n\\r\\v") << QStringList { "\a\b\f\n\r\v" };
        QTest::newRow("trailing backslash") << QByteArray("end\\") << QStringList { "end\\" };
        QTest::newRow("comment") << QByteArray("#foo") << QStringList {};
        // After trimming, a single "*" is left, a pattern that would cover every name, and the
        // line is ignored. Two stars, in the next row, are kept.
        QTest::newRow("single star") << QByteArray("  *  ") << QStringList {};
        QTest::newRow("two stars") << QByteArray("**") << QStringList { "**" };
        QTest::newRow("trimmed") << QByteArray("  a.tmp \t") << QStringList { "a.tmp" };
    }
    void escapesAndLineSyntax()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, patterns);
        QCOMPARE(loadedPatterns(line + "\n"), patterns);
    }

    // One manual pattern is tested against one path. The pattern's last character also chooses the
    // item type: patternSemantics asks about a folder if it is a slash and about a file otherwise.
    void patternSemantics_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excluded");
        QTest::newRow("[!a]x matches bx") << "[!a]x" << "bx" << true;
        QTest::newRow("[!a]x not ax") << "[!a]x" << "ax" << false;
        // Without a closing "]" the bracket opens no set and stands for itself, so "[ab" matches
        // only that text and not "a".
        QTest::newRow("[ab literal") << "[ab" << "[ab" << true;
        QTest::newRow("[ab not a") << "[ab" << "a" << false;
        QTest::newRow("escaped star is no wildcard") << "a\\*b" << "axb" << false;
        // Paths are given relative to the sync folder and so don't begin with a slash, which
        // leaves "/top" nothing to match.
        QTest::newRow("leading slash never matches") << "/top" << "top" << false;
        QTest::newRow("question mark") << "a?c" << "abc" << true;
        QTest::newRow("dir-only path pattern") << "docs/private/" << "docs/private" << true;
        QTest::newRow("regex characters are literal") << "a+(b).c" << "a+(b).c" << true;
        QTest::newRow("regex characters are literal 2") << "a+(b).c" << "aa(b)xc" << false;
        QTest::newRow("non-ASCII") << "ü*ß" << "über-groß" << true;
    }
    void patternSemantics()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(bool, excluded);
        // The folder needn't exist: the pattern is added by hand and traversalPatternMatch is told
        // the type.
        ExcludedFiles files("/sync/");
        files.addManualExclude(pattern);
        const bool isDir = pattern.endsWith('/');
        QCOMPARE(files.traversalPatternMatch(path, isDir ? ItemTypeDirectory : ItemTypeFile) != TRELM_EXCLUDE_NONE, excluded);
    }

    // Names with '*' or '\' never reach the patterns (built-in rule), so the
    // escapes are checked on the converted expression itself.
    void globEscapes_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("matches");
        QTest::newRow("escaped star") << "a\\*b" << "a*b" << true;
        QTest::newRow("escaped star is no wildcard") << "a\\*b" << "axb" << false;
        QTest::newRow("escaped question mark") << "a\\?" << "a?" << true;
        // Only the opening bracket is escaped. With no set open, the closing one is an ordinary
        // character too.
        QTest::newRow("escaped bracket") << "\\[x]" << "[x]" << true;
        QTest::newRow("escaped backslash") << "a\\\\b" << "a\\b" << true;
        QTest::newRow("other letter keeps both") << "a\\xb" << "a\\xb" << true;
        QTest::newRow("trailing backslash") << "a\\" << "a\\" << true;
        // The escaped "]" is a member of the set and doesn't end it, so the set holds "]" and "a".
        QTest::newRow("escaped closing bracket in set") << "[\\]a]" << "]" << true;
        QTest::newRow("star without slash") << "a*" << "a/b" << false;
    }
    void globEscapes()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(bool, matches);
        // The group makes both anchors apply to the whole converted text, even if it should
        // contain alternatives. The false argument keeps "*" from covering a slash, which the last
        // row relies on.
        const QRegularExpression re("^(?:" + ExcludedFiles::convertToRegexpSyntax(pattern, false) + ")$");
        // Checked before matching, since an invalid expression never matches and the rows that
        // expect false would then pass for the wrong reason.
        QVERIFY2(re.isValid(), qPrintable(re.pattern()));
        QCOMPARE(re.match(subject).hasMatch(), matches);
    }

    // The trigger must match the name of every path the pattern matches; brackets
    // are one unit, and one that may match "/" counts like a wildcard crossing it.
    void triggers_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("triggerWithoutSlash");
        QTest::newRow("suffix") << "docs/*.pdf" << "*.pdf" << "*.pdf";
        QTest::newRow("trailing wildcards kept") << "a/x*y*" << "*y*" << "x*y*";
        QTest::newRow("no wildcard") << "a/b*c/name" << "name" << "name";
        QTest::newRow("only wildcards") << "a/**" << "**" << "**";
        // With slashes allowed, "q/xy/zz" matches: "*" is empty, "?" is the slash and the last "*"
        // is "zz". The name "zz" has neither x nor y, so the trigger can demand nothing of what
        // comes before the "?". Without slashes the whole last part is kept.
        QTest::newRow("question mark may be the slash") << "q/x*y?*" << "**" << "x*y?*";
        // Inside brackets "*" is a plain character, so it is no place to cut the pattern.
        QTest::newRow("wildcards inside brackets") << "x/[a*]" << "[a*]" << "[a*]";
        // The set can stand for the slash itself: "a/b" matches and its name is "b", hence "*b".
        // With the flag off the slash in the set still doesn't count as a separator, so the
        // pattern stays in one piece.
        QTest::newRow("slash inside brackets") << "a[/]b" << "*b" << "a[/]b";
        // "Anything but a" includes the slash, so with the flag on "x" may belong to a folder name
        // and can't be asked for.
        QTest::newRow("negated brackets") << "d/x[!a]" << "*" << "x[!a]";
        QTest::newRow("escaped star") << "d/a\\*b" << "a\\*b" << "a\\*b";
    }
    void triggers()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, trigger);
        QFETCH(QString, triggerWithoutSlash);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, true), trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, false), triggerWithoutSlash);
    }

    // With the flag on, "?" may stand for "/" in path patterns; a name pattern
    // still only ever matches one name, in the walk and in isExcluded alike.
    void wildcardsAndSlash()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "a/c"));
        QVERIFY(writeFile(root + "ab/xc"));
        QVERIFY(writeFile(root + "p/q/r.txt"));
        for (bool matchSlash : { true, false }) {
            ExcludedFiles walker(root), checker(root);
            for (auto *e : { &walker, &checker }) {
                e->setWildcardsMatchSlash(matchSlash);
                // The "?" could stand for the slash in "a/c", and the "*" in the next line for
                // "b/x" in "ab/xc". Both patterns have no slash of their own and are matched
                // against single names, so neither path may be excluded in either mode.
                e->addManualExclude("a?c");
                e->addManualExclude("a*c");
                e->addManualExclude("p*.txt/");
                e->addManualExclude("p/*.txt");
            }
            QCOMPARE(walker.traversalPatternMatch("p/q/r.txt", ItemTypeFile) != TRELM_EXCLUDE_NONE, matchSlash);
            QVERIFY(!checker.isExcluded(root + "a/c", root, false));
            QVERIFY(!checker.isExcluded(root + "ab/xc", root, false));
            compareWalkWithIsExcluded(walker, checker, root);
        }
    }

    void perFolderListPickedUpMidWalk()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "sync-exclude.lst", "*.tmp\n"));
        QVERIFY(writeFile(root + "sub/.sync-exclude.lst", "*.bak\nnested/\nlocal/*.log\n"));
        ExcludedFiles excluded(root);
        excluded.addExcludeFilePath(root + "sync-exclude.lst");
        QVERIFY(excluded.reloadExcludeFiles());

        QCOMPARE(excluded.traversalPatternMatch("x.bak", ItemTypeFile), TRELM_EXCLUDE_NONE);
        // Asking about the folder comes before asking about its content, as in a real walk, and on
        // this way the list inside "sub" is picked up.
        QCOMPARE(excluded.traversalPatternMatch("sub", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("sub/x.bak", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("sub/deeper/x.bak", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("sub/nested", ItemTypeDirectory), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("sub/local/a.log", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("local/a.log", ItemTypeFile), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("other/x.bak", ItemTypeFile), TRELM_EXCLUDE_NONE);
        // The same question as the first one, repeated now that the list of "sub" is loaded: it
        // must not have spread to the root.
        QCOMPARE(excluded.traversalPatternMatch("x.bak", ItemTypeFile), TRELM_EXCLUDE_NONE);
        // The folder's own list adds to the root list, it does not switch it off.
        QCOMPARE(excluded.traversalPatternMatch("sub/x.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        // isExcluded on the same object also uses the list that the walk picked up, and the root
        // list along with it.
        QVERIFY(excluded.isExcluded(root + "sub/x.tmp", root, false));
        QVERIFY(excluded.isExcluded(root + "sub/x.bak", root, false));
        QVERIFY(!excluded.isExcluded(root + "x.bak", root, false));
        // The list's own folder is not subject to it.
        QCOMPARE(excluded.traversalPatternMatch("sub", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
    }

    void noListNoPerFolderLookup()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "sub/.sync-exclude.lst", "*.bak\n"));
        ExcludedFiles excluded(root);
        // No list has been registered and no pattern added, so the file in "sub" is left unread,
        // although the folder is asked about.
        QCOMPARE(excluded.traversalPatternMatch("sub", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("sub/x.bak", ItemTypeFile), TRELM_EXCLUDE_NONE);

        // Once any list is loaded, even an empty one, folder lists are picked up.
        QVERIFY(writeFile(root + "sync-exclude.lst", {}));
        excluded.addExcludeFilePath(root + "sync-exclude.lst");
        QVERIFY(excluded.reloadExcludeFiles());
        // The same two questions as before the reload. The second answer changes from none to
        // listed, so nothing remembered from the first round may hide the folder's list.
        QCOMPARE(excluded.traversalPatternMatch("sub", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("sub/x.bak", ItemTypeFile), TRELM_EXCLUDE_LISTED);
    }

    // A bad line in a list from the server must not disable the rest of it.
    void invalidPatternIsDroppedAlone()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        // An empty set would run on to the next "]" in the engine, so it is invalid too.
        QVERIFY(writeFile(root + "sync-exclude.lst", "*.tmp\n[z-a]\n]*.bak\ndocs/[b-a]/x\ndocs/*.pdf\n[]\na[]*\nb[!]x]\n"));
        ExcludedFiles excluded(root);
        excluded.addExcludeFilePath(root + "sync-exclude.lst");
        // The expected warnings have to be announced before the reload that prints them. Each one
        // must really appear, since the test fails if an announced message doesn't come. The first
        // two patterns have a range that runs backwards, the other three an empty set.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid exclude pattern \"\\[z-a\\]\""));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid exclude pattern \"docs/\\[b-a\\]/x\""));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid exclude pattern \"\\[\\]\""));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid exclude pattern \"a\\[\\]\\*\""));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid exclude pattern \"b\\[!\\]x\\]\""));
        QVERIFY(excluded.reloadExcludeFiles());
        // These three come from valid lines standing before and between the invalid ones, and the
        // "]" line must keep its exclude-and-remove result.
        QCOMPARE(excluded.traversalPatternMatch("a.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("a.bak", ItemTypeFile), TRELM_EXCLUDE_AND_REMOVE);
        QCOMPARE(excluded.traversalPatternMatch("docs/a.pdf", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        // Names that a half-understood invalid line might catch. If the empty set in "b[!]x]" ran
        // on to the next "]", it would mean "neither ] nor x", and "by" would be excluded.
        QCOMPARE(excluded.traversalPatternMatch("b", ItemTypeFile), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("a", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("by", ItemTypeFile), TRELM_EXCLUDE_NONE);
        QVERIFY(writeFile(root + "a.tmp"));
        QVERIFY(excluded.isExcluded(root + "a.tmp", root, false));
    }

    // A pattern that makes the regular-expression engine give up (its match limit)
    // must not switch off the rest of its list: "gave up" is not "no match".
    void costlyPatternLeavesTheRestWorking_data()
    {
        // One costly pattern without a slash and one with a slash, so that both name patterns and
        // path patterns are put to the test.
        QTest::addColumn<QByteArray>("costly");
        QTest::newRow("name pattern") << QByteArray("*a*a*a*a*a*a*a*a*a*b");
        QTest::newRow("path pattern") << QByteArray("d/*a*a*a*a*a*a*a*a*a*b");
    }
    void costlyPatternLeavesTheRestWorking()
    {
        QFETCH(QByteArray, costly);
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        // A long run of the letter the pattern repeats, in names without the "b" it ends on. The
        // stars can share out the run in a great many ways, and all of them fail.
        const QString many(40, 'a');
        QVERIFY(writeFile(root + "sync-exclude.lst", costly + "\n*.tmp\nbuild/\nd/*.pdf\n"));
        for (const QString &f : QStringList{ many + ".tmp", many + ".txt", "build/" + many, "x.pdf", "aaaaaaaaab" })
            QVERIFY(writeFile(root + "d/" + f));
        ExcludedFiles walker(root), checker(root);
        for (auto *e : { &walker, &checker }) {
            e->addExcludeFilePath(root + "sync-exclude.lst");
            QVERIFY(e->reloadExcludeFiles());
        }
        // escape() is needed because the stars in the pattern would otherwise be read as
        // regular-expression operators. The message is announced before the first question, which
        // is the one that runs into the limit.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(costly) + ".*too costly"));
        // The name fits "*.tmp" as well as being expensive for the costly pattern. It must come
        // out as listed, while the ".txt" name below, which fits nothing, must not be excluded
        // just because the engine gave up.
        QCOMPARE(walker.traversalPatternMatch("d/" + many + ".tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(walker.traversalPatternMatch("d/" + many + ".txt", ItemTypeFile), TRELM_EXCLUDE_NONE);
        QCOMPARE(walker.traversalPatternMatch("d/x.pdf", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QVERIFY(checker.isExcluded(root + "d/" + many + ".tmp", root, false));
        // Here the match lies in a parent: "build/" covers the folder, and the file in it follows,
        // though its own name is costly.
        QVERIFY(checker.isExcluded(root + "d/build/" + many, root, false));
        QVERIFY(!checker.isExcluded(root + "d/" + many + ".txt", root, false));
        // Where it can be matched, the costly pattern still counts.
        QVERIFY(checker.isExcluded(root + "d/aaaaaaaaab", root, false));
        compareWalkWithIsExcluded(walker, checker, root);
    }

    // A folder whose name holds glob or regex characters keeps them literal.
    void folderNameIsLiteral()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "a*[x/.sync-exclude.lst", "sub/*.log\nname\n"));
        ExcludedFiles excluded(root);
        // One manual pattern is enough to make the walk look for folder lists. Without any list or
        // pattern it doesn't, as noListNoPerFolderLookup shows.
        excluded.addManualExclude("unrelated");
        QCOMPARE(excluded.traversalPatternMatch("a*[x", ItemTypeDirectory), TRELM_EXCLUDE_INVALID_NAME);
        // Asked a second time on purpose: the answer must be the same on repetition.
        QCOMPARE(excluded.traversalPatternMatch("a*[x", ItemTypeDirectory), TRELM_EXCLUDE_INVALID_NAME);
        // Without '*' the name is valid on Windows; use a bracket and a plus.
        QVERIFY(writeFile(root + "a+[x/.sync-exclude.lst", "sub/*.log\nname\n"));
        QCOMPARE(excluded.traversalPatternMatch("a+[x", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
        // Taken as regular-expression text, the "+" in the folder name would repeat the "a" and
        // the "[" would open a set, and the patterns of this list would no longer fit their own
        // folder.
        QCOMPARE(excluded.traversalPatternMatch("a+[x/sub/b.log", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("a+[x/name", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QVERIFY(writeFile(root + "a+[x/name"));
        QVERIFY(writeFile(root + "name"));
        QVERIFY(excluded.isExcluded(root + "a+[x/name", root, false));
        // "name" belongs to the list in "a+[x", so a file called that at the root stays in, and so
        // does the folder itself in the next line.
        QVERIFY(!excluded.isExcluded(root + "name", root, false));
        QVERIFY(!excluded.isExcluded(root + "a+[x", root, false));
    }

    void registration()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/sync/";
        const QString config = dir.path() + "/config/";
        QVERIFY(writeFile(config + "sync-exclude.lst", "user.tmp\n"));
        QVERIFY(writeFile(config + "exclude.lst", "legacy.tmp\n"));
        QVERIFY(writeFile(config + "other.lst", "other.tmp\n"));
        QVERIFY(writeFile(root + "sub/.sync-exclude.lst", "sub.tmp\n"));
        ExcludedFiles excluded(root);
        // One name is repeated at the end, and the folder list is added twice below. The checks
        // after the reload expect each list once, in the order of first registration.
        for (const char *name : { "sync-exclude.lst", "exclude.lst", "other.lst", "sync-exclude.lst" })
            excluded.addExcludeFilePath(config + name);
        excluded.addExcludeFilePath(root + "sub/.sync-exclude.lst");
        excluded.addExcludeFilePath(root + "sub/.sync-exclude.lst");
        QVERIFY(excluded.reloadExcludeFiles());
        // Lists called "sync-exclude.lst" or "exclude.lst" are filed under the sync folder
        // although they lie outside it. Any other list belongs to the folder it is in, as the next
        // two lines show.
        QCOMPARE(excluded._excludeFiles.value(root), (QStringList { config + "sync-exclude.lst", config + "exclude.lst" }));
        QCOMPARE(excluded._excludeFiles.value(root + "sub/"), QStringList { root + "sub/.sync-exclude.lst" });
        QCOMPARE(excluded._excludeFiles.value(config), QStringList { config + "other.lst" });

        QCOMPARE(excluded.traversalPatternMatch("user.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("legacy.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        // "other.lst" is loaded but tied to the config folder, which is outside the sync folder,
        // so its pattern has no effect on the tree.
        QCOMPARE(excluded.traversalPatternMatch("other.tmp", ItemTypeFile), TRELM_EXCLUDE_NONE);
        QCOMPARE(excluded.traversalPatternMatch("sub/sub.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("sub.tmp", ItemTypeFile), TRELM_EXCLUDE_NONE);

        // A list that went away is forgotten at the next reload.
        QVERIFY(QFile::remove(config + "exclude.lst"));
        // A missing list is no error: the reload still succeeds and its entry is gone afterwards.
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(excluded._excludeFiles.value(root), QStringList { config + "sync-exclude.lst" });
        QCOMPARE(excluded.traversalPatternMatch("legacy.tmp", ItemTypeFile), TRELM_EXCLUDE_NONE);

        // The superuser can read a file whatever its permissions, so the failure can't be produced
        // when running as root.
        if (::geteuid() != 0) {
            QFile::setPermissions(config + "sync-exclude.lst", QFileDevice::Permissions());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^System exclude list file could not be opened:"));
            // A list that exists but can't be read makes the reload return false, unlike one that
            // is missing. The other lists are loaded all the same: the pattern for "sub" still
            // works.
            QVERIFY(!excluded.reloadExcludeFiles());
            QCOMPARE(excluded.traversalPatternMatch("sub/sub.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        }
    }

    void manualPatterns()
    {
        ExcludedFiles excluded("/sync/");
        // Trimmed to a lone "*" and ignored, as for a line in a list file.
        excluded.addManualExclude(" * ");
        QVERIFY(excluded.activeExcludePatterns().isEmpty());
        excluded.addManualExclude("m.tmp");
        // The second argument is the folder the pattern belongs to. It makes "a/deep.tmp" match
        // and leaves "deep.tmp" at the root alone.
        excluded.addManualExclude("deep.tmp", "/sync/a/");
        QCOMPARE(excluded.traversalPatternMatch("m.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("a/deep.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        QCOMPARE(excluded.traversalPatternMatch("deep.tmp", ItemTypeFile), TRELM_EXCLUDE_NONE);
        // A reload reads the list files anew but must keep patterns added by hand; only
        // clearManualExcludes removes them.
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(excluded.traversalPatternMatch("m.tmp", ItemTypeFile), TRELM_EXCLUDE_LISTED);
        excluded.clearManualExcludes();
        QCOMPARE(excluded.traversalPatternMatch("m.tmp", ItemTypeFile), TRELM_EXCLUDE_NONE);
    }

    // The same answers with the folder states of a burst remembered.
    void isExcludedHiddenAndOutside_data()
    {
        QTest::addColumn<bool>("burst");
        QTest::newRow("one by one") << false;
        QTest::newRow("in a burst") << true;
    }

    void isExcludedHiddenAndOutside()
    {
        QFETCH(bool, burst);
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + ".git/config"));
        // An empty list, there for its name: it begins with a dot, yet the file must not count as
        // hidden when it is asked about below.
        QVERIFY(writeFile(root + "sub/.sync-exclude.lst", {}));
        QVERIFY(writeFile(root + "sub/plain"));
        QVERIFY(writeFile(root + "sub/secret"));
        QVERIFY(writeFile(root + "marked/inner"));
        QVERIFY(writeFile(root + "files/build"));
        QVERIFY(writeFile(root + "build/out"));
        QVERIFY(writeFile(root + ".sync_0123456789ab.db"));
        QVERIFY(TWC::Platform::FileAttributes::set(root + "marked", TWC::Platform::FileAttributes::Hidden));
        QVERIFY(TWC::Platform::FileAttributes::set(root + "sub/secret", TWC::Platform::FileAttributes::Hidden));
        ExcludedFiles excluded(root);
        excluded.addManualExclude("build/");
        // Held in an optional so that the scope exists only in the burst row and then lasts to the
        // end of the function. It is opened after the tree is complete, and nothing in the tree
        // changes while it is alive.
        std::optional<ExcludedFiles::FolderStateScope> scope;
        if (burst)
            scope.emplace();
        // "config" itself isn't hidden; the leading dot of its parent decides. The next line shows
        // that this counts only when hidden items are to be left out.
        QVERIFY(excluded.isExcluded(root + ".git/config", root, true));
        QVERIFY(!excluded.isExcluded(root + ".git/config", root, false));
        QVERIFY(!excluded.isExcluded(root + "sub/.sync-exclude.lst", root, true));
        QVERIFY(!excluded.isExcluded(root + "sub/plain", root, true));
        QVERIFY(excluded.isExcluded(root + "sub/secret", root, true));
        QVERIFY(!excluded.isExcluded(root + "sub/secret", root, false));
        // The attribute is set on the folder "marked" and applies to what is inside. The line
        // after it asks about the folder with a slash at the end, which must give the same answer.
        QVERIFY(excluded.isExcluded(root + "marked/inner", root, true));
        QVERIFY(excluded.isExcluded(root + "marked/", root, true));
        // The path starts with the same characters as the sync folder but lies beside it, so
        // comparing without the closing slash would take it for inside. What is outside counts as
        // excluded.
        QVERIFY(excluded.isExcluded(dir.path() + "-elsewhere/x", root, false));
        QVERIFY(excluded.isExcluded(root + ".sync_0123456789ab.db", root, false));
        // A folder-only pattern: the folder is left out, a file of that name is not.
        QVERIFY(excluded.isExcluded(root + "build", root, false));
        QVERIFY(excluded.isExcluded(root + "build/out", root, false));
        QVERIFY(!excluded.isExcluded(root + "files/build", root, false));
    }

    // The built-in rules on a folder hold for everything inside it too.
    void builtInRulesOnFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        // "x" and "y" are valid names. Only the "|" in one folder name and the trailing period of
        // the other can exclude them.
        QVERIFY(writeFile(root + "co|n/x"));
        QVERIFY(writeFile(root + "trail./y"));
        ExcludedFiles excluded(root);
        QVERIFY(excluded.isExcluded(root + "co|n/x", root, false));
        QVERIFY(excluded.isExcluded(root + "trail./y", root, false));
    }

    void walkAgreesWithIsExcluded()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        // Brackets holding "*", "?" or "/", or that may match "/", are part of both checks alike.
        QVERIFY(writeFile(root + "sync-exclude.lst", "*.tmp\nbuild/\n]*.bak\ndocs/*.pdf\ndocs/private/\ncache\n]t?mp/\nsrc/gen*/\n"
                                                     "x/[a*]\na[/]b\nz[!a]y\nq/x*y?*\nr/[?]*/\na[]*\n"));
        // This list excludes "sub" by name, but it doesn't apply to the folder it lies in: only
        // "sub/sub" is meant.
        QVERIFY(writeFile(root + "sub/.sync-exclude.lst", "*.o\nsub\nobj/\n"));
        // Most entries come with a near miss: "docs/privateer/k" beside "docs/private/k",
        // "build.txt" beside "build/x", "tamp" as a file beside the folder "temp", and "obj/w"
        // outside the folder whose list names "obj/".
        for (const char *f : { "a.tmp", "a.txt", "build/x", "build.txt", "x.bak", "docs/a.pdf", "docs/sub/b.pdf", "docs/private/k",
                 "docs/privateer/k", "x/docs/a.pdf", "cache/c", "deep/cache", "temp/t", "tamp", "src/gen1/a", "src/ok/gen2/b",
                 "sub/a.o", "sub/a.tmp", "sub/sub/x", "sub/obj/y", "sub/q/obj/z", "obj/w", "a.o", "con/x", "ok/trail./y",
                 "x/a", "x/b", "a/b", "axb", "z/y", "zby", "q/xy/zz", "q/xyz", "r/a/f" })
            QVERIFY(writeFile(root + f));
        for (bool matchSlash : { true, false }) {
            ExcludedFiles walker(root), checker(root);
            for (auto *e : { &walker, &checker }) {
                e->setWildcardsMatchSlash(matchSlash);
                e->addExcludeFilePath(root + "sync-exclude.lst");
                QVERIFY(e->reloadExcludeFiles());
            }
            // The checker knows the folder lists the walk picks up on its way.
            checker.addExcludeFilePath(root + "sub/.sync-exclude.lst");
            // The second reload loads the list just added. The walker isn't given it, because it
            // has to find that list on its own during the comparison.
            QVERIFY(checker.reloadExcludeFiles());
            compareWalkWithIsExcluded(walker, checker, root);
            // These fixed answers guard against both sides agreeing on a wrong result. "[!a]"
            // could stand for a slash, but "z[!a]y" is a name pattern, so "z/y" stays in with
            // either setting, while "zby" is excluded.
            QVERIFY(checker.isExcluded(root + "x/a", root, false));
            QVERIFY(!checker.isExcluded(root + "z/y", root, false));
            QVERIFY(checker.isExcluded(root + "zby", root, false));
        }
    }

    void shippedSystemList()
    {
        // The list is looked up beside the test executable and has to be placed there for this
        // test to pass.
        const QString shipped = QCoreApplication::applicationDirPath() + "/sync-exclude.lst";
        QVERIFY2(QFile::exists(shipped), qPrintable(shipped));
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        ExcludedFiles excluded(root);
        excluded.addExcludeFilePath(shipped);
        // Set before the reload, so that a single unusable line in the list makes the test fail
        // instead of just being dropped.
        QTest::failOnWarning(QRegularExpression("invalid exclude pattern"));
        QVERIFY(excluded.reloadExcludeFiles());
        // Makes sure the list really has content; with no patterns the second loop below would
        // pass without proving anything.
        QVERIFY(excluded.activeExcludePatterns().size() > 10);
        for (const char *f : { "notes.txt~", ".notes.txt.swp", ".~lock.report.odt#", "~$report.docx", ".DS_Store", "Thumbs.db", "x/file.part", "x/.report.pdf.~1a2b" })
            QVERIFY2(excluded.traversalPatternMatch(f, ItemTypeFile) != TRELM_EXCLUDE_NONE, f);
        // Ordinary names close to the excluded ones, such as "report.docx" next to
        // "~$report.docx", to catch a pattern that reaches too far.
        for (const char *f : { "report.docx", "notes.txt", "Makefile", "photo.jpg" })
            QVERIFY2(excluded.traversalPatternMatch(f, ItemTypeFile) == TRELM_EXCLUDE_NONE, f);
    }

    // Names are answered without the expressions where they can be: the answers of both
    // ways must be the same, for the walk and for isExcluded, on any pattern and name.
    void plainChecksAgreeWithExpressions_data()
    {
        // There are no expected results in this table: every row's patterns are tried on all the
        // paths in the test, and the two ways of matching only have to agree.
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("base"); // relative to the sync folder: where the list is
        QTest::newRow("shipped kind") << QStringList{ "*~", ".*.sw?", "*.swp", ".#*", "\\#*#", ".~lock.*#", "]~$*", "~*.tmp",
            ".*.~*", "*.download/", ".Trash-*/", ".directory", "]Thumbs.db", "]System Volume Information/", ".nfs*" } << "";
        QTest::newRow("wildcards") << QStringList{ "a*", "*b", "a*b", "*a*", "?", "??", "a?c", "x*y*z", "*a*b*", "a**", "?*?" } << "";
        QTest::newRow("lone star") << QStringList{ "*" } << "";
        QTest::newRow("brackets") << QStringList{ "[ab]*", "[!a]x", "[ab", "t[0-9]*", "*[.]tmp", "x[\\]]y" } << "";
        QTest::newRow("escapes") << QStringList{ "a\\*b", "a\\?", "\\[x]", "a\\\\b", "a\\xb", "a\\", "\\*x*" } << "";
        QTest::newRow("allow deletion") << QStringList{ "]*.tmp", "a.tmp", "[x].tmp", "]build/", "]x", "*.bak/", "]*.bak" } << "";
        QTest::newRow("leading slash") << QStringList{ "/top", "/a/*.tmp", "top/", "/build/" } << "";
        QTest::newRow("trailing slash") << QStringList{ "build/", "*.d/", "]cache/", "a?c/" } << "";
        QTest::newRow("case") << QStringList{ "Build", "*.TMP", "thumbs.DB", "ü*SS" } << "";
        QTest::newRow("path patterns") << QStringList{ "docs/*.pdf", "a/b*", "*/x", "deep/*/Thumbs.db", "x*/y/", "*.tmp" } << "";
        // The emoji takes two QChar units and the "u" with a combining mark is two characters, so
        // a check that counts units could disagree with the expression on what "?" or "*" covers.
        QTest::newRow("unicode") << QStringList{ "ü*ß", "über", "*.ü", "\U0001F600*", "u\u0308*", "a\uFFFFb", "?.tmp" } << "";
        // The base is a subfolder here, which tests that the patterns reach "sub/a.o" but neither
        // "a.o" at the root nor "subx/a.o".
        QTest::newRow("folder list") << QStringList{ "*.o", "obj/", "]x*", "sub", "a?c", "[ab].o", "q/obj" } << "sub/";
    }
    void plainChecksAgreeWithExpressions()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, base);
        // The longest name the built-in length rule accepts; with the "b" added below it is one
        // character too long.
        const QString longName(254, 'a');
        // Besides ordinary names the list holds ones that are awkward for expressions: a line feed
        // and a line separator inside a name, an empty name between two slashes, and brackets
        // without a partner.
        const QStringList paths = { "a.tmp", "A.TMP", "a.TMP", ".hidden", ".x.swp", ".x.swx", ".~lock.r.odt#", "#x#", "#", "x~", "~$doc",
            "~x.tmp", ".x.~1", "Thumbs.db", "thumbs.db", "b", "ab", "ba", "axb", "abc", "xyz", "xaybz", "x", "top", "a/top", "build",
            "build/x", "x/build", "x/build/y", "cache/c", "sub", "sub/a.o", "sub/b.o", "sub/c.o", "a.o", "sub/obj/y", "sub/q/obj",
            "sub/sub/x", "sub/xy", "subx/a.o", "sub/abc", "docs/a.pdf", "docs/x/a.pdf", "a/bc", "a/c", "q/x", "deep/er/Thumbs.db",
            "x1/y", "x1/y/z", "f.d", "f.d/g", "t7", "tx", "x.tmp", "x]y", "[x]", "[ab", "a.bak", "a.bak/b", "a.download",
            "über-groß", "über", "x.ü", "u\u0308ber", "\U0001F600.tmp", "\U0001F600", "a\uFFFFb", "build\u2028", "a\nb", "über/ßüss",
            "ÜBER-GROSS", "file.Ü", longName, longName + "b", "a/" + longName + "/b", "x.download/y", ".Trash-1000/f", "a//b" };
        for (bool matchSlash : { true, false }) {
            QTemporaryDir dir;
            const QString root = dir.path() + '/';
            ExcludedFiles plain(root), expressions(root);
            // This object answers through the expressions only; the other one may use its plain
            // checks. They are set up alike in everything else.
            expressions.setPlainNameChecks(false);
            for (auto *e : { &plain, &expressions }) {
                e->setWildcardsMatchSlash(matchSlash);
                for (const QString &pattern : patterns)
                    e->addManualExclude(pattern, root + base);
                QVERIFY(e->reloadExcludeFiles());
            }
            for (const QString &path : paths) {
                const QByteArray what = (path + (matchSlash ? " (wildcards match /)" : "")).toUtf8();
                // The type is passed in, so each path is tried both as a file and as a folder.
                // Nothing is created on disk for these paths, and isExcluded, which takes no type,
                // is asked once.
                for (ItemType type : { ItemTypeFile, ItemTypeDirectory })
                    QVERIFY2(plain.traversalPatternMatch(path, type) == expressions.traversalPatternMatch(path, type), what.constData());
                QVERIFY2(plain.isExcluded(root + path, root, false) == expressions.isExcluded(root + path, root, false), what.constData());
            }
        }
    }

    // The case rule is read once per process, so this runs in a child process.
    void caseInsensitiveWhereTheFileSystemIs()
    {
        // The parent starts the child and then checks the ordinary rule, where "build/" doesn't
        // match "Build". The variable is what keeps the child from starting another one, and the
        // return keeps the parent out of the part meant for the child.
        if (qEnvironmentVariable("TARNWICK_TEST_CASE_PRESERVING") != "1") {
            const auto child = TWC::ChildProcess::runSelf({ "caseInsensitiveWhereTheFileSystemIs" }, { { "TARNWICK_TEST_CASE_PRESERVING", "1" } });
            QVERIFY2(child.passed(), child.log().constData());

            ExcludedFiles sensitive("/sync/");
            sensitive.addManualExclude("build/");
            QCOMPARE(sensitive.traversalPatternMatch("Build", ItemTypeDirectory), TRELM_EXCLUDE_NONE);
            return;
        }
        QTemporaryDir dir;
        const QString root = dir.path() + '/';
        QVERIFY(writeFile(root + "Build/deep/x"));
        ExcludedFiles excluded(root);
        excluded.addManualExclude("build/");
        QCOMPARE(excluded.traversalPatternMatch("Build", ItemTypeDirectory), TRELM_EXCLUDE_LISTED);
        QVERIFY(excluded.isExcluded(root + "Build/deep/x", root, false));
        // The folder prefix is compared without case as well.
        QVERIFY(!excluded.isExcluded(root.toUpper() + "other", root, false));
        // The upper-case prefix must be recognised as the sync folder. The line above proves that
        // by expecting "other" not to be excluded, since a path outside would be; this one shows
        // that the patterns still apply below such a prefix.
        QVERIFY(excluded.isExcluded(root.toUpper() + "Build/deep/x", root, false));
    }
};

// Creates a QCoreApplication without a GUI, which shippedSystemList needs for
// applicationDirPath(). The .moc file has to be included after it because the class with Q_OBJECT
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "tst_excludedfiles.moc"
