#pragma once

#include "tray/activitylistmodel.h"

namespace TWC {

// The server's activities of one file for the file-details window: the file's id from the folder's
// journal, then one filtered request for all of them.
class FileActivityListModel : public ActivityListModel {
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
public:
    explicit FileActivityListModel(QObject *parent = nullptr);
    ~FileActivityListModel() override;

    QString localPath() const { return _localPath; }
    int fileId() const { return _fileId; }

    // The leading decimal digits of a file id as an int; -1 when there are none or they exceed int.
    static int objectIdOf(const QByteArray &numericFileId);

public slots:
    void setLocalPath(const QString &localPath);
    void load();

protected slots:
    void startFetchJob() override;

signals:
    void localPathChanged();

private:
    int _fileId = -1;
    QString _localPath;
};

} // namespace TWC
