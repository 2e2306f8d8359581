#pragma once

#include "trelmlib.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// The registry as a file-backed store: one INI-like file per hive,
// "HKEY_CURRENT_USER.ini" under the settings folder's "registry/" and
// "HKEY_LOCAL_MACHINE.ini" under "/etc/veldora/registry/" (both roots can be
// moved). Key paths are '\'-separated and matched without regard to case;
// sub-keys are listed in case-folded order, values in the order written.
namespace TWC::Platform::Registry {

enum class Hive {
    CurrentUser,
    LocalMachine,
};

// An open key: a hive and a key path below it (empty: the hive itself).
struct Key
{
    Hive hive;
    QString path;
};

// The Windows type numbers.
enum Type : quint32 {
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    QWord = 11,
};

struct Value
{
    quint32 type = String;
    QVariant data; // QString, quint32, quint64 or QByteArray, after the type
};

// The Windows error numbers, which callers compare with.
enum Status : long {
    Ok = 0,
    NotFound = 2,
    AccessDenied = 5,
    InvalidData = 13,
};

TRELM_EXPORT Status keyExists(Hive hive, const QString &key);
TRELM_EXPORT Status readValue(Hive hive, const QString &key, const QString &name, Value *value);
// Creates the key and its parents when missing.
TRELM_EXPORT Status writeValue(Hive hive, const QString &key, const QString &name, const Value &value);
TRELM_EXPORT Status deleteValue(Hive hive, const QString &key, const QString &name);
// The key with all its sub-keys and values.
TRELM_EXPORT Status deleteTree(Hive hive, const QString &key);
TRELM_EXPORT Status subKeys(Hive hive, const QString &key, QStringList *names);
TRELM_EXPORT Status valueNames(Hive hive, const QString &key, QStringList *names);

// While one is alive, a hive file parsed once is read from memory as long as one stat shows it
// unchanged (and it was last changed more than a second before); its damaged lines are reported on
// every read all the same. For code that reads many values in one go.
class TRELM_EXPORT ReadBatch
{
public:
    ReadBatch();
    ~ReadBatch();
    ReadBatch(const ReadBatch &) = delete;
    ReadBatch &operator=(const ReadBatch &) = delete;
};

TRELM_EXPORT QString hiveFile(Hive hive);
// Keeps the hive's file in `folder` (empty: the default place).
TRELM_EXPORT void setRoot(Hive hive, const QString &folder);

// Test controls: machine-hive writes fail with AccessDenied, as for a
// user without administrator rights; listed keys exist but cannot be read.
TRELM_EXPORT void setMachineWritesFailForTest(bool fail);
TRELM_EXPORT void setUnreadableKeysForTest(Hive hive, const QStringList &keys);

} // namespace TWC::Platform::Registry

namespace TWC {

// The names of the Windows registry interface that the callers use.
using HKEY = Platform::Registry::Key;
using DWORD = quint32;
inline const HKEY HKEY_CURRENT_USER { Platform::Registry::Hive::CurrentUser, QString() };
inline const HKEY HKEY_LOCAL_MACHINE { Platform::Registry::Hive::LocalMachine, QString() };
constexpr DWORD REG_SZ = Platform::Registry::String;
constexpr DWORD REG_EXPAND_SZ = Platform::Registry::ExpandString;
constexpr DWORD REG_BINARY = Platform::Registry::Binary;
constexpr DWORD REG_DWORD = Platform::Registry::DWord;
constexpr DWORD REG_QWORD = Platform::Registry::QWord;

} // namespace TWC
