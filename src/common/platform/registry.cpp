/*
 * Keeps each hive as a text file that is loaded whole into a map from case-folded key path to key
 * data. The operations on keys and values take storeMutex, get their own copy of the hive through
 * load or openForRead and, after a change, have save replace the file. load keeps the last parse
 * of a hive and reuses it while stat shows the same file; save and setRoot drop it. The helpers
 * take no lock themselves and count on the caller holding the mutex, which is not recursive.
 */
#include "registry.h"
#include "platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <ctime>

namespace TWC::Platform::Registry {

namespace {
    // File format, one line each:
    //   [key\path]          a key (the hive's own values under "[]")
    //   name=type:data      a value; type is sz, expand_sz, dword, qword or binary;
    //                       dword and qword in decimal, binary in hexadecimal.
    // Names, paths and texts are UTF-8 with '%', control characters and, in
    // names and paths, "=[];" written as %XX.
    struct KeyData
    {
        // The path as spelled when the key was first created; the map key holds the folded form.
        QString path;
        QList<QPair<QString, Value>> values;
    };
    using HiveData = QMap<QString, KeyData>; // by case-folded path

    QMutex storeMutex; // every operation reads, changes and writes a whole hive
    // Indexed by index(), like the other two-element arrays here; an empty root stands for
    // defaultRoot.
    QString roots[2];
    // Normalized and folded paths, matched exactly, so marking a key does not block its sub-keys.
    QSet<QString> unreadable[2];
    // Atomic because its setter does not take storeMutex.
    std::atomic<bool> machineWritesFail { false };

    int index(Hive hive) { return hive == Hive::CurrentUser ? 0 : 1; }

    // Drops leading, trailing and doubled separators: "\A\\B" becomes "A\B", and a lone separator
    // becomes the empty path of the hive itself.
    QString normalized(const QString &path)
    {
        return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
    }

    QString folded(const QString &path) { return path.toCaseFolded(); }

    // Works on UTF-8 bytes; those from 0x80 up pass unchanged. The name "a=b" becomes "a%3db", so
    // the first '=' of a line ends the name, and a name that starts with '[' or ';' cannot pass
    // for a key or comment line.
    QByteArray escape(const QString &text, bool isName)
    {
        QByteArray out;
        for (const char c : text.toUtf8()) {
            const auto u = uchar(c);
            if (u < 0x20 || u == 0x7f || c == '%' || (isName && (c == '=' || c == '[' || c == ']' || c == ';'))) {
                out += '%';
                out += QByteArray::number(u, 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
        return out;
    }

    QString unescape(const QByteArray &text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text)); }

    // nullptr marks a type the file format lacks; writeValue relies on it to refuse such a value
    // before anything is stored.
    const char *typeWord(quint32 type)
    {
        switch (type) {
        case String: return "sz";
        case ExpandString: return "expand_sz";
        case Binary: return "binary";
        case DWord: return "dword";
        case QWord: return "qword";
        }
        return nullptr;
    }

    QByteArray encodeData(const Value &v)
    {
        switch (v.type) {
        case String:
        case ExpandString: return escape(v.data.toString(), false);
        case Binary: return v.data.toByteArray().toHex();
        case DWord: return QByteArray::number(v.data.toUInt());
        // Only QWord gets here, as writeValue and decodeValue let no other type through.
        default: return QByteArray::number(v.data.toULongLong());
        }
    }

    std::optional<Value> decodeValue(const QByteArray &typeText, const QByteArray &data)
    {
        bool ok = true;
        if (typeText == "sz" || typeText == "expand_sz")
            return Value { typeText == "sz" ? String : ExpandString, unescape(data) };
        if (typeText == "binary") {
            const auto bytes = QByteArray::fromHex(data);
            // fromHex skips characters that are not hex digits and pads an odd count, so encoding
            // back shows the damage: "abc" comes back as "0abc" and is refused.
            if (bytes.toHex() != data.toLower())
                return std::nullopt;
            return Value { Binary, bytes };
        }
        if (typeText == "dword") {
            // Text that is empty, not a number or above 4294967295 clears ok, and the caller then
            // treats the line as damaged.
            const quint32 n = data.toUInt(&ok);
            return ok ? std::optional<Value>(Value { DWord, n }) : std::nullopt;
        }
        if (typeText == "qword") {
            const quint64 n = data.toULongLong(&ok);
            return ok ? std::optional<Value>(Value { QWord, n }) : std::nullopt;
        }
        return std::nullopt;
    }

    // Expects a normalized path. For a new "A\B\C" in an empty hive the recursion adds "A", then
    // "A\B", then the key itself. A key that exists keeps its first spelling, and the reference
    // returned points into the map.
    KeyData &ensureKey(HiveData &hive, const QString &path)
    {
        // Parents first, so that every key's parent exists; a key there already has all of its parents,
        // so the walk up stops at the first one found (for a hive read from its file, the parent).
        const QString key = folded(path);
        if (const auto it = hive.find(key); it != hive.end())
            return *it;
        if (const qsizetype slash = path.lastIndexOf(QLatin1Char('\\')); slash > 0)
            ensureKey(hive, path.left(slash));
        return *hive.insert(key, KeyData { path, {} });
    }

    QString defaultRoot(Hive hive)
    {
        if (hive == Hive::LocalMachine)
            return QStringLiteral("/etc/veldora/registry");
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/registry");
    }

    // Reads roots, so the caller must hold the mutex.
    QString fileOf(Hive hive)
    {
        const QString root = roots[index(hive)].isEmpty() ? defaultRoot(hive) : roots[index(hive)];
        return root + (hive == Hive::CurrentUser ? QLatin1String("/HKEY_CURRENT_USER.ini") : QLatin1String("/HKEY_LOCAL_MACHINE.ini"));
    }

    // A hive as last read from its file, kept while one stat of the file shows the same file unchanged:
    // reads are far more frequent than writes, and each would parse the whole file again.
    struct ParsedFile
    {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified {};
        // Catches a change after which the modification time was set back, since that call itself
        // moves the change time.
        timespec changed {};
        HiveData data;
        QList<int> damagedLines; // warned about again on every read, as a fresh parse would
    };
    std::optional<ParsedFile> parsed[2];

    bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

    // The path is compared because setRoot can move the hive, and the inode because a save by
    // rename puts a new file in place of the old.
    bool sameFile(const ParsedFile &kept, const QString &path, const struct stat &st)
    {
        return kept.path == path && kept.device == st.st_dev && kept.inode == st.st_ino && kept.size == st.st_size
            && sameTime(kept.modified, st.st_mtim) && sameTime(kept.changed, st.st_ctim);
    }

    // File times tick coarsely: a file changed within the last seconds could change again without
    // its stat showing it, so only an older one is kept.
    bool settled(const struct stat &st)
    {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        constexpr time_t margin = 1;
        // Compares whole seconds: a file changed at second 100 is settled from second 102 on. One
        // with a time in the future is not kept until the clock has passed it.
        return st.st_mtim.tv_sec + margin < now.tv_sec && st.st_ctim.tv_sec + margin < now.tv_sec;
    }

    void warnDamaged(int lineNumber, const QString &path)
    {
        qCWarning(lcPlatform) << "skipping damaged line" << lineNumber << "of the registry file" << path;
    }

    // Called with the mutex held.
    Status load(Hive hive, HiveData *data)
    {
        const QString path = fileOf(hive);
        auto &kept = parsed[index(hive)];
        struct stat st {};
        // Taken before the read, so that the check after it can tell whether the file changed
        // meanwhile.
        const bool statted = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (statted && kept && sameFile(*kept, path, st)) {
            *data = kept->data;
            for (const int lineNumber : std::as_const(kept->damagedLines))
                warnDamaged(lineNumber, path);
            return Ok;
        }
        kept.reset();

        data->clear();
        // The hive's own entry is there even without a file, so the empty path is found and a
        // write to a missing hive starts from an empty one.
        data->insert(QString(), KeyData());
        QFile file(path);
        if (!file.exists())
            return Ok;
        // The failure is passed on, so a write stops here and does not replace an unreadable file
        // with one that holds only the new value.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcPlatform) << "cannot read the registry file" << file.fileName() << file.errorString();
            return AccessDenied;
        }
        QList<int> damagedLines;
        KeyData *current = &(*data)[QString()];
        int lineNumber = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            // Blanks are part of names and texts; only the line end goes.
            QByteArray line = file.readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty() || line.startsWith(';'))
                continue;
            // A value line written by save cannot match, since '[' is escaped in names.
            if (line.startsWith('[') && line.endsWith(']')) {
                // A header that occurs again leads back to the existing key, and the values below
                // it are added there.
                current = &ensureKey(*data, normalized(unescape(line.mid(1, line.size() - 2))));
                continue;
            }
            const int eq = line.indexOf('=');
            // Only the first colon after the '=' counts, so the text may hold more: in
            // "dir=sz:C:\x" the type is "sz" and the text "C:\x".
            const int colon = line.indexOf(':', eq + 1);
            const auto value = eq >= 0 && colon > eq ? decodeValue(line.mid(eq + 1, colon - eq - 1), line.mid(colon + 1)) : std::nullopt;
            if (!value) {
                warnDamaged(lineNumber, path);
                damagedLines.append(lineNumber);
                continue;
            }
            const QString name = unescape(line.left(eq));
            auto &values = current->values;
            // A name that occurs twice, in whatever case, keeps its first place and spelling but
            // takes the last value.
            auto it = std::find_if(values.begin(), values.end(), [&](const auto &v) { return v.first.compare(name, Qt::CaseInsensitive) == 0; });
            if (it != values.end())
                it->second = *value;
            else
                values.append({ name, *value });
        }
        // Kept only when the file read is still the one stat saw.
        struct stat after {};
        // Looks at the open handle and not at the path, which may by now name a newer file.
        if (statted && settled(st) && ::fstat(file.handle(), &after) == 0 && after.st_dev == st.st_dev && after.st_ino == st.st_ino
            && after.st_size == st.st_size && sameTime(after.st_mtim, st.st_mtim) && sameTime(after.st_ctim, st.st_ctim))
            kept = ParsedFile { path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *data, damagedLines };
        return Ok;
    }

    Status save(Hive hive, const HiveData &data)
    {
        // Dropped before the write, so the next load reads the file again whether or not the write
        // succeeds.
        parsed[index(hive)].reset();
        const QString path = fileOf(hive);
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            qCWarning(lcPlatform) << "cannot create the folder of the registry file" << path;
            return AccessDenied;
        }
        QByteArray out = "; Veldora registry: " + QFileInfo(path).completeBaseName().toUtf8() + '\n';
        // Map order puts a parent before its sub-keys, since its folded path is a prefix of
        // theirs.
        for (const auto &key : data) {
            // Only the hive's own entry is left out when it has no values; other empty keys need
            // their header line, or they would be gone at the next load.
            if (key.path.isEmpty() && key.values.isEmpty())
                continue;
            out += '[' + escape(key.path, true) + "]\n";
            for (const auto &v : key.values)
                out += escape(v.first, true) + '=' + typeWord(v.second.type) + ':' + encodeData(v.second) + '\n';
        }
        // Writes to a temporary file that commit renames over the old one, so a failed write
        // leaves the old contents in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
            qCWarning(lcPlatform) << "cannot write the registry file" << path << file.errorString();
            return AccessDenied;
        }
        return Ok;
    }

    // Loads the hive and finds the key, for reading.
    Status openForRead(Hive hive, const QString &key, HiveData *data, KeyData **found)
    {
        const QString path = normalized(key);
        // Comes before the load, so a marked key gives AccessDenied even when the file does not
        // hold it.
        if (unreadable[index(hive)].contains(folded(path)))
            return AccessDenied;
        const Status s = load(hive, data);
        if (s != Ok)
            return s;
        // find on a non-const map detaches it from the kept parse, so changes made through the
        // found pointer touch the caller's copy alone. The pointer is good only as long as that
        // copy lives and the key stays in it.
        auto it = data->find(folded(path));
        if (it == data->end())
            return NotFound;
        *found = &*it;
        return Ok;
    }

    Status checkWritable(Hive hive, const QString &key)
    {
        // Concerns writes only; reading the machine hive still works.
        if (hive == Hive::LocalMachine && machineWritesFail)
            return AccessDenied;
        if (unreadable[index(hive)].contains(folded(normalized(key))))
            return AccessDenied;
        return Ok;
    }

    // Sub-keys of `path`, directly below it.
    QStringList children(const HiveData &data, const QString &path)
    {
        QStringList names;
        // The separator at the end keeps "soft" from matching "software". Keys with a common
        // prefix lie side by side in the sorted map, so the loop can stop at the first that
        // differs.
        const QString prefix = path.isEmpty() ? QString() : folded(path) + QLatin1Char('\\');
        for (auto it = data.lowerBound(prefix); it != data.end() && it.key().startsWith(prefix); ++it) {
            // Folding may change lengths, so the name comes from the stored path.
            const QString rest = it.key().mid(prefix.size());
            // Leaves out the hive's own empty entry and deeper levels: below "a", "a\b" counts and
            // "a\b\c" does not.
            if (!rest.isEmpty() && !rest.contains(QLatin1Char('\\')))
                names.append(it->path.section(QLatin1Char('\\'), -1));
        }
        return names;
    }
}

Status keyExists(Hive hive, const QString &key)
{
    QMutexLocker lock(&storeMutex);
    HiveData data;
    KeyData *found = nullptr;
    return openForRead(hive, key, &data, &found);
}

// Leaves the output value untouched unless the result is Ok. NotFound stands for a missing key as
// well as a missing value.
Status readValue(Hive hive, const QString &key, const QString &name, Value *value)
{
    QMutexLocker lock(&storeMutex);
    HiveData data;
    KeyData *found = nullptr;
    const Status s = openForRead(hive, key, &data, &found);
    if (s != Ok)
        return s;
    for (const auto &v : std::as_const(found->values)) {
        if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
            *value = v.second;
            return Ok;
        }
    }
    return NotFound;
}

Status writeValue(Hive hive, const QString &key, const QString &name, const Value &value)
{
    if (!typeWord(value.type))
        return InvalidData;
    QMutexLocker lock(&storeMutex);
    Status s = checkWritable(hive, key);
    HiveData data;
    if (s != Ok || (s = load(hive, &data)) != Ok)
        return s;
    // Brings the data into the form its type calls for: a DWord passed as the text "300" is stored
    // as the number 300, and text that is no number becomes 0.
    Value stored = value;
    switch (value.type) {
    case String:
    case ExpandString: stored.data = value.data.toString(); break;
    case Binary: stored.data = value.data.toByteArray(); break;
    case DWord: stored.data = value.data.toUInt(); break;
    default: stored.data = value.data.toULongLong(); break;
    }
    auto &values = ensureKey(data, normalized(key)).values;
    // Overwriting keeps the value's place in the order and the first spelling of its name.
    auto it = std::find_if(values.begin(), values.end(), [&](const auto &v) { return v.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (it != values.end())
        it->second = stored;
    else
        values.append({ name, stored });
    return save(hive, data);
}

Status deleteValue(Hive hive, const QString &key, const QString &name)
{
    QMutexLocker lock(&storeMutex);
    Status s = checkWritable(hive, key);
    HiveData data;
    KeyData *found = nullptr;
    if (s != Ok || (s = openForRead(hive, key, &data, &found)) != Ok)
        return s;
    // Part of the local copy of the hive, so erasing here takes effect only through the save
    // below.
    auto &values = found->values;
    auto it = std::find_if(values.begin(), values.end(), [&](const auto &v) { return v.first.compare(name, Qt::CaseInsensitive) == 0; });
    // Nothing has changed, so the file is not written.
    if (it == values.end())
        return NotFound;
    values.erase(it);
    return save(hive, data);
}

Status deleteTree(Hive hive, const QString &key)
{
    const QString path = normalized(key);
    if (path.isEmpty())
        return InvalidData; // the hive itself stays
    QMutexLocker lock(&storeMutex);
    Status s = checkWritable(hive, path);
    HiveData data;
    KeyData *found = nullptr;
    if (s != Ok || (s = openForRead(hive, path, &data, &found)) != Ok)
        return s;
    // With the separator at the end, deleting "soft" spares "software". The key itself does not
    // match this prefix and is removed on its own; the found pointer must not be used after that.
    const QString prefix = folded(path) + QLatin1Char('\\');
    data.remove(folded(path));
    for (auto it = data.lowerBound(prefix); it != data.end() && it.key().startsWith(prefix);)
        it = data.erase(it);
    return save(hive, data);
}

Status subKeys(Hive hive, const QString &key, QStringList *names)
{
    QMutexLocker lock(&storeMutex);
    HiveData data;
    KeyData *found = nullptr;
    const Status s = openForRead(hive, key, &data, &found);
    // Replaces the list on success only; after a failure the caller's list is as it was.
    if (s == Ok)
        *names = children(data, normalized(key));
    return s;
}

Status valueNames(Hive hive, const QString &key, QStringList *names)
{
    QMutexLocker lock(&storeMutex);
    HiveData data;
    KeyData *found = nullptr;
    const Status s = openForRead(hive, key, &data, &found);
    if (s != Ok)
        return s;
    // Comes after the status check, so a failed call leaves the caller's list alone.
    names->clear();
    for (const auto &v : std::as_const(found->values))
        names->append(v.first);
    return Ok;
}

QString hiveFile(Hive hive)
{
    QMutexLocker lock(&storeMutex);
    return fileOf(hive);
}

// Moves no file: from the next call on, the hive is simply read from and written to the new
// folder.
void setRoot(Hive hive, const QString &folder)
{
    QMutexLocker lock(&storeMutex);
    roots[index(hive)] = folder;
    parsed[index(hive)].reset();
}

void setMachineWritesFailForTest(bool fail)
{
    machineWritesFail = fail;
}

void setUnreadableKeysForTest(Hive hive, const QStringList &keys)
{
    QMutexLocker lock(&storeMutex);
    auto &set = unreadable[index(hive)];
    // The new list replaces the earlier one, so an empty list makes all keys of the hive readable
    // again.
    set.clear();
    for (const auto &k : keys)
        set.insert(folded(normalized(k)));
}

} // namespace TWC::Platform::Registry
