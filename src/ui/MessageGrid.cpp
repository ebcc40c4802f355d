/*
 * Shows a mailbox's messages as a table: a model maps visible rows through an index to entries of
 * the box, a delegate paints the cells and a header view draws titles or pictures. Columns are
 * identified by field type, so reading, painting, widths and clicks first translate a column
 * number into its type. Box and index come from outside through setSource, and after a change in
 * them refresh or rowChanged has to be called for the view to follow. The grid turns mouse and key
 * input into markClicked, rowShown and spacePressed and changes no entry itself.
 */
#include "ui/MessageGrid.h"

#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "ui/DialogParts.h"
#include "ui/MainPictures.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace qv::ui {

using namespace qv::classify;

namespace {

// The lowest byte is red, then green, then blue: 255 gives pure red and 16711680 (0xFF0000) pure
// blue. The top byte is ignored, and the unsigned copy keeps the shifts well defined for negative
// values.
QColor storedColour(qint32 value)
{
    const auto v = static_cast<quint32>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// Gives -1 when the field is empty or not a number, which callers must tell apart from a real 0.
// The range is not checked here.
int probabilityOf(const check::MessageEntry &entry)
{
    bool ok = false;
    const int p = entry.value(kProbability).trimmed().toInt(&ok);
    return ok ? p : -1;
}

} // namespace

// ---------------------------------------------------------------- model

MessageListModel::MessageListModel(QObject *parent) : QAbstractTableModel(parent) {}

// The model works on the caller's box and index rather than on copies, so both must stay alive
// until the next call. Either may be null. The cached fields are dropped because they are keyed by
// entry number, and the same number means another message in the new box.
void MessageListModel::setSource(check::TMailBox *box, const check::TSStringList *index)
{
    beginResetModel();
    m_box = box;
    m_index = index;
    m_sent.clear();
    endResetModel();
}

// Position in the list is the column number and the value is the field type. A full reset is
// needed, as the number of columns may change.
void MessageListModel::setColumns(const QList<int> &types)
{
    beginResetModel();
    m_columns = types;
    endResetModel();
}

// Translates a visible row into an entry number, or -1 when there is no message behind it. The
// index may be out of step with the box: if it names entry 7 while the box holds 5, the range
// check gives -1 instead of a read past the end.
int MessageListModel::entryAt(int row) const
{
    if (!m_box || !m_index || !m_box->hasEntries())
        return -1;
    const int entry = m_index->entryAt(row);
    return entry >= 0 && entry < m_box->Entries.size() ? entry : -1;
}

// The pointer leads into the box's own list, so it must not be kept across a change of the
// entries.
const check::MessageEntry *MessageListModel::entryForRow(int row) const
{
    const int entry = entryAt(row);
    return entry < 0 ? nullptr : &m_box->Entries.at(entry);
}

// For changes in the same box or index. As a model reset it also makes the attached view drop its
// current row and selection.
void MessageListModel::refresh()
{
    beginResetModel();
    m_sent.clear();
    endResetModel();
}

// Repaints one row in all its columns without a reset, so the current row and the selection
// survive. Rows out of range are ignored.
void MessageListModel::rowChanged(int row)
{
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Without a box or entries there are 2 rows and with an empty index 1, although no message stands
// behind them. The count is therefore not the number of messages; callers have to ask entryAt.
int MessageListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (!m_box || !m_index || !m_box->hasEntries())
        return 2;
    return m_index->isEmpty() ? 1 : m_index->count();
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

// Answers the display and tooltip roles only; colours and fonts are the delegate's work. A row
// without an entry gives an empty value.
QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const check::MessageEntry *entry = entryForRow(index.row());
    const int type = columnType(index.column());
    if (!entry || type < 0)
        return {};
    QString text;
    switch (type) {
    case kFrom:
    case kTo:
    case kSubject:
        text = sentField(entryAt(index.row()), type);
        break;
    case kDate:
    case kSize:
        text = core::fromCp1251(entry->value(type));
        break;
    case kProbability:
        text = MessageGridDelegate::barText(*entry);
        break;
    // The remaining columns give their raw field as text although the delegate paints a picture
    // for the marks, and they have no tooltip.
    default:
        return role == Qt::DisplayRole ? QVariant(core::fromCp1251(entry->value(type))) : QVariant();
    }
    return role == Qt::ToolTipRole ? plainToolTip(text) : text;
}

// Prefers the Unicode field parsed from the message text and falls back to the entry's own CP1251
// value when the text is missing or the field came out empty. The entry number must be valid, as
// the box is read without a check; data() makes sure of that first.
QString MessageListModel::sentField(int entry, int type) const
{
    const QByteArray text = m_box->Texts.value(entry);
    SentFields &sent = m_sent[entry];
    // The parse is reused while the text's address and length are unchanged, so painting does not
    // parse the message for each cell. The stored pointer is only compared, not read through.
    if (sent.text != text.constData() || sent.size != text.size())
        sent = {text.constData(), text.size(), text.isEmpty() ? mail::UnicodeFields{} : mail::unicodeFields(text)};
    const QString &unicode = type == kFrom ? sent.fields.From : type == kTo ? sent.fields.To : sent.fields.Subject;
    return unicode.isEmpty() ? core::fromCp1251(m_box->Entries.at(entry).value(type)) : unicode;
}

// A column with a picture has an empty caption and gives its title as the tooltip; a column with a
// caption has no tooltip.
QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const int type = columnType(section);
    if (type < 0)
        return {};
    if (role == Qt::DisplayRole)
        return headerPicture(type) > 0 ? QString() : columnTitle(type);
    if (role == Qt::ToolTipRole && headerPicture(type) > 0)
        return columnTitle(type);
    return {};
}

// The catalogue key ends in the type number, so type 3 is looked up as ListHeaderTypeStr3.
QString MessageListModel::columnTitle(int type)
{
    return core::msg(QStringLiteral("ListHeaderTypeStr%1").arg(type));
}

// The results are the numbers of pictures::header; 0 means that the column shows its title as
// text.
int MessageListModel::headerPicture(int type)
{
    switch (type) {
    case kSpamMark: return 1;
    case kDeleteMark: return 2;
    case kWhiteListMark: return 3;
    case kAttachments: return 4;
    case kFoundAddress: return 5;
    default: return 0;
    }
}

// ---------------------------------------------------------------- delegate

MessageGridDelegate::MessageGridDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// Takes effect with the next painting; no repaint is asked for here.
void MessageGridDelegate::setSettings(const core::SettingsValues &values)
{
    m_settings = values;
}

// The first match wins: a rule's colour, then the delete mark if chDelHigh is on, then the
// probability. With thresholds of 30 and 70, a probability of 30 is not spam, 31 to 69 is
// undecided and 70 to 100 is spam. A missing probability (-1) or one above 100 also gets the
// undecided look.
MessageGridDelegate::RowLook MessageGridDelegate::rowLook(const check::MessageEntry &entry,
                                                          const core::SettingsValues &s)
{
    const QByteArray colour = entry.value(kColour);
    if (colour != "d") {
        bool ok = false;
        // Read as 64 bits and then narrowed, so a colour written as an unsigned 32-bit number
        // works like its signed form: 4294967295 and -1 give the same bits. Text that is no number
        // falls through to the tests below.
        const qint64 value = colour.trimmed().toLongLong(&ok);
        if (ok) // a rule's colour: only the background changes
            return {storedColour(static_cast<qint32>(value)), QColor(Qt::black), false, false};
    }
    if (s.chDelHigh && entry.value(kDeleteMark) == "1")
        return {storedColour(s.crDelBg), storedColour(s.crDelFg), s.crDelBold, s.crDelItalic};
    const Thresholds t = ComputeThresholds(s.slider1, s.slider2);
    const int p = probabilityOf(entry);
    if (p >= 0 && p <= t.low)
        return {storedColour(s.crNoSpamBg), storedColour(s.crNoSpamFg), s.crNoSpamBold, s.crNoSpamItalic};
    if (p >= t.high && p <= 100)
        return {storedColour(s.crSpamBg), storedColour(s.crSpamFg), s.crSpamBold, s.crSpamItalic};
    return {storedColour(s.crUnkSpamBg), storedColour(s.crUnkSpamFg), s.crUnkSpamBold, s.crUnkSpamItalic};
}

// A virus name fills the bar whatever the probability says. Otherwise the value is held within 0
// to 100, so an unreadable probability (-1) gives an empty bar.
int MessageGridDelegate::barValue(const check::MessageEntry &entry)
{
    if (!entry.value(kVirusName).isEmpty())
        return 100;
    return qBound(0, probabilityOf(entry), 100);
}

// The number is shown as stored, without the limits of barValue: a stored 120 reads 120% beside a
// full bar.
QString MessageGridDelegate::barText(const check::MessageEntry &entry)
{
    const QByteArray virus = entry.value(kVirusName);
    if (!virus.isEmpty())
        return core::msg(u"txt_virus") + QStringLiteral(" (") + core::fromCp1251(virus) + QStringLiteral(")");
    return core::fromCp1251(entry.value(kProbability).trimmed()) + QLatin1Char('%');
}

QSize MessageGridDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {20, MessageGrid::kRowHeight};
}

// Works only for this model and this grid, as it needs the entry behind the row and the grid's
// current row and focus; with others it paints nothing.
void MessageGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const auto *model = qobject_cast<const MessageListModel *>(index.model());
    const auto *grid = qobject_cast<const MessageGrid *>(option.widget);
    if (!model || !grid)
        return;
    const QRect cell = option.rect;
    const check::MessageEntry *entry = model->entryForRow(index.row());
    const QPalette &palette = grid->palette();
    painter->save();
    // Rows without a message are filled with the plain background, so they look like empty space.
    if (!entry) {
        painter->fillRect(cell, palette.color(QPalette::Base));
        painter->restore();
        return;
    }

    RowLook look;
    // The test goes by row, not by cell, so the whole current row is highlighted, and this takes
    // precedence over the colours of rowLook. Without focus the background changes to a disabled
    // colour, which is why the grid repaints when focus comes or goes.
    if (grid->currentIndex().isValid() && grid->currentIndex().row() == index.row()) {
        look.background = grid->hasFocus() ? palette.color(QPalette::Active, QPalette::Highlight)
                                           : palette.color(QPalette::Disabled, QPalette::WindowText);
        look.text = palette.color(QPalette::Active, QPalette::HighlightedText);
    } else {
        look = rowLook(*entry, m_settings);
    }
    painter->fillRect(cell.adjusted(-1, 0, 1, 0), look.background);
    if (m_settings.chListRectangle) {
        painter->setPen(QColor(192, 192, 192));
        painter->drawRect(cell.adjusted(-1, -1, 0, 0));
    }

    // The font is set before any text is measured below, since bold text is wider and would
    // otherwise be cut at the wrong place.
    QFont font = option.font;
    font.setBold(look.bold);
    font.setItalic(look.italic);
    painter->setFont(font);

    const int type = model->columnType(index.column());
    const QRect textArea = cell.adjusted(2, 0, -2, 0);
    // Centres the picture, but in a column narrower than kMinimumColumn it starts 2 pixels from
    // the left, so that its beginning stays visible.
    auto icon = [&](int number) {
        const QPixmap pm = pictures::mark(number);
        const int x = cell.width() < MessageGrid::kMinimumColumn ? cell.left() + 2
                                                                 : cell.left() + (cell.width() - pm.width()) / 2;
        painter->drawPixmap(x, cell.top() + 1, pm);
    };
    // Only the exact value 1 counts as set; an empty field or other text counts as not set.
    auto flag = [&](int field) { return entry->value(field) == "1"; };

    switch (type) {
    case kFrom:
    case kTo:
    case kSubject:
    case kDate:
    case kSize: {
        painter->setPen(look.text);
        // The model's text, so the screen shows what a screen reader reads.
        const QString text = index.data(Qt::DisplayRole).toString();
        const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, textArea.width());
        painter->drawText(textArea, Qt::AlignVCenter | (type == kSize ? Qt::AlignRight : Qt::AlignLeft), shown);
        break;
    }
    case kSpamMark: icon(flag(kSpamMark) ? 1 : 0); break;
    case kDeleteMark: icon(flag(kDeleteMark) ? 3 : 2); break;
    case kWhiteListMark: icon(flag(kWhiteListMark) ? 5 : 4); break;
    case kAttachments: icon(flag(kAttachments) ? 8 : 6); break;
    case kFoundAddress: icon(flag(kFoundAddress) ? 7 : 6); break;
    case kProbability: {
        const int top = cell.top() + 1;
        const QPixmap strip = pictures::progress(1);
        // The strip is 2 pixels wide, so this step lays the copies side by side without gaps.
        for (int x = cell.left(); x < cell.right(); x += 2)
            painter->drawPixmap(x, top, strip);
        const int value = barValue(*entry);
        // In a cell 103 pixels wide a value of 50 gives (103 - 3) * 50 / 100 = 50 pixels. Cells of
        // 3 pixels or less give no positive width and are skipped by the test below.
        const int fill = (cell.width() - 3) * value / 100;
        if (fill > 0)
            painter->drawPixmap(QRect(cell.left() + 2, top, fill, 15), pictures::progress(2));
        // The ends come after the fill on purpose: at 100 the fill, which starts 2 pixels in, runs
        // under the right end and has to be covered by it.
        const QPixmap right = pictures::progress(3);
        painter->drawPixmap(cell.right() + 1 - 3, top, right);
        painter->drawPixmap(cell.left(), top, pictures::progress(0));
        const bool virus = !entry->value(kVirusName).isEmpty();
        // Starts from the option's font again, so the row's bold or italic does not reach the bar;
        // only a virus name is bold, and white on the full bar.
        QFont barFont = option.font;
        barFont.setBold(virus);
        barFont.setItalic(false);
        painter->setFont(barFont);
        painter->setPen(virus ? Qt::white : Qt::black);
        const QString text = painter->fontMetrics().elidedText(barText(*entry), Qt::ElideRight, textArea.width());
        painter->drawText(QRect(cell.left(), top, cell.width(), 15), Qt::AlignCenter, text);
        break;
    }
    default:
        break;
    }
    painter->restore();
}

// ---------------------------------------------------------------- header

MessageGridHeader::MessageGridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setFixedHeight(MessageGrid::kHeaderHeight);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Sections without a picture are drawn whole by the style, with the title as text. For the others
// the style draws just the frame, and the picture goes on top, placed by the same rule as the
// marks in the cells.
void MessageGridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const auto *m = qobject_cast<const MessageListModel *>(model());
    const int type = m ? m->columnType(logicalIndex) : -1;
    const int picture = MessageListModel::headerPicture(type);
    if (picture == 0) {
        // Titles are cut with an ellipsis; the style draws the frame.
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        // The 8 pixels leave the style room for its margins, so the ellipsis is not cut off.
        opt.text = fontMetrics().elidedText(MessageListModel::columnTitle(type), Qt::ElideRight, rect.width() - 8);
        opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        style()->drawControl(QStyle::CE_Header, &opt, painter, this);
        return;
    }
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    const QPixmap pm = pictures::header(picture);
    const int x = rect.width() < MessageGrid::kMinimumColumn ? rect.left() + 2
                                                             : rect.left() + (rect.width() - pm.width()) / 2;
    painter->drawPixmap(x, rect.top() + (rect.height() - pm.height()) / 2, pm);
}

// Tooltips are answered here from the model's headerData, and returning true keeps the base class
// from handling them too. An empty hint takes away a tip left over from a neighbouring section.
bool MessageGridHeader::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int section = logicalIndexAt(help->pos());
        const QString hint = model() ? model()->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString()
                                     : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this);
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

// ---------------------------------------------------------------- view

MessageGrid::MessageGrid(QWidget *parent)
    : QTableView(parent), m_model(new MessageListModel(this)), m_delegate(new MessageGridDelegate(this))
{
    setObjectName(QStringLiteral("sgMails"));
    // setModel makes a new selection model, so it must come before the currentChanged connection
    // below; a later change of model would lose that connection.
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHorizontalHeader(new MessageGridHeader(this));
    horizontalHeader()->setModel(m_model);
    horizontalHeader()->setStretchLastSection(false);
    // Lets a stored width go down to one pixel, the lower limit in applyColumns; a larger minimum
    // would widen such columns.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The minimum first: the style's own minimum (the font height) would
    // otherwise hold the rows above 17 pixels.
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setShowGrid(false);
    // Rows are selected for the list menu (Shift/Ctrl-click, Shift+arrows);
    // the current row still drives the preview.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells have no editors; marks are changed by whoever receives markClicked and spacePressed.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    // Tab moves on to the next widget instead of the next cell.
    setTabKeyNavigation(false);
    // The delegate paints the whole current row; the view itself repaints
    // only the cell that was current and the one that is.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                // Either index may be invalid, for example the previous one at the first
                // selection. The update covers the full width of the viewport, so the old
                // highlight goes and the new one appears in all columns.
                for (const QModelIndex &index : {previous, current})
                    if (index.isValid())
                        viewport()->update(0, rowViewportPosition(index.row()), viewport()->width(),
                                           rowHeight(index.row()));
            });
}

// The widths are indexed by field type, not by position: with types 5 and 2, column 0 takes
// widths[5] and column 1 takes widths[2]. The columns must be set first, since a width can only be
// given to an existing section. A type outside the array gets 80, and widths below 1 become 1.
void MessageGrid::applyColumns(const QList<int> &types,
                               const std::array<qint32, core::SettingsValues::kColumnCount> &widths)
{
    m_model->setColumns(types);
    for (int c = 0; c < types.size(); ++c) {
        const int type = types.at(c);
        const int width = type >= 0 && type < int(widths.size()) ? widths.at(size_t(type)) : 80;
        setColumnWidth(c, qMax(1, width));
    }
}

// The reverse of applyColumns. Types that are not shown keep the width they had in the array, so a
// hidden column can come back at its old size.
void MessageGrid::storeWidths(std::array<qint32, core::SettingsValues::kColumnCount> &widths) const
{
    const QList<int> &types = m_model->columns();
    for (int c = 0; c < types.size(); ++c) {
        const int type = types.at(c);
        if (type >= 0 && type < int(widths.size()))
            widths[size_t(type)] = columnWidth(c);
    }
}

void MessageGrid::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = index;
    // A click into a very narrow column opens it to a usable width. The index taken before the
    // change is still the right one, as widening does not renumber columns.
    if (index.isValid() && columnWidth(index.column()) < kMinimumColumn)
        setColumnWidth(index.column(), kMinimumColumn);
    // A mark cell keeps the current row where it is (except in the first
    // column), so ticking marks down a column does not jump the preview.
    if (index.isValid() && isMarkType(m_model->columnType(index.column())) && index.column() != 0) {
        // The base class is skipped, so neither the current row nor the selection changes. The
        // mark itself is reported at release, not here.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

// The cell under the pointer at release decides, and the base class runs first so that its own
// work is finished when the receivers are called. Rows without a message report nothing.
void MessageGrid::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mouseReleaseEvent(event);
    if (!index.isValid() || m_model->entryAt(index.row()) < 0)
        return;
    const int type = m_model->columnType(index.column());
    if (isMarkType(type))
        Q_EMIT markClicked(index.row(), type);
    else
        Q_EMIT rowShown(index.row());
}

void MessageGrid::keyPressEvent(QKeyEvent *event)
{
    // Space without modifiers is used up here, because the base class would change the selection
    // with it. With Ctrl or Shift held it still goes to the base class.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        const int row = currentIndex().row();
        if (currentIndex().isValid() && m_model->entryAt(row) >= 0)
            Q_EMIT spacePressed(row);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
    // The base class has already moved the current index, so the signal carries the new row. It is
    // sent even if the row did not change, as with Up in the first row. Unlike at a mouse release
    // the row is not checked with entryAt, so a receiver can get a row without a message.
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (currentIndex().isValid())
            Q_EMIT rowShown(currentIndex().row());
        break;
    default:
        break;
    }
}

// The current row's background depends on the focus, and a focus change alone does not promise a
// repaint of the whole row, so the viewport is updated here and in focusOutEvent.
void MessageGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void MessageGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

} // namespace qv::ui
