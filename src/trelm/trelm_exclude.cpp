#include "trelm_exclude.h"

#include "filesystembase.h"
#include "platform/cloudfiles/ownwalk.h"
#include "platform/fileattributes.h"
#include "utility.h"
#include "veldora_version.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

using namespace TWC;

namespace {
const QLatin1String perFolderListName(".sync-exclude.lst");

// Linux file systems take Windows' device names as ordinary names. Read once when
// the library loads; TARNWICK_TEST_WINDOWS_NAMES=1 gives the Windows rule for tests.
const bool reservedNamesRefused = qEnvironmentVariableIntValue("TARNWICK_TEST_WINDOWS_NAMES") != 0;

// The parent of an absolute path: up to and including the last "/" before its final character.
QString leftIncludeLast(const QString &path, QChar character)
{
    const auto index = path.lastIndexOf(character, path.size() - 2);
    return path.left(index + 1);
}

// Glob characters in a folder name must stay literal when the name becomes a pattern prefix.
QString globEscaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result;
}

// One unit of a glob pattern: a wildcard, a bracket expression, an escaped
// character or plain text. Both the conversion and the trigger read patterns
// through it, so they always agree on what belongs to a bracket expression.
struct GlobToken
{
    enum Kind { Plain, Star, Question, Bracket, Escaped };
    Kind kind;
    qsizetype start;
    qsizetype end; // past its last character
};

GlobToken nextGlobToken(const QString &glob, qsizetype i)
{
    const qsizetype len = glob.size();
    switch (glob.at(i).unicode()) {
    case '*':
        return { GlobToken::Star, i, i + 1 };
    case '?':
        return { GlobToken::Question, i, i + 1 };
    case '[': {
        qsizetype j = i + 1;
        for (; j < len; ++j) {
            if (glob.at(j) == QLatin1Char('\\') && j + 1 < len && glob.at(j + 1) == QLatin1Char(']')) {
                ++j;
                continue;
            }
            if (glob.at(j) == QLatin1Char(']'))
                break;
        }
        // Without a closing bracket the "[" is a plain character.
        return j < len ? GlobToken{ GlobToken::Bracket, i, j + 1 } : GlobToken{ GlobToken::Plain, i, i + 1 };
    }
    case '\\':
        if (i + 1 == len)
            return { GlobToken::Plain, i, i + 1 };
        switch (glob.at(i + 1).unicode()) {
        case '*':
        case '?':
        case '[':
        case '\\':
            return { GlobToken::Escaped, i, i + 2 };
        default:
            // Both characters stay literal.
            return { GlobToken::Plain, i, i + 2 };
        }
    default:
        return { GlobToken::Plain, i, i + 1 };
    }
}

QList<GlobToken> globTokens(const QString &glob)
{
    QList<GlobToken> tokens;
    for (qsizetype i = 0; i < glob.size(); i = tokens.last().end)
        tokens.append(nextGlobToken(glob, i));
    return tokens;
}

// An empty set ("[]", "[!]", "[^]") is no unit to the regular-expression engine: it
// takes the "]" for a member and runs the set on to the next "]", so the walk's name
// check and the full-path check would read the pattern differently.
bool hasEmptyBracket(const QString &glob)
{
    const QList<GlobToken> tokens = globTokens(glob);
    return std::any_of(tokens.cbegin(), tokens.cend(), [&](const GlobToken &token) {
        const qsizetype size = token.end - token.start;
        return token.kind == GlobToken::Bracket
            && (size == 2 || (size == 3 && (glob.at(token.start + 1) == QLatin1Char('!') || glob.at(token.start + 1) == QLatin1Char('^'))));
    });
}

// Groups of every expression, numbered in order; the fragments hold no capturing groups.
constexpr int excludeGroup = 1;
constexpr int excludeRemoveGroup = 2;

// Steps the engine may take for one match. Plain lists need a small fraction of
// this even on the longest paths; a pattern that needs more (planted, say, in a
// folder's list) is matched on its own and passed over where it gives up, so no
// check costs more than a few of these rounds.
constexpr int matchLimit = 200000;

// In a plain glob, "*" and "?" are noncharacters, which no literal of such a glob holds.
constexpr char16_t plainStar = 0xFFFF;
constexpr char16_t plainAny = 0xFFFE;

bool isSurrogateOrPlainMark(char16_t c)
{
    return (c >= 0xD800 && c <= 0xDFFF) || c == plainStar || c == plainAny;
}

// A name pattern the plain checks answer as the expression would: literal text,
// "?" and "*" only, and at most one "*" with more after it. One such "*" costs the
// engine a scan of the name, so it never reaches its match limit on these; with two,
// it may, and then the pattern is passed over, which a plain check would not do.
// Literals within the BMP keep "?" at one character in both.
std::optional<QString> plainGlob(const QString &glob)
{
    QString code;
    code.reserve(glob.size());
    for (const GlobToken &token : globTokens(glob)) {
        switch (token.kind) {
        case GlobToken::Star:
            code += QChar(plainStar);
            break;
        case GlobToken::Question:
            code += QChar(plainAny);
            break;
        case GlobToken::Bracket:
            return std::nullopt;
        case GlobToken::Escaped:
        case GlobToken::Plain: {
            const QStringView text = QStringView(glob).mid(token.start, token.end - token.start);
            const QStringView literal = token.kind == GlobToken::Escaped ? text.mid(1) : text;
            if (std::any_of(literal.begin(), literal.end(), [](QChar c) { return isSurrogateOrPlainMark(c.unicode()); }))
                return std::nullopt;
            code += literal;
            break;
        }
        }
    }
    qsizetype end = code.size();
    while (end > 0 && code.at(end - 1) == QChar(plainStar))
        --end;
    if (QStringView(code).left(end).count(QChar(plainStar)) > 1)
        return std::nullopt;
    return code;
}

// The literal text a glob's matches begin with and, after its last wildcard or
// bracket expression, end with. Without either, the whole literal is the beginning.
std::pair<QString, QString> literalEnds(const QString &glob)
{
    const QList<GlobToken> tokens = globTokens(glob);
    auto literal = [&](const GlobToken &token) {
        return token.kind == GlobToken::Plain || token.kind == GlobToken::Escaped;
    };
    auto text = [&](qsizetype from, qsizetype to) {
        QString result;
        for (qsizetype i = from; i < to; ++i) {
            const GlobToken &token = tokens.at(i);
            result += QStringView(glob).mid(token.start, token.end - token.start).mid(token.kind == GlobToken::Escaped ? 1 : 0);
        }
        return result;
    };
    qsizetype head = 0;
    while (head < tokens.size() && literal(tokens.at(head)))
        ++head;
    if (head == tokens.size())
        return { text(0, head), QString() };
    qsizetype tail = tokens.size();
    while (literal(tokens.at(tail - 1)))
        --tail;
    return { text(0, head), text(tail, tokens.size()) };
}

bool mayMatch(const std::pair<QString, QString> &ends, QStringView name)
{
    return name.size() >= ends.first.size() + ends.second.size() && name.startsWith(ends.first) && name.endsWith(ends.second);
}

bool plainGlobMatches(QStringView glob, QStringView name)
{
    qsizetype g = 0, n = 0, starAt = -1, resumeAt = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob.at(g) == QChar(plainStar)) {
            starAt = g++;
            resumeAt = n;
        } else if (g < glob.size() && (glob.at(g) == QChar(plainAny) || glob.at(g) == name.at(n))) {
            ++g;
            ++n;
        } else if (starAt >= 0) {
            g = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob.at(g) == QChar(plainStar))
        ++g;
    return g == glob.size();
}

// A subject the plain checks may answer: the expressions treat line breaks apart
// ("$" matches before a final one, "." matches none) and count a surrogate pair as
// one character; names with those go to the expressions.
bool plainSubject(QStringView subject)
{
    return std::none_of(subject.begin(), subject.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == 0x85 || u == 0x2028 || u == 0x2029 || (u >= 0xD800 && u <= 0xDFFF);
    });
}

bool isRootListName(const QString &fileName)
{
    // The older user list name "exclude.lst" applies to the whole folder as well.
    return fileName.compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || fileName.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0;
}
}

void trelm_exclude_expand_escapes(QByteArray &input)
{
    qsizetype o = 0;
    const qsizetype len = input.size();
    char *line = input.data();
    for (qsizetype i = 0; i < len; ++i) {
        if (line[i] == '\\' && i + 1 < len) {
            char replacement = 0;
            switch (line[i + 1]) {
            case '"': replacement = '"'; break;
            case '#': replacement = '#'; break;
            case '\'': replacement = '\''; break;
            case '?': replacement = '?'; break;
            case 'a': replacement = '\a'; break;
            case 'b': replacement = '\b'; break;
            case 'f': replacement = '\f'; break;
            case 'n': replacement = '\n'; break;
            case 'r': replacement = '\r'; break;
            case 't': replacement = '\t'; break;
            case 'v': replacement = '\v'; break;
            default:
                // Kept with its character, for the pattern compiler.
                line[o++] = line[i++];
                line[o++] = line[i];
                continue;
            }
            line[o++] = replacement;
            ++i;
        } else {
            line[o++] = line[i];
        }
    }
    input.truncate(o);
}

bool trelm_is_windows_reserved_word(QStringView filename)
{
    const auto len = filename.size();
    if (len == 2 && filename.at(1) == QLatin1Char(':')) {
        const char16_t c = filename.at(0).unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return true;
    }
    if (len == 3 || (len > 3 && filename.at(3) == QLatin1Char('.'))) {
        for (const char *word : { "CON", "PRN", "AUX", "NUL" }) {
            if (filename.left(3).compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    if (len == 4 || (len > 4 && filename.at(4) == QLatin1Char('.'))) {
        const char16_t digit = filename.at(3).unicode();
        if (digit >= u'1' && digit <= u'9') {
            const auto stem = filename.left(3);
            if (stem.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 || stem.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return filename.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || filename.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

TRELM_EXCLUDE_TYPE trelm_excluded_common(const QString &path, bool excludeConflictFiles)
{
    const QStringView bname = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    if (bname.size() > 8 && bname.at(0) == QLatin1Char('.')) {
        if (bname.contains(QLatin1String(".db"))
            && (bname.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".trelm_journal.db"), Qt::CaseInsensitive))) {
            return TRELM_EXCLUDE_SILENT;
        }
        // A placeholder still being created, or left so by a killed run.
        if (TWC::Platform::CloudFiles::isCreationTemporary(bname))
            return TRELM_EXCLUDE_SILENT;
        if (bname.startsWith(QLatin1String(".tarnwicksync.log"), Qt::CaseInsensitive)
            || bname.startsWith(QLatin1String(".quillmeresync.log"), Qt::CaseInsensitive)) {
            return TRELM_EXCLUDE_SILENT;
        }
    }

    if (bname.size() > 254)
        return TRELM_EXCLUDE_NAME_TOO_LONG;
    if (bname.size() >= 2 && bname.endsWith(QLatin1Char('.')))
        return TRELM_EXCLUDE_INVALID_NAME;
    // A device name is an ordinary name where the file system allows it; where it
    // does not, the user is told why the file stays out.
    if (reservedNamesRefused && trelm_is_windows_reserved_word(bname))
        return TRELM_EXCLUDE_INVALID_NAME;

    for (QChar c : path) {
        switch (c.unicode()) {
        case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|':
            return TRELM_EXCLUDE_INVALID_NAME;
        default:
            if (c.unicode() < 0x20)
                return TRELM_EXCLUDE_INVALID_NAME;
        }
    }

    if (bname.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return TRELM_EXCLUDE_SILENT;

    // Every marker of a conflict copy holds "_" or "(": most names need no search for them.
    const bool mayBeCopy = std::any_of(bname.begin(), bname.end(), [](QChar c) { return c == QLatin1Char('_') || c == QLatin1Char('('); });
    if (excludeConflictFiles && mayBeCopy) {
        // The helpers judge the last component of the path themselves.
        if (Utility::isCaseClashConflictFile(path))
            return TRELM_EXCLUDE_CASE_CLASH_COPY;
        if (Utility::isConflictFile(path))
            return TRELM_EXCLUDE_CONFLICT_COPY;
    }
    return TRELM_EXCLUDE_NONE;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(Utility::trailingSlashPath(localPath))
    , _clientVersion(VELDORA_VERSION_MAJOR, VELDORA_VERSION_MINOR, VELDORA_VERSION_PATCH)
{
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const BasePathString basePath = isRootListName(fileName) ? _localPath : leftIncludeLast(path, QLatin1Char('/'));
    auto &files = _excludeFiles[basePath];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    if (expr.trimmed() == QLatin1String("*"))
        return;
    _manualExcludes[basePath].append(expr);
    _allExcludes[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const auto &list : _allExcludes)
        patterns.unite(QSet<QString>(list.cbegin(), list.cend()));
    return patterns.values();
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    const auto parts = directive.split(' ');
    if (parts.size() != 3)
        return true;
    const auto numbers = parts[2].split('.');
    if (numbers.size() != 3)
        return true;
    const Version version(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt());
    const QByteArray &op = parts[1];
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (line.startsWith("#!version")) {
            if (!versionDirectiveKeepNextLine(line))
                file.readLine();
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*"))
            continue;
        trelm_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }
    auto &all = _allExcludes[basePath];
    all.append(patterns);
    if (!all.isEmpty())
        prepare(basePath);
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _allExcludes.clear();
    // With no patterns left this only drops every compiled expression.
    prepare();

    bool success = true;
    for (auto it = _excludeFiles.begin(); it != _excludeFiles.end();) {
        const QStringList files = it.value();
        for (const auto &path : files) {
            QFile file(path);
            if (!file.exists()) {
                // Registered again once it exists.
                it.value().removeAll(path);
                continue;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning() << "System exclude list file could not be opened:" << path;
                success = false;
                continue;
            }
            loadExcludeFilePatterns(it.key(), file);
        }
        it = it.value().isEmpty() ? _excludeFiles.erase(it) : std::next(it);
    }

    for (auto it = _manualExcludes.cbegin(); it != _manualExcludes.cend(); ++it) {
        _allExcludes[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    QString regex;
    for (const GlobToken &token : globTokens(exclude)) {
        const QStringView text = QStringView(exclude).mid(token.start, token.end - token.start);
        switch (token.kind) {
        case GlobToken::Star:
            regex += wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
            break;
        case GlobToken::Question:
            regex += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
            break;
        case GlobToken::Bracket: {
            // Where wildcards stay within one name, so does a bracket expression:
            // otherwise "z[!a]y" would match the path z/y but none of its names.
            if (!wildcardsMatchSlash)
                regex += QLatin1String("(?!/)");
            QString bracket = text.toString();
            if (bracket.at(1) == QLatin1Char('!'))
                bracket[1] = QLatin1Char('^');
            regex += bracket;
            break;
        }
        case GlobToken::Escaped:
            regex += QRegularExpression::escape(text.mid(1));
            break;
        case GlobToken::Plain:
            regex += QRegularExpression::escape(text);
            break;
        }
    }
    return regex;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    // The trigger must match the name of every path the pattern matches. That name
    // begins after the last "/" of the path, which comes from the last unit that can
    // match "/": a literal "/" (the name is what follows it), or a wildcard or bracket
    // expression (the name ends with what follows it, hence a leading "*").
    // Trailing stars may match nothing; a "/" within them leaves an excluded parent.
    const QList<GlobToken> tokens = globTokens(exclude);
    auto textFrom = [&](qsizetype index) {
        return index < tokens.size() ? exclude.mid(tokens.at(index).start) : QString();
    };
    auto mayMatchSlash = [&](const GlobToken &token) {
        const QStringView text = QStringView(exclude).mid(token.start, token.end - token.start);
        switch (token.kind) {
        case GlobToken::Star:
        case GlobToken::Question:
            return wildcardsMatchSlash;
        case GlobToken::Bracket: {
            if (!wildcardsMatchSlash)
                return false;
            // Only a set of plain characters without "/" is sure not to: a negation, a
            // range, a class or an escape might.
            const QStringView set = text.mid(1, text.size() - 2);
            return set.startsWith(QLatin1Char('!')) || set.startsWith(QLatin1Char('^'))
                || std::any_of(set.begin(), set.end(), [](QChar c) {
                       return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('[') || c == QLatin1Char('\\');
                   });
        }
        case GlobToken::Escaped:
        case GlobToken::Plain:
            break;
        }
        return false;
    };
    auto isSlash = [&](const GlobToken &token) {
        return token.kind == GlobToken::Plain && exclude.at(token.end - 1) == QLatin1Char('/');
    };

    qsizetype i = tokens.size() - 1;
    while (i >= 0 && wildcardsMatchSlash && tokens.at(i).kind == GlobToken::Star)
        --i;
    for (; i >= 0; --i) {
        if (isSlash(tokens.at(i)))
            return textFrom(i + 1);
        if (mayMatchSlash(tokens.at(i)))
            return QLatin1Char('*') + textFrom(i + 1);
    }
    // No unit that can stand for "/": the pattern matches nothing with a "/" in it.
    return exclude;
}

void ExcludedFiles::prepare()
{
    _expressions.clear();
    _compiledPatterns.clear();
    _singlePatternExpressions.clear();
    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it)
        prepare(it.key());
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    Compiled &c = _expressions[basePath];
    c = Compiled();
    const QStringList &patterns = _allExcludes.value(basePath);
    c.all = compile(basePath, patterns, &_compiledPatterns[basePath]);
    // Without case, names would have to be folded the way the engine folds them.
    if (!Utility::fsCasePreserving()) {
        c.rest = compile(basePath, patterns, nullptr, &c);
        c.plain = true;
    }
    _singlePatternExpressions.remove(basePath);
}

size_t ExcludedFiles::PlainNames::nameHash(QStringView name)
{
    // FNV-1a: names are short and the table is small, a cheap hash does.
    size_t hash = 14695981039346656037ULL;
    for (QChar c : name)
        hash = (hash ^ c.unicode()) * 1099511628211ULL;
    return hash;
}

bool ExcludedFiles::PlainNames::matches(QStringView name, size_t hash) const
{
    if (!literals.isEmpty()) {
        for (auto it = literals.constFind(hash); it != literals.cend() && it.key() == hash; ++it) {
            if (*it == name)
                return true;
        }
    }
    const auto bit = [](QChar c) { return quint64(1) << (c.unicode() & 63); };
    if (globs.isEmpty() || !(unanchored || name.isEmpty() || (heads & bit(name.front())) || (tails & bit(name.back()))))
        return false;
    return std::any_of(globs.cbegin(), globs.cend(), [&](const Glob &glob) {
        // Most names are told apart by the literal ends alone.
        return name.size() >= glob.minSize
            && (glob.tail == 0 || name.back() == glob.code.back())
            && (glob.head == 0 || name.front() == glob.code.front())
            && QStringView(glob.code).left(glob.head) == name.left(glob.head)
            && QStringView(glob.code).right(glob.tail) == name.right(glob.tail)
            && plainGlobMatches(glob.code, name);
    });
}

void ExcludedFiles::PlainNames::add(const QString &code)
{
    const auto wildcard = [](QChar c) { return c == QChar(plainStar) || c == QChar(plainAny); };
    if (std::none_of(code.cbegin(), code.cend(), wildcard)) {
        literals.insert(nameHash(code), code);
        return;
    }
    const qsizetype head = std::find_if(code.cbegin(), code.cend(), wildcard) - code.cbegin();
    const qsizetype tail = std::find_if(code.crbegin(), code.crend(), wildcard) - code.crbegin();
    globs.append({ code, head, tail, code.size() - code.count(QChar(plainStar)) });
    if (head > 0)
        heads |= quint64(1) << (code.front().unicode() & 63);
    else if (tail > 0)
        tails |= quint64(1) << (code.back().unicode() & 63);
    else
        unanchored = true;
}

void ExcludedFiles::setPlainNameChecks(bool onoff)
{
    _plainNameChecks = onoff;
}

ExcludedFiles::Expressions ExcludedFiles::compile(const BasePathString &basePath, const QStringList &patterns,
    QStringList *compiled, Compiled *plain) const
{
    QString fullFileDirKeepRegexp, fullFileDirRemoveRegexp;
    QString fullDirKeepRegexp, fullDirRemoveRegexp;
    QString bnameFileDirKeepRegexp, bnameFileDirRemoveRegexp;
    QString bnameDirKeepRegexp, bnameDirRemoveRegexp;
    QString bnameTriggerFileDir, bnameTriggerDir;
    auto regexAppend = [](QString &fileDirPattern, QString &dirPattern, const QString &appendMe, bool dirOnly) {
        QString &pattern = dirOnly ? dirPattern : fileDirPattern;
        if (!pattern.isEmpty())
            pattern.append(QLatin1Char('|'));
        pattern.append(appendMe);
    };
    // One broken pattern must not take the whole list with it.
    auto validFragment = [plain](const QString &original, const QString &fragment) {
        const QRegularExpression check(fragment);
        if (check.isValid())
            return true;
        if (!plain)
            qWarning() << "Ignoring the invalid exclude pattern" << original << ":" << check.errorString();
        return false;
    };

    const QString relativeBase = basePath.startsWith(_localPath) ? basePath.mid(_localPath.size()) : QString();
    const QString globBase = globEscaped(relativeBase);
    if (plain)
        plain->relativeBase = relativeBase;

    if (compiled)
        compiled->clear();
    for (QString exclude : patterns) {
        if (exclude.isEmpty() || exclude.at(0) == QLatin1Char('\n') || exclude.at(0) == QLatin1Char('\r'))
            continue;
        const QString original = exclude;

        const bool matchDirOnly = exclude.endsWith(QLatin1Char('/'));
        if (matchDirOnly)
            exclude.chop(1);
        const bool removeExcluded = exclude.startsWith(QLatin1Char(']'));
        if (removeExcluded)
            exclude.remove(0, 1);
        if (exclude.isEmpty())
            continue;
        if (hasEmptyBracket(exclude)) {
            if (!plain)
                qWarning() << "Ignoring the invalid exclude pattern" << original << ": it holds an empty bracket expression";
            continue;
        }
        const bool fullPath = exclude.contains(QLatin1Char('/'));

        if (fullPath) {
            exclude.prepend(globBase);
            const QString regexExclude = convertToRegexpSyntax(exclude, _wildcardsMatchSlash);
            const QString regexTrigger = convertToRegexpSyntax(extractBnameTrigger(exclude, _wildcardsMatchSlash), true);
            if (!validFragment(original, regexExclude) || !validFragment(original, regexTrigger))
                continue;
            if (plain) {
                plain->restPathHeads.append(literalEnds(exclude).first);
                plain->restTriggers.append(literalEnds(extractBnameTrigger(exclude, _wildcardsMatchSlash)));
            }
            if (removeExcluded)
                regexAppend(fullFileDirRemoveRegexp, fullDirRemoveRegexp, regexExclude, matchDirOnly);
            else
                regexAppend(fullFileDirKeepRegexp, fullDirKeepRegexp, regexExclude, matchDirOnly);
            regexAppend(bnameTriggerFileDir, bnameTriggerDir, regexTrigger, matchDirOnly);
        } else {
            // A name pattern is about one name, so its wildcards never cross "/"; this
            // keeps the full check of a path in line with the walk over its parts.
            const QString regexExclude = convertToRegexpSyntax(exclude, false);
            if (!validFragment(original, regexExclude))
                continue;
            if (plain) {
                if (const auto glob = plainGlob(exclude)) {
                    PlainNames &names = removeExcluded ? (matchDirOnly ? plain->removeDir : plain->remove)
                                                       : (matchDirOnly ? plain->keepDir : plain->keep);
                    names.add(*glob);
                    continue;
                }
                plain->restNames.append(literalEnds(exclude));
            }
            if (removeExcluded)
                regexAppend(bnameFileDirRemoveRegexp, bnameDirRemoveRegexp, regexExclude, matchDirOnly);
            else
                regexAppend(bnameFileDirKeepRegexp, bnameDirKeepRegexp, regexExclude, matchDirOnly);
        }
        if (compiled)
            compiled->append(original);
    }

    // Never asked when it holds nothing, as with most lists.
    if (plain && plain->restNames.isEmpty() && plain->restTriggers.isEmpty() && plain->restPathHeads.isEmpty())
        return {};

    const QString nothing = QStringLiteral("a^");
    for (QString *list : { &fullFileDirKeepRegexp, &fullFileDirRemoveRegexp, &fullDirKeepRegexp, &fullDirRemoveRegexp,
             &bnameFileDirKeepRegexp, &bnameFileDirRemoveRegexp, &bnameDirKeepRegexp, &bnameDirRemoveRegexp,
             &bnameTriggerFileDir, &bnameTriggerDir }) {
        if (list->isEmpty())
            *list = nothing;
    }

    // Name patterns of a folder's own list only apply below that folder.
    const QString nameLead = relativeBase.isEmpty()
        ? QStringLiteral("(?:^|/)")
        : QStringLiteral("^") + QRegularExpression::escape(relativeBase) + QStringLiteral("(?:.*/)?");

    const QRegularExpression::PatternOptions patternOptions = Utility::fsCasePreserving()
        ? QRegularExpression::CaseInsensitiveOption
        : QRegularExpression::NoPatternOption;
    const QString limit = QStringLiteral("(*LIMIT_MATCH=%1)").arg(matchLimit);
    auto make = [&](const QString &pattern) {
        QRegularExpression regex(limit + pattern, patternOptions);
        regex.optimize();
        if (!regex.isValid() && !plain)
            qWarning() << "Exclude patterns of" << basePath << "do not compile:" << regex.errorString();
        return regex;
    };

    Expressions expressions;
    expressions.bnameFile = make(QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
            .arg(bnameFileDirKeepRegexp, bnameFileDirRemoveRegexp, bnameTriggerFileDir));
    expressions.bnameDir = make(QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(bnameFileDirKeepRegexp, bnameDirKeepRegexp, bnameFileDirRemoveRegexp, bnameDirRemoveRegexp,
                bnameTriggerFileDir, bnameTriggerDir));
    expressions.traversalFile = make(QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
            .arg(fullFileDirKeepRegexp, fullFileDirRemoveRegexp));
    expressions.traversalDir = make(QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(fullFileDirKeepRegexp, fullDirKeepRegexp, fullFileDirRemoveRegexp, fullDirRemoveRegexp));
    // A file below a folder that a dir-only path pattern excludes is excluded too,
    // as the walk never gets to it.
    expressions.fullFile = make(QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|^(?:%2)/|%9(?:%3)(?:$|/)|%9(?:%4)/)"
                                               "|(?P<excluderemove>^(?:%5)(?:$|/)|^(?:%6)/|%9(?:%7)(?:$|/)|%9(?:%8)/)")
            .arg(fullFileDirKeepRegexp, fullDirKeepRegexp, bnameFileDirKeepRegexp, bnameDirKeepRegexp,
                fullFileDirRemoveRegexp, fullDirRemoveRegexp, bnameFileDirRemoveRegexp, bnameDirRemoveRegexp, nameLead));
    expressions.fullDir = make(QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|%9(?:%3|%4)(?:$|/))"
                                              "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|%9(?:%7|%8)(?:$|/))")
            .arg(fullFileDirKeepRegexp, fullDirKeepRegexp, bnameFileDirKeepRegexp, bnameDirKeepRegexp,
                fullFileDirRemoveRegexp, fullDirRemoveRegexp, bnameFileDirRemoveRegexp, bnameDirRemoveRegexp, nameLead));
    return expressions;
}

ExcludedFiles::Verdict ExcludedFiles::match(const BasePathString &basePath, const Expressions &expressions,
    Question question, QStringView subject) const
{
    auto verdictOf = [](const QRegularExpressionMatch &m) {
        if (m.capturedStart(excludeGroup) != -1)
            return Verdict::Exclude;
        if (m.capturedStart(excludeRemoveGroup) != -1)
            return Verdict::ExcludeRemove;
        return m.hasMatch() ? Verdict::Trigger : Verdict::None;
    };
    const QRegularExpressionMatch joined = (expressions.*question).match(subject);
    if (joined.isValid())
        return verdictOf(joined);

    // The engine gave up, which says nothing about the patterns: ask each on its own
    // and pass over only those that make it give up again.
    const QStringList patterns = _compiledPatterns.value(basePath);
    QList<Expressions> &singles = _singlePatternExpressions[basePath];
    if (singles.isEmpty()) {
        for (const QString &pattern : patterns)
            singles.append(compile(basePath, { pattern }, nullptr));
    }
    Verdict strongest = Verdict::None;
    for (qsizetype i = 0; i < singles.size(); ++i) {
        const QRegularExpressionMatch m = (singles.at(i).*question).match(subject);
        if (m.isValid()) {
            strongest = std::max(strongest, verdictOf(m));
        } else if (!_reportedCostlyPatterns.contains(basePath + patterns.at(i))) {
            _reportedCostlyPatterns.insert(basePath + patterns.at(i));
            qWarning() << "The exclude pattern" << patterns.at(i) << "of" << basePath
                       << "is too costly to match against" << subject << "and is passed over where it is";
        }
    }
    return strongest;
}

TRELM_EXCLUDE_TYPE ExcludedFiles::excludeType(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Exclude:
        return TRELM_EXCLUDE_LISTED;
    case Verdict::ExcludeRemove:
        return TRELM_EXCLUDE_AND_REMOVE;
    case Verdict::None:
    case Verdict::Trigger:
        break;
    }
    return TRELM_EXCLUDE_NONE;
}

template <typename Visit>
void ExcludedFiles::forEachBase(QStringView path, Visit visit) const
{
    if (_expressions.isEmpty())
        return;
    // The usual case: the root lists alone.
    if (_expressions.size() == 1 && _expressions.firstKey() == _localPath) {
        visit(_localPath, _expressions.first());
        return;
    }
    // Lookups are by exact base path.
    QString basePath = _localPath;
    basePath += path;
    while (basePath.size() > _localPath.size()) {
        basePath = leftIncludeLast(basePath, QLatin1Char('/'));
        const auto it = _expressions.constFind(basePath);
        if (it != _expressions.constEnd() && visit(basePath, *it))
            return;
    }
}

TRELM_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    const auto common = trelm_excluded_common(path, _excludeConflictFiles);
    if (common != TRELM_EXCLUDE_NONE)
        return common;
    if (_allExcludes.isEmpty())
        return TRELM_EXCLUDE_NONE;

    if (filetype == ItemTypeDirectory) {
        // A folder's own list, met for the first time in this walk, adds its
        // patterns for everything below it. A known one was read at the last reload.
        const QString listFile = _localPath + path + QLatin1Char('/') + perFolderListName;
        const BasePathString basePath = _localPath + path + QLatin1Char('/');
        if (!_excludeFiles.value(basePath).contains(listFile) && FileSystem::isReadable(listFile)) {
            addExcludeFilePath(listFile);
            QFile file(listFile);
            if (file.open(QIODevice::ReadOnly))
                loadExcludeFilePatterns(basePath, file);
        }
    } else if (filetype != ItemTypeFile) {
        return TRELM_EXCLUDE_NONE;
    }
    const bool isDir = filetype == ItemTypeDirectory;

    const QStringView bname = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Every list on the way up has its say: a folder's own list only adds patterns.
    Verdict verdict = Verdict::None;
    bool triggered = false;
    forEachBase(path, [&](const BasePathString &basePath, const Compiled &compiled) {
        const Verdict v = nameVerdict(basePath, compiled, bname, isDir);
        triggered = triggered || v == Verdict::Trigger;
        verdict = v == Verdict::Trigger ? Verdict::None : v;
        return verdict != Verdict::None;
    });
    // A path pattern can only match when the name matched its trigger.
    if (verdict == Verdict::None && triggered) {
        forEachBase(path, [&](const BasePathString &basePath, const Compiled &compiled) {
            verdict = match(basePath, compiled.all, isDir ? &Expressions::traversalDir : &Expressions::traversalFile, path);
            return verdict != Verdict::None;
        });
    }
    return excludeType(verdict);
}

TRELM_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &p, ItemType filetype) const
{
    const auto common = commonMatchOnTheWay(p);
    return common != TRELM_EXCLUDE_NONE ? common : listedMatch(p, filetype);
}

TRELM_EXCLUDE_TYPE ExcludedFiles::commonMatchOnTheWay(const QString &p) const
{
    auto common = trelm_excluded_common(p, _excludeConflictFiles);
    // The walk never enters a folder that the built-in rules leave out.
    for (auto slash = p.indexOf(QLatin1Char('/')); common == TRELM_EXCLUDE_NONE && slash > 0; slash = p.indexOf(QLatin1Char('/'), slash + 1))
        common = trelm_excluded_common(p.left(slash), _excludeConflictFiles);
    return common;
}

TRELM_EXCLUDE_TYPE ExcludedFiles::listedMatch(const QString &p, ItemType filetype) const
{
    if (_allExcludes.isEmpty())
        return TRELM_EXCLUDE_NONE;

    const QString path = p.startsWith(_localPath) ? p.mid(_localPath.size()) : p;
    Verdict verdict = Verdict::None;
    forEachBase(path, [&](const BasePathString &basePath, const Compiled &compiled) {
        verdict = match(basePath, compiled.all, filetype == ItemTypeDirectory ? &Expressions::fullDir : &Expressions::fullFile, p);
        return verdict != Verdict::None;
    });
    return excludeType(verdict);
}

ExcludedFiles::Verdict ExcludedFiles::nameVerdict(const BasePathString &basePath, const Compiled &compiled,
    QStringView name, bool isDir) const
{
    const Question question = isDir ? &Expressions::bnameDir : &Expressions::bnameFile;
    if (!compiled.plain || !_plainNameChecks || !plainSubject(name))
        return match(basePath, compiled.all, question, name);
    // As in the joined expression, a kept pattern wins over a removed one, which wins over a trigger.
    const size_t hash = PlainNames::nameHash(name);
    if (compiled.keep.matches(name, hash) || (isDir && compiled.keepDir.matches(name, hash)))
        return Verdict::Exclude;
    Verdict verdict = Verdict::None;
    if (compiled.remove.matches(name, hash) || (isDir && compiled.removeDir.matches(name, hash)))
        verdict = Verdict::ExcludeRemove;
    const auto candidate = [&](const std::pair<QString, QString> &ends) { return mayMatch(ends, name); };
    if (std::any_of(compiled.restNames.cbegin(), compiled.restNames.cend(), candidate)
        || std::any_of(compiled.restTriggers.cbegin(), compiled.restTriggers.cend(), candidate))
        verdict = std::max(verdict, match(basePath, compiled.rest, question, name));
    return verdict;
}

bool ExcludedFiles::plainListed(const Compiled &compiled, QStringView subject, bool isDir) const
{
    // Name patterns match any whole name of the path, those of a folder's own list
    // only below it; dir-only ones a folder's name, which every name but a file's last is.
    qsizetype start = 0;
    if (!compiled.relativeBase.isEmpty()) {
        if (!subject.startsWith(compiled.relativeBase))
            return false;
        start = compiled.relativeBase.size();
    }
    for (;;) {
        const qsizetype slash = subject.indexOf(QLatin1Char('/'), start);
        const bool last = slash < 0;
        const QStringView name = subject.mid(start, (last ? subject.size() : slash) - start);
        const size_t hash = PlainNames::nameHash(name);
        if (compiled.keep.matches(name, hash) || compiled.remove.matches(name, hash))
            return true;
        if ((isDir || !last) && (compiled.keepDir.matches(name, hash) || compiled.removeDir.matches(name, hash)))
            return true;
        if (last)
            return false;
        start = slash + 1;
    }
}

bool ExcludedFiles::restMayList(const Compiled &compiled, QStringView subject)
{
    if (std::any_of(compiled.restPathHeads.cbegin(), compiled.restPathHeads.cend(),
            [&](const QString &head) { return subject.startsWith(head); }))
        return true;
    if (compiled.restNames.isEmpty())
        return false;
    for (qsizetype start = 0;;) {
        const qsizetype slash = subject.indexOf(QLatin1Char('/'), start);
        const QStringView name = subject.mid(start, (slash < 0 ? subject.size() : slash) - start);
        if (std::any_of(compiled.restNames.cbegin(), compiled.restNames.cend(),
                [&](const std::pair<QString, QString> &ends) { return mayMatch(ends, name); }))
            return true;
        if (slash < 0)
            return false;
        start = slash + 1;
    }
}

bool ExcludedFiles::isListed(const QString &p, ItemType filetype) const
{
    if (_allExcludes.isEmpty())
        return false;
    const bool isDir = filetype == ItemTypeDirectory;
    const Question question = isDir ? &Expressions::fullDir : &Expressions::fullFile;
    const QStringView path = p.startsWith(_localPath) ? QStringView(p).mid(_localPath.size()) : QStringView(p);
    const bool plainOk = _plainNameChecks && plainSubject(p);
    bool listed = false;
    forEachBase(path, [&](const BasePathString &basePath, const Compiled &compiled) {
        if (!compiled.plain || !plainOk)
            listed = match(basePath, compiled.all, question, p) != Verdict::None;
        else
            listed = plainListed(compiled, p, isDir) || (restMayList(compiled, p) && match(basePath, compiled.rest, question, p) != Verdict::None);
        return listed;
    });
    return listed;
}

namespace {
// What a folder tells about the hidden state below it.
struct FolderState
{
    bool hidden;
    bool mayHoldStored; // whether its entries may carry a stored hidden bit
};
// What the scopes on this thread have read so far; non-null while one lives.
struct FolderStates
{
    QHash<QString, FolderState> byFolder;
    // Requests come folder by folder: the last one is asked again and again.
    QString lastFolder;
    FolderState last {};
};
thread_local FolderStates *folderStates = nullptr;
thread_local int folderStateScopes = 0;

FolderState folderState(QStringView folder)
{
    if (!folderStates->lastFolder.isNull() && folderStates->lastFolder == folder)
        return folderStates->last;
    const QString key = folder.toString();
    auto it = folderStates->byFolder.constFind(key);
    if (it == folderStates->byFolder.constEnd())
        it = folderStates->byFolder.insert(
            key, { FileSystem::isFileHidden(key), TWC::Platform::FileAttributes::folderMayHoldStored(key) });
    folderStates->lastFolder = key;
    folderStates->last = *it;
    return *it;
}
} // namespace

ExcludedFiles::FolderStateScope::FolderStateScope()
{
    if (folderStateScopes++ == 0)
        folderStates = new FolderStates;
}

ExcludedFiles::FolderStateScope::~FolderStateScope()
{
    if (--folderStateScopes == 0) {
        delete folderStates;
        folderStates = nullptr;
    }
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    if (!filePath.startsWith(basePath, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive))
        return true;

    if (excludeHidden) {
        // Both absolute: the walk up is by the text alone.
        const QString cleaned = Utility::cleanPath(filePath);
        QStringView path = cleaned;
        bool leaf = true;
        while (path.size() > basePath.size()) {
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            const QStringView name = path.mid(slash + 1);
            const QStringView parent = slash <= 0 ? QStringView(u"/") : path.left(slash);
            if (name != perFolderListName) {
                if (name.startsWith(QLatin1Char('.')))
                    return true;
                if (!folderStates) {
                    if (FileSystem::isFileHidden(path.toString()))
                        return true;
                } else if (leaf ? folderState(parent).mayHoldStored && FileSystem::isFileHidden(cleaned)
                                : folderState(path).hidden) {
                    return true;
                }
            }
            leaf = false;
            path = parent;
        }
    }

    QString relativePath = filePath.mid(basePath.size());
    if (relativePath.endsWith(QLatin1Char('/')))
        relativePath.chop(1);
    if (commonMatchOnTheWay(relativePath) != TRELM_EXCLUDE_NONE)
        return true;
    // Whatever excludes a file excludes a folder of that name too, so a path the
    // folder patterns let through is in; the file system is asked only where
    // the patterns tell a folder from a file.
    if (!isListed(relativePath, ItemTypeDirectory))
        return false;
    return isListed(relativePath, ItemTypeFile) || FileSystem::isDir(filePath);
}
