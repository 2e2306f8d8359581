#pragma once

#include "unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include <array>

class QJsonDocument;

namespace TWC {

class AccountState;

// The unified search of one account: asks the server's providers for the term and lists their answers
// block by block, with a load-more row for each provider that has further pages.
class UnifiedSearchResultsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    QString errorString() const { return _errorString; }
    QString searchTerm() const { return _searchTerm; }
    bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

    // How long the term must stay unchanged before it is searched.
    void setSearchTermEditDelay(int milliseconds) { _searchTermEditDelay = milliseconds; }

    // The rows of one answer's entries: only non-empty objects give one. Their locations are resolved
    // by resolve().
    static QList<UnifiedSearchResult> resultsFromEntries(const QJsonArray &entries, const UnifiedSearchProvider &provider);
    // Fills a result's locations: a relative resource URL on the server URL, and the image locations.
    static void resolve(UnifiedSearchResult &result, const QUrl &serverUrl);
    // The image locations of a result, best first and joined by ";", and whether the first is a thumbnail.
    static QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &fallbackIcon,
        const QUrl &serverUrl, bool darkMode);
    // Both of them, dark first, as iconsFromThumbnailAndFallbackIcon gives them.
    static std::array<QPair<QString, bool>, 2> iconsForBothModes(const QString &thumbnailUrl, const QString &fallbackIcon,
        const QUrl &serverUrl);
    static QUrl resolvedResourceUrl(const QString &text, const QUrl &serverUrl);
    static QString placeholderIconForProvider(const QString &providerId, bool darkMode);

public slots:
    void setSearchTerm(const QString &term);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private slots:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    QUrl serverUrl() const;
    void appendError(const QString &line);
    void setWaitingForSearchTermEditEnd(bool waiting);
    void clearFetchMoreInProgress();
    void abandonSearchJobs();
    void resetRows();
    void startFetchProviders();
    void searchAllProviders();
    void requestProviderResults(const QString &providerId, int cursor);
    void handleProviderResults(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void insertProviderSection(QList<UnifiedSearchResult> rows, const UnifiedSearchProvider &provider);
    void appendToProviderSection(QList<UnifiedSearchResult> rows, const UnifiedSearchProvider &provider);
    void insertRowsAt(qsizetype at, QList<UnifiedSearchResult> &&rows);
    void dropFetchMoreRow(const QString &providerId);

    QMap<QString, UnifiedSearchProvider> _providers;
    // The locations of a row are filled in on its first use.
    const UnifiedSearchResult &resolvedAt(int row) const;

    mutable QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    int _searchTermEditDelay = 800;
    QPointer<AccountState> _accountState;
};

} // namespace TWC
