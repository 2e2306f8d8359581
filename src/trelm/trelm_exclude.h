#pragma once

#include "trelm.h"
#include "trelmlib.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <tuple>
#include <utility>

enum TRELM_EXCLUDE_TYPE {
    TRELM_EXCLUDE_NONE = 0,
    TRELM_EXCLUDE_SILENT,
    TRELM_EXCLUDE_AND_REMOVE,
    TRELM_EXCLUDE_LISTED,
    TRELM_EXCLUDE_INVALID_NAME,
    TRELM_EXCLUDE_TRAILING_SPACE,
    TRELM_EXCLUDE_NAME_TOO_LONG,
    TRELM_EXCLUDE_HIDDEN,
    TRELM_EXCLUDE_STAT_FAILED,
    TRELM_EXCLUDE_CONFLICT_COPY,
    TRELM_EXCLUDE_CASE_CLASH_COPY,
    TRELM_EXCLUDE_CANNOT_ENCODE,
    TRELM_EXCLUDE_SERVER_FORBIDDEN,
    TRELM_EXCLUDE_LEADING_SPACE,
    TRELM_EXCLUDE_LEADING_AND_TRAILING_SPACE,
};

// Replaces the C escapes of one list line in place.
TRELM_EXPORT void trelm_exclude_expand_escapes(QByteArray &input);
TRELM_EXPORT bool trelm_is_windows_reserved_word(QStringView filename);
// The rules that hold before any pattern: the client's own files, names
// Windows cannot hold, conflict copies.
TRELM_EXPORT TRELM_EXCLUDE_TYPE trelm_excluded_common(const QString &path, bool excludeConflictFiles);

// The exclude patterns of one sync folder, per base path.
//
// A base path's patterns only apply below it, and a per-folder list adds to
// the lists above it; `traversalPatternMatch` during a walk and `isExcluded`
// agree on whether a path is excluded.
class TRELM_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    using Version = std::tuple<int, int, int>;
    // An absolute directory path ending with "/".
    using BasePathString = QString;

    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));
    ~ExcludedFiles() override;

    // Read at the next reload.
    void addExcludeFilePath(const QString &path);
    void setExcludeConflictFiles(bool onoff);
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();
    void setWildcardsMatchSlash(bool onoff);
    // Applies to list files read afterwards.
    void setClientVersion(Version version);

    [[nodiscard]] QStringList activeExcludePatterns() const;

    // While one lives on this thread, `isExcluded` reads the hidden state of
    // each folder once: for a burst of requests answered in one go, so that
    // no answer is older than the burst.
    class TRELM_EXPORT FolderStateScope
    {
    public:
        FolderStateScope();
        ~FolderStateScope();
        FolderStateScope(const FolderStateScope &) = delete;
        FolderStateScope &operator=(const FolderStateScope &) = delete;
    };

    // Everything outside `basePath` counts as excluded.
    [[nodiscard]] bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // For the walk: directories are asked before their content; asking about
    // a directory picks up its own ".sync-exclude.lst".
    TRELM_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ItemType filetype);

    // Off: every pattern goes through the joined expressions, as where the
    // file system ignores case. The answers are the same either way.
    void setPlainNameChecks(bool onoff);

public slots:
    // False when an existing list file could not be opened.
    bool reloadExcludeFiles();
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // The six expressions of one base path, each joining all its patterns.
    struct Expressions
    {
        QRegularExpression bnameFile, bnameDir, traversalFile, traversalDir, fullFile, fullDir;
    };
    using Question = QRegularExpression Expressions::*;
    // Name patterns of one kind that need no expression: literal names, and
    // globs of literal text and "?" with at most one "*" before their end.
    struct PlainNames
    {
        QMultiHash<size_t, QString> literals; // by `nameHash`, so that a name is looked up without a copy
        struct Glob
        {
            QString code; // "*" and "?" as the noncharacters U+FFFF and U+FFFE
            qsizetype head, tail; // literal characters before the first wildcard and after the last
            qsizetype minSize; // the characters that are not "*"
        };
        QList<Glob> globs;
        // A bit for the first character of each glob with a literal beginning, and for the last of
        // each other one with a literal end: most names skip the globs on these alone.
        quint64 heads = 0, tails = 0;
        bool unanchored = false; // a glob with neither
        void add(const QString &code);
        // `hash` is the name's `nameHash`, reckoned once for all the sets a name is checked against.
        [[nodiscard]] bool matches(QStringView name, size_t hash) const;
        static size_t nameHash(QStringView name);
    };
    // What one base path's lists compile to.
    struct Compiled
    {
        Expressions all;
        // Where names are compared exactly: the patterns the plain checks
        // cannot answer, and the names they can, kept or removed, by item kind.
        bool plain = false;
        // What a name must begin and end with for one of `rest`'s name patterns
        // or triggers to match it, and what a path must begin with for one of its path
        // patterns: the expressions are asked only where one of these holds.
        QList<std::pair<QString, QString>> restNames, restTriggers;
        QStringList restPathHeads;
        Expressions rest;
        PlainNames keep, keepDir, remove, removeDir;
        QString relativeBase;
    };
    // What one expression says about a subject, weakest first.
    enum class Verdict { None, Trigger, ExcludeRemove, Exclude };

    TRELM_EXCLUDE_TYPE fullPatternMatch(const QString &path, ItemType filetype) const;
    // The built-in rules, for the path and every folder on its way.
    TRELM_EXCLUDE_TYPE commonMatchOnTheWay(const QString &path) const;
    // The patterns of the lists alone.
    TRELM_EXCLUDE_TYPE listedMatch(const QString &path, ItemType filetype) const;
    // Whether `listedMatch` gives anything but TRELM_EXCLUDE_NONE.
    bool isListed(const QString &path, ItemType filetype) const;
    bool plainListed(const Compiled &compiled, QStringView subject, bool isDir) const;
    static bool restMayList(const Compiled &compiled, QStringView subject);
    Verdict nameVerdict(const BasePathString &basePath, const Compiled &compiled, QStringView name, bool isDir) const;
    void prepare();
    void prepare(const BasePathString &basePath);
    // With `plain`, the patterns it can answer are left out of the expressions and
    // put there instead, and nothing is reported (the list was compiled before).
    Expressions compile(const BasePathString &basePath, const QStringList &patterns, QStringList *compiled,
        Compiled *plain = nullptr) const;
    Verdict match(const BasePathString &basePath, const Expressions &expressions, Question question,
        QStringView subject) const;
    static TRELM_EXCLUDE_TYPE excludeType(Verdict verdict);
    // Visits the base paths above `path` that have expressions, nearest first, until `visit` answers true.
    template <typename Visit>
    void forEachBase(QStringView path, Visit visit) const;
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);
    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);

    QString _localPath;
    QMap<BasePathString, QStringList> _excludeFiles;
    QMap<BasePathString, QStringList> _manualExcludes;
    QMap<BasePathString, QStringList> _allExcludes;

    QMap<BasePathString, Compiled> _expressions;
    // The patterns each base path's expressions hold, in order: where a joined
    // expression gives up, they are matched one by one.
    QMap<BasePathString, QStringList> _compiledPatterns;
    mutable QMap<BasePathString, QList<Expressions>> _singlePatternExpressions; // made when first needed
    mutable QSet<QString> _reportedCostlyPatterns;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = true;
    bool _plainNameChecks = true;
    Version _clientVersion;

    friend class TestExcludedFiles;
};
