#pragma once

#include <QDialog>

class QLabel;

namespace TWC {

// Lets the user choose between the local and the server version of a conflict. So far the
// plain form: the two versions and the choice to go on; the solver comes with the dialog.
class ConflictDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);

private:
    void updateText();

    QString _baseFilename;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    QLabel *_title;
    QLabel *_versions;
};

} // namespace TWC
