#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace TWC {

// Carries out the user's decision for one conflict: the conflict copy (the local version)
// replaces the file under the base name, is deleted after a confirmation, or takes a free
// name beside it. Both paths must lie below one sync folder (not be its root); anything else
// is refused without touching a file.
class ConflictSolver : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY
            localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY
            remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)
public:
    enum Solution {
        KeepLocalVersion,
        KeepRemoteVersion,
        KeepBothVersions,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    bool isBulkSolution() const { return _isBulkSolution; }
    bool yesToAllRequested() const { return _yesToAllRequested; }

    // True when the chosen solution was carried out.
    bool solve(Solution solution);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

public slots:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

private:
    bool overwriteRemoteVersion();
    bool discardLocalVersion();
    bool renameLocalVersion();
    bool confirmDiscardLocalVersion(bool isFolder);
    void showMoveError(const QString &error) const;

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

// The name `baseName` (a path or a bare file name) with "_<number>" before its file name's
// extension, or appended when the name has none (no ".", or only a leading one).
QString numberedFileName(const QString &baseName, int number);

} // namespace TWC
