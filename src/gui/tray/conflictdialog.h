#pragma once

#include "tray/conflictfilegroup.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;

namespace TWC {

class ConflictSolver;

// Shows the two versions of a conflict side by side and carries out the user's choice
// through a ConflictSolver; it is accepted only when the solver succeeded.
class ConflictDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void updateButtonState();
    void updateGroups();

    QString _baseFilename;
    ConflictSolver *_solver;
    QLabel *_conflictMessage;
    QCheckBox *_localVersionRadio;
    QCheckBox *_remoteVersionRadio;
    ConflictFileGroup _local;
    ConflictFileGroup _remote;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
