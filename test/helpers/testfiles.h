#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

// Small file helpers for tests that set up real trees.
namespace TWC::TestFiles {

/** The permission bits of a path, 0 where it cannot be read. */
mode_t modeOf(const QString &path);

/** Writes `data` to `path`, creating missing parent folders; false on any failure. */
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &data = "x");

/** writeFile of `data` to `name` in `folder`; the file's path, or an empty string on failure. */
QString writeFileIn(const QString &folder, const QString &name, const QByteArray &data);

/** Sets the modification time of an existing file; false on failure. */
[[nodiscard]] bool setModificationTime(const QString &path, const QDateTime &time);

/** The content of `path`, or "<missing>" where it cannot be read. */
QByteArray readFile(const QString &path);

} // namespace TWC::TestFiles
