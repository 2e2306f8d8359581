/*
 * Declares a settings widget that reaches its controls through a private struct and keeps its
 * working state in plain members. The flags, the list of shown channels and the guarded pointers
 * outlive a single slot call, so the slots share them.
 */
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

namespace TWC {

class IgnoreListEditor;

// The settings window's page for what belongs to no single account; every change is stored at once.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public slots:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &channel);
    void restoreUpdateChannel();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotShowLegalNotice();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    struct Ui;
    void setupUi();
    void selectChannel(const QString &channel);

    // `Ui` is only declared in this header, so code that includes it cannot reach the controls,
    // and a change to them leaves the class layout alone.
    Ui *_ui;
    bool _isLoading = false;
    QStringList _shownUpdateChannels;
    // Becomes null by itself once the dialog is destroyed, so test it before use.
    QPointer<IgnoreListEditor> _ignoreListEditor;
    bool _channelConnected = false;
    bool _restoreConnected = false;
    bool _updateButtonsConnected = false;
    // Guarded like the editor pointer, so a destroyed object reads as null and not as a stale
    // address. Holding it as `QObject` keeps its real type out of this header.
    QPointer<QObject> _connectedUpdater;
    bool _linkConnected = false;
};

} // namespace TWC
