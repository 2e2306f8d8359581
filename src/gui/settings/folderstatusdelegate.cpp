/*
 * Measures and paints the rows of the folder list and tracks which row the mouse is pressing.
 * sizeHint reserves the height that paint later fills, so the two must agree on fonts, margins and
 * the number of message lines. The static rectangle functions give the place of the buttons and of
 * the message area, and paint uses the button ones itself, so what is drawn and what they report
 * stay together. editorEvent records the pressed row, which paint reads to draw the add-folder
 * button sunken. Progress bars go through the pixmap cache, keyed by what affects their look.
 */
#include "settings/folderstatusdelegate.h"

#include "settings/folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QStyleOptionToolButton>

namespace TWC {

namespace {
    const QString moreIconName = QStringLiteral(":/client/theme/more.svg");
    const QString warningIconName = QStringLiteral(":/client/theme/warning");

    QString addFolderText() { return FolderStatusDelegate::tr("Add Folder Sync Connection"); }

    QFont progressFont(const QFont &font)
    {
        QFont result = font;
        result.setPointSize(font.pointSize() - 2);
        return result;
    }

    QSize addFolderButtonSize(const QStyleOptionButton &button)
    {
        // Measures with the font registered for push buttons, the same one paint sets before
        // drawing the label; with the row's font the text might not fit its button.
        const QFontMetrics metrics(QApplication::font("QPushButton"));
        return QApplication::style()->sizeFromContents(
            QStyle::CT_PushButton, &button, metrics.size(Qt::TextSingleLine, button.text));
    }

    const FolderStatusModel *folderModel(const QModelIndex &index)
    {
        // Null when the index is invalid or belongs to another kind of model; callers then fall
        // back to plain item handling.
        return qobject_cast<const FolderStatusModel *>(index.model());
    }

    // Draws `draw` (which paints into `rect`) through a pixmap of the process's
    // pixmap cache, found again by `key`; the key must name all that `draw`
    // depends on besides the rectangle's size and the device's pixel ratio.
    // `spill` is how far the drawing may reach outside `rect`.
    template <typename Draw>
    void drawCached(QPainter *painter, const QRect &rect, int spill, const QString &key, const Draw &draw)
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // A bar of 200x7 with a spill of 2 gives an area of 204x11, and at a pixel ratio of 2 a
        // pixmap of 408x22 pixels. The key holds the area and the ratio, so screens of different
        // density do not share a pixmap.
        const QRect area = rect.adjusted(-spill, -spill, spill, spill);
        const QString fullKey = key + QStringLiteral("-%1x%2@%3").arg(area.width()).arg(area.height()).arg(ratio);
        QPixmap pixmap;
        if (!QPixmapCache::find(fullKey, &pixmap)) {
            pixmap = QPixmap(area.size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            // Moves the drawing, which uses the view's coordinates, to the pixmap's origin. The
            // position therefore does not matter for the key, and equal bars in different rows
            // share one pixmap.
            p.translate(-area.topLeft());
            draw(&p);
            p.end();
            QPixmapCache::insert(fullKey, pixmap);
        }
        painter->drawPixmap(area.topLeft(), pixmap);
    }

    // The style draws a bar with antialiased outlines, many times the cost of
    // the rest of a card; the look depends only on what goes into the key.
    void drawProgressBar(
        QPainter *painter, QStyle *style, const QStyleOptionProgressBar &bar, const QWidget *widget)
    {
        // The class name stands beside the address because a later style object may be given the
        // same address. The bar's minimum and maximum are not in the key, since paint fixes them
        // at 0 and 100; a caller with other bounds would have to add them, or it would get the
        // wrong pixmap.
        const QString key = QStringLiteral("twc-folderbar-%1-%2-%3-%4-%5-%6")
                                .arg(quintptr(style), 0, 16)
                                .arg(QString::fromLatin1(style->metaObject()->className()))
                                .arg(bar.palette.cacheKey())
                                .arg(uint(bar.state))
                                .arg(int(bar.direction))
                                .arg(bar.progress);
        drawCached(painter, bar.rect, 2, key, [&](QPainter *p) { style->drawControl(QStyle::CE_ProgressBar, &bar, p, widget); });
    }
}

FolderStatusDelegate::FolderStatusDelegate()
    : QStyledItemDelegate()
    , _moreIcon(Theme::createColorAwareIcon(moreIconName))
{
}

FolderStatusDelegate::~FolderStatusDelegate() = default;

void FolderStatusDelegate::slotStyleChanged()
{
    // paint reuses the stored icon, so it has to be made anew when the style changes.
    _moreIcon = Theme::createColorAwareIcon(moreIconName);
}

// Shared by the row height, the button position and the painting, so a change here moves all three
// together.
QFont FolderStatusDelegate::headerFont(const QFont &font)
{
    QFont result = font;
    result.setWeight(QFont::Bold);
    result.setPointSize(font.pointSize() + 2);
    return result;
}

int FolderStatusDelegate::folderHeaderHeight(const QFontMetrics &subMetrics, const QFontMetrics &headerMetrics)
{
    // The header's own margin lies above the first line; the three small margins follow each of
    // the three lines. With line heights of 20 for the header and 16 for the others this gives 10
    // + 20 + 3 * 4 + 2 * 16 = 74. paint lays out its lines with the same margins.
    const int headerMargin = headerMetrics.height() / 2;
    const int margin = subMetrics.height() / 4;
    return headerMargin + headerMetrics.height() + margin * 3 + 2 * subMetrics.height();
}

QRect FolderStatusDelegate::addFolderButtonRect(QRect within, Qt::LayoutDirection direction)
{
    QStyleOptionButton button;
    button.text = addFolderText();
    const QSize size = addFolderButtonSize(button);
    // At the left edge and centred vertically: in a row 40 high, a button 24 high starts 8 below
    // the top. visualRect then mirrors it for right-to-left layouts.
    const QRect rect(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, rect);
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    // Cuts the row down to its header part, so the button stays beside the text however many
    // message boxes follow.
    within.setHeight(folderHeaderHeight(QFontMetrics(font), QFontMetrics(headerFont(font))));

    QStyle *style = QApplication::style();
    const int e = style->pixelMetric(QStyle::PM_ButtonIconSize);
    QStyleOptionToolButton button;
    button.rect.setSize(QSize(e, e));
    const QSize size = style->sizeFromContents(QStyle::CT_ToolButton, &button, QSize(e, e));
    const int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    // In a row from 0 to 399 with a spacing of 6 and a button 24 wide, the left edge is 399 - 6 -
    // 24 = 369. The result is already mirrored for the reading direction, so callers must not
    // mirror it again.
    const QRect rect(
        QPoint(within.right() - spacing - size.width(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, rect);
}

QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font;
    // Moves only the top edge, so what remains is the part of the row below the header, where the
    // message boxes lie.
    within.setTop(within.top() + folderHeaderHeight(QFontMetrics(font), QFontMetrics(headerFont(font))));
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const FolderStatusModel *model = folderModel(index);
    if (!model)
        return QStyledItemDelegate::sizeHint(option, index);

    // Views ask for the size on every change of a row; the font rarely changes.
    if (_measuredFont != option.font || !_measured) {
        const QFontMetrics sub(option.font);
        const QFontMetrics header(headerFont(option.font));
        _measuredFont = option.font;
        // A default font may equal the first one asked for, so the font comparison alone could
        // skip the first measurement and leave the heights at 0.
        _measured = true;
        _subHeight = sub.height();
        _headerHeight = header.height();
        _folderHeaderHeight = folderHeaderHeight(sub, header);
    }
    switch (model->rowKind(index)) {
    case FolderStatusModel::AddFolderRow: {
        QStyleOptionButton button;
        // Copies only the common part of the option, such as state, palette and rectangle; the
        // button's own fields keep their defaults.
        static_cast<QStyleOption &>(button) = option;
        button.text = addFolderText();
        QSize size = addFolderButtonSize(button);
        // The extra header line becomes free space above and below the button, which is centred in
        // the row.
        size.rheight() += _headerHeight;
        return size;
    }
    case FolderStatusModel::RootFolderRow: {
        int height = _folderHeaderHeight;
        // Each list that is not empty becomes one box: a line per message, a margin inside at the
        // top and bottom, and one more after it. With a header part of 74 and lines of 16, two
        // conflicts and one error need 74 + (12 + 32) + (12 + 16) = 146. Any change to the boxes
        // in paint has to be made here too, or they run into the next row.
        for (const int role : { FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
                 FolderStatusModel::InfoMessagesRole }) {
            const QStringList lines = index.data(role).toStringList();
            if (!lines.isEmpty())
                height += (_subHeight / 4) * 3 + int(lines.size()) * _subHeight;
        }
        // Only the height matters; paint fits the card to the width the row is given.
        return { 0, height };
    }
    default:
        return QStyledItemDelegate::sizeHint(option, index);
    }
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool addButton = index.data(FolderStatusModel::AddButtonRole).toBool();
    // A copy, because the add-folder row changes the way its selection is shown and the option
    // passed in is const.
    QStyleOptionViewItem baseOption = option;
    if (addButton)
        baseOption.showDecorationSelected = false;
    QStyledItemDelegate::paint(painter, baseOption, index);

    if (addButton) {
        QStyleOptionButton button;
        static_cast<QStyleOption &>(button) = option;
        // Needs the mouse over the row as well as the recorded press, so the button comes up again
        // when the pointer is dragged away.
        const bool pressed = (option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && _pressedRow == index;
        button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        button.text = addFolderText();
        button.rect = addFolderButtonRect(option.rect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        return;
    }

    const FolderStatusModel *model = folderModel(index);
    // Rows of other kinds are finished with the base class's painting above.
    if (!model || model->rowKind(index) != FolderStatusModel::RootFolderRow)
        return;

    painter->save();

    const QFont subFont = option.font;
    const QFont header = headerFont(option.font);
    const QFont messageFont = option.font;
    const QFontMetrics subMetrics(subFont);
    const QFontMetrics headerMetrics(header);
    const int headerMargin = headerMetrics.height() / 2;
    const int margin = subMetrics.height() / 4;

    const QIcon statusIcon = index.data(FolderStatusModel::StatusIconRole).value<QIcon>();
    const QString remotePath = index.data(FolderStatusModel::DisplayRemotePathRole).toString();
    const QString localPath = index.data(FolderStatusModel::LocalPathRole).toString();
    const QStringList conflicts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    const QStringList errors = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    const QStringList infos = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    const int percent = index.data(FolderStatusModel::OverallPercentRole).toInt();
    const QString overallText = index.data(FolderStatusModel::OverallTextRole).toString();
    const QString itemText = index.data(FolderStatusModel::ItemTextRole).toString();
    const int warnings = index.data(FolderStatusModel::WarningCountRole).toInt();
    const bool running = index.data(FolderStatusModel::SyncRunningRole).toBool();
    const bool connected = index.data(FolderStatusModel::ConnectedRole).toBool();
    const QString syncModeText = index.data(FolderStatusModel::SyncModeTextRole).toString();

    const QRect r = option.rect;
    const Qt::LayoutDirection direction = option.direction;
    // Left-aligned in the row's reading direction.
    const Qt::Alignment leading = QStyle::visualAlignment(direction, Qt::AlignLeft);

    // The rectangles from here on are laid out left to right and mirrored only at the moment of
    // drawing, through visualRect. Mirroring one earlier would upset those derived from it.
    QRect iconRect = r;
    iconRect.setLeft(r.left() + headerMargin);
    iconRect.setTop(r.top() + headerMargin);

    QRect headerRect = r;
    headerRect.setTop(r.top() + headerMargin);
    headerRect.setBottom(headerRect.top() + headerMetrics.height());
    headerRect.setRight(r.right() - headerMargin);

    QRect secondLine = headerRect;
    secondLine.setTop(headerRect.bottom() + margin);
    secondLine.setBottom(secondLine.top() + subMetrics.height());

    QRect thirdLine = secondLine;
    thirdLine.setTop(secondLine.bottom() + margin);
    thirdLine.setBottom(thirdLine.top() + subMetrics.height());

    // The icon is a square from the top of the header line to the bottom of the third line. For a
    // row at 0,0 with line heights of 20 and 16 it spans 10 to 70, 61 pixels each way, and the
    // text starts at 70 + 10 = 80.
    iconRect.setBottom(thirdLine.bottom());
    iconRect.setWidth(iconRect.height());

    const int nextToIcon = iconRect.right() + headerMargin;
    headerRect.setLeft(nextToIcon);
    secondLine.setLeft(nextToIcon);
    thirdLine.setLeft(nextToIcon);

    // The exception to the left-to-right layout: this one comes back mirrored, so below only its
    // width enters the calculations and its position is used as it is.
    const QRect moreButton = optionsButtonRect(r, direction);

    const QIcon::Mode iconMode = connected ? QIcon::Normal : QIcon::Disabled;
    const int iconSize = iconRect.width();
    painter->drawPixmap(QPoint(QStyle::visualRect(direction, r, iconRect).left(), iconRect.top()),
        statusIcon.pixmap(QSize(iconSize, iconSize), iconMode));

    // Drawn after the status icon so that it lies on top, in the icon's lower leading corner, and
    // only while a sync is running.
    if (warnings > 0 && running) {
        const QRect warningRect(iconRect.left(), iconRect.bottom() - 17, 16, 16);
        painter->drawPixmap(QStyle::visualRect(direction, r, warningRect).topLeft(),
            QIcon(warningIconName).pixmap(QSize(16, 16), iconMode));
    }

    // Text colour follows the row's state as the base painting does for its background: disabled,
    // active or inactive window, selected or not.
    QPalette::ColorGroup group = QPalette::Disabled;
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QPalette::ColorRole textRole = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                 : QPalette::Text;
    painter->setPen(option.palette.color(group, textRole));

    painter->setFont(header);
    painter->drawText(QStyle::visualRect(direction, r, headerRect), leading,
        headerMetrics.elidedText(remotePath, Qt::ElideRight, headerRect.width()));

    // Either text is enough to switch the second and third lines over to progress.
    const bool noProgress = overallText.isEmpty() && itemText.isEmpty();
    if (noProgress) {
        painter->setFont(subFont);
        painter->drawText(QStyle::visualRect(direction, r, secondLine), leading,
            subMetrics.elidedText(syncModeText, Qt::ElideRight, secondLine.width()));
        // Shortened in the middle, so the start of the path and the folder's own name both stay
        // visible.
        painter->drawText(QStyle::visualRect(direction, r, thirdLine), leading,
            subMetrics.elidedText(localPath, Qt::ElideMiddle, thirdLine.width()));
    }

    // Captured by reference and moved down by each box drawn, so the order of the calls is the
    // order on screen and an empty list takes no space. Starting at 74 with a margin of 4, two
    // lines of 16 make a box 40 high, and the next one starts at 117.
    int boxTop = iconRect.bottom() + margin;
    const auto drawBox = [&](const QStringList &lines, const QColor &fill) {
        if (lines.isEmpty())
            return;
        QRect box(QPoint(iconRect.left(), boxTop), QPoint(r.right() - margin, boxTop));
        box.setHeight(int(lines.size()) * subMetrics.height() + 2 * margin);
        painter->save();
        painter->setBrush(fill);
        painter->setPen(QColor(170, 170, 170));
        painter->drawRoundedRect(QStyle::visualRect(direction, r, box), 4, 4);
        // Set only after the outline has been drawn in grey. The restore at the end brings back
        // the row's own text colour, which the progress text still needs.
        painter->setPen(Qt::white);
        painter->setFont(messageFont);
        QRect lineRect(box.left() + margin, box.top() + margin, box.width() - 2 * margin, subMetrics.height());
        for (const QString &line : lines) {
            painter->drawText(QStyle::visualRect(direction, r, lineRect), leading,
                subMetrics.elidedText(line, Qt::ElideRight, box.width() - 2 * margin));
            lineRect.translate(0, subMetrics.height());
        }
        painter->restore();
        boxTop = box.bottom() + margin;
    };
    drawBox(conflicts, QColor(186, 186, 77));
    drawBox(errors, QColor(187, 77, 77));
    drawBox(infos, QColor(77, 77, 186));

    if (!noProgress) {
        const int textHeight = subMetrics.boundingRect(tr("File")).height();
        painter->save();
        // The bar and its text take the place of the second and third lines, which is why sizeHint
        // does not have to know about progress. The width leaves room for the "more" button: with
        // a right edge of 399, text from 80, margins of 10 and 4 and a button 24 wide, it is 399 -
        // 80 - 10 - 24 - 8 = 277.
        const QRect bar(nextToIcon, secondLine.top(),
            r.right() - nextToIcon - headerMargin - moreButton.width() - 2 * margin, 7);
        QStyleOptionProgressBar progressOption;
        // Set from scratch, not taken from the row, so selecting or hovering a row neither changes
        // the bar nor adds pixmaps to the cache. Without the horizontal flag the style would treat
        // the bar as vertical.
        progressOption.state = QStyle::State_Horizontal;
        progressOption.minimum = 0;
        progressOption.maximum = 100;
        progressOption.progress = percent;
        progressOption.rect = QStyle::visualRect(direction, r, bar);
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        drawProgressBar(painter, style, progressOption, option.widget);

        const QRect textRect(bar.left(), bar.bottom() + margin, bar.width(), textHeight);
        painter->setFont(progressFont(subFont));
        // With only the overall text present, the sync mode is shown here; the overall text itself
        // just decides that progress is drawn.
        painter->drawText(QStyle::visualRect(direction, r, textRect), leading | Qt::AlignVCenter,
            itemText.isEmpty() ? syncModeText : itemText);
        painter->restore();
    }

    painter->restore();

    QStyleOptionToolButton moreOption;
    moreOption.state = option.state;
    // The row's selection and focus are taken off, so the button does not look selected or focused
    // along with its row.
    moreOption.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    moreOption.state |= QStyle::State_Raised;
    moreOption.arrowType = Qt::NoArrow;
    moreOption.subControls = QStyle::SC_ToolButton;
    moreOption.rect = moreButton;
    moreOption.icon = _moreIcon;
    const int buttonIconSize = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    moreOption.iconSize = QSize(buttonIconSize, buttonIconSize);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &moreOption, painter, nullptr);
}

bool FolderStatusDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            QModelIndex pressed;
            // Without a button held the index stays invalid, so a plain move clears a press that
            // was still recorded.
            if (mouse->buttons())
                pressed = view->indexAt(mouse->position().toPoint());
            if (_pressedRow != pressed) {
                // The index is persistent, so it follows its row when others are inserted or
                // removed during the press. The whole viewport is repainted because the old row
                // and the new one may both look different now.
                _pressedRow = pressed;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        _pressedRow = QModelIndex();
        break;
    default:
        break;
    }
    // The event is only observed here; the base class still handles it and decides the result.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace TWC
