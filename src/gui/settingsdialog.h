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
    // The account's tool bar entry and page; the caller switches to it.
    QAction *addAccountPage(AccountState *s);
    QAction *createPageAction(const QString &iconPath, const QString &text);
    void applyToolBarStyle();
    int iconTextWidth() const;

    QStackedWidget *_stack;
    QToolBar *_toolBar;
    QActionGroup *_pageGroup;
    QHash<QAction *, QWidget *> _pageForAction;
    QHash<Account *, QAction *> _accountActions;
    tarnWickGui *_trayGui;
};

} // namespace TWC
