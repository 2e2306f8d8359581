#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace TWC {

class AccountState;

// The unified search of one account: the term the user typed and the results the server gave.
class UnifiedSearchResultsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
public:
    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString searchTerm() const { return _searchTerm; }
    QString errorString() const { return {}; }
    bool isSearchInProgress() const { return false; }
    QString currentFetchMoreInProgressProviderId() const { return {}; }
    bool waitingForSearchTermEditEnd() const { return false; }

public slots:
    void setSearchTerm(const QString &term);

signals:
    void searchTermChanged();
    void errorStringChanged();
    void isSearchInProgressChanged();
    void currentFetchMoreInProgressProviderIdChanged();
    void waitingForSearchTermEditEndChanged();

private:
    QPointer<AccountState> _accountState;
    QString _searchTerm;
};

} // namespace TWC
