#include "sortedsharemodel.h"

#include "share.h"
#include "sharemodel.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.quillmere.sortedsharemodel", QtInfoMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    const auto left = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto right = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!left || !right)
        return false;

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
        const auto leftLink = left.objectCast<LinkShare>();
        const auto rightLink = right.objectCast<LinkShare>();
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
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace TWC
