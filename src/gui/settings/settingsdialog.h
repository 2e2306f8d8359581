#pragma once

#include <QDialog>
#include <QHash>
#include <QWidgetAction>

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace TWC {

class Account;
class AccountState;
class tarnWickGui;

// A page entry of the settings window's tool bar.
class ToolButtonAction : public QWidgetAction {
    Q_OBJECT
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);
    ~ToolButtonAction() override;

    QWidget *createWidget(QWidget *parent) override;
};

// The settings window: one page per account and the general page, chosen in the tool bar.
class SettingsDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)
public:
    explicit SettingsDialog(tarnWickGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

    // The two-line label under an account's icon, each line elided to width pixels when width > 0.
    static QString accountIconText(const Account *account, int width);

signals:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public slots:
    void showFirstPage();
    void showIssuesList(TWC::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();
    void accountAdded(TWC::AccountState *s);
    void accountRemoved(TWC::AccountState *s);

protected:
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private:
    // A tool bar entry's page, built when first shown. The general page's entry has no account.
    struct Page {
        AccountState *accountState = nullptr;
        QString name; // the account's name when its entry was added
        QWidget *widget = nullptr;
        bool e2eStarted = false; // the window started the account's encryption set-up when it opened
        bool connectedAtOpen = false;
        QMetaObject::Connection e2eFinished;
    };

    // The account's tool bar entry; the caller switches to it. With `startE2e` the window starts the
    // account's encryption set-up itself, as the page would have, had it been built now.
    QAction *addAccountPage(AccountState *s, bool startE2e);
    QAction *createPageAction(const QString &iconPath, const QString &text);
    QWidget *pageWidget(QAction *action);
    void buildAccountPage(Page &page);
    void buildGeneralPage(Page &page);
    void e2eSetUpFinished(QAction *action);
    void applyToolBarStyle();
    int iconTextWidth() const;

    QStackedWidget *_stack;
    QToolBar *_toolBar;
    QActionGroup *_pageGroup;
    QAction *_generalAction = nullptr;
    QHash<QAction *, Page> _pageForAction;
    QHash<Account *, QAction *> _accountActions;
    tarnWickGui *_trayGui;
};

} // namespace TWC
