/*
 * Sorts the rows of a share model by the share that each carries in ShareModel::ShareRole.
 * lessThan ranks by type first: the placeholder link leads, other links follow, the internal link
 * closes the list, and the remaining types stand in between by their enum number. Within a type,
 * links compare by label and the remaining shares by the recipient's formatted name. A row without
 * a readable share isn't put before another.
 */
#include "sortedsharemodel.h"

#include "share.h"
#include "sharemodel.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.quillmere.sortedsharemodel", QtInfoMsg)

namespace {

const SharePtr *shareIn(const QVariant &value)
{
    // The pointer leads into the variant's own storage, so the variant must outlive it; lessThan
    // keeps both variants in local variables for that.
    return value.metaType() == QMetaType::fromType<SharePtr>() ? static_cast<const SharePtr *>(value.constData()) : nullptr;
}

} // namespace

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // One call is enough: QSortFilterProxyModel sorts dynamically by default and puts later rows
    // in place itself.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    // Every insertion compares rows several times: the shares are read in place, not copied out of the values.
    const QVariant leftValue = sourceLeft.data(ShareModel::ShareRole);
    const QVariant rightValue = sourceRight.data(ShareModel::ShareRole);
    const SharePtr *leftShare = shareIn(leftValue);
    const SharePtr *rightShare = shareIn(rightValue);
    if (!leftShare || !rightShare || !*leftShare || !*rightShare)
        return false;
    const SharePtr &left = *leftShare;
    const SharePtr &right = *rightShare;

    const Share::ShareType leftType = left->getShareType();
    const Share::ShareType rightType = right->getShareType();
    if (leftType == Share::TypePlaceholderLink)
        return true;
    if (leftType == Share::TypeInternalLink)
        return false;
    if (rightType == Share::TypePlaceholderLink)
        return false;
    if (rightType == Share::TypeInternalLink)
        return true;

    if (leftType == Share::TypeLink) {
        if (rightType != Share::TypeLink)
            return true;
        const auto *leftLink = qobject_cast<const LinkShare *>(left.data());
        const auto *rightLink = qobject_cast<const LinkShare *>(right.data());
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    if (rightType == Share::TypeLink)
        return false;
    if (leftType != rightType)
        return int(leftType) < int(rightType);

    const ShareePtr leftSharee = left->getShareWith();
    const ShareePtr rightSharee = right->getShareWith();
    // A share without a recipient comes after those of its type that have one.
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace TWC
