/*
 * Keeps a table of every module the window knows about: one row per device record and one per open
 * firmware flash panel, refreshed on a timer by ModuleList. On each refresh the model matches
 * records by kind and serial and flash panels by pointer to existing rows, reads their current
 * values, marks unmatched rows gone, removes gone rows once they expire or their module appears
 * under another row, and appends new rows at the end. It then finds live records whose CAN
 * identifier lists overlap, and tells views only the cells that changed. ModuleList is the view:
 * it runs the timer, turns selections into update, kind-update and recover requests, copies the
 * table as aligned text and reports double-clicked rows.
 */
#include "app/ModuleList.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"
#include "devices/AnnouncingDevice.h"
#include "devices/CurrentBoard.h"
#include "devices/ModuleFamily.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/FlashWidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QStyle>

#include <algorithm>

namespace {

// A measuring module's data identifiers lie in the few after its CAN ID (the current
// board's reach CAN ID + 4): the record itself says which of them are its own.
constexpr quint32 kDataBlockProbe = 8;

// Standard identifiers (up to 0x7FF) are padded to 3 hex digits and extended ones to 8: 0x12 gives
// "0x012", 0x18FF1234 gives "0x18FF1234".
QString identifierText(quint32 id)
{
    return QStringLiteral("0x")
        + QString::number(id, 16).toUpper().rightJustified(id > 0x7FF ? 8 : 3, QLatin1Char('0'));
}

// "0x430-0x432" for three or more in a row, "0x500, 0x501, 0x504" otherwise.
QString identifiersText(const QVector<quint32> &ids)
{
    // Scans runs of consecutive values. {0x430, 0x431, 0x432, 0x500, 0x501} gives "0x430-0x432,
    // 0x500, 0x501", because a run of two is listed one by one.
    QStringList parts;
    for (int i = 0; i < ids.size();) {
        int j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        if (j - i >= 2) {
            parts << identifierText(ids[i]) + QLatin1Char('-') + identifierText(ids[j]);
        } else {
            for (int k = i; k <= j; ++k)
                parts << identifierText(ids[k]);
        }
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString versionText(float version)
{
    // Zero or negative means no version was reported, which leaves the cell blank.
    return version > 0.0f ? QString::number(double(version), 'f', 2) : QString();
}

// Measuring modules keep 0 = 125K .. 3 = 1M; the current board its own 1 = 1M,
// 2 = 500K, 0 until it has said.
QString bitRateText(const Device &device)
{
    static const char *const rates[] = {"125K", "250K", "500K", "1M"};
    switch (device.kind()) {
    case DeviceKind::Baro:
    case DeviceKind::IMU:
    case DeviceKind::KV8:
        // An index of 4 or more leaves the cell blank.
        return device.bitRateIndex < 4 ? QLatin1String(rates[device.bitRateIndex]) : QString();
    case DeviceKind::CurrentBoard:
        return device.bitRateIndex == 1 ? QStringLiteral("1M")
             : device.bitRateIndex == 2 ? QStringLiteral("500K")
                                        : QString();
    default:
        return QString();
    }
}

// The first identifier both ascending lists hold; false when they share none.
bool firstShared(const QVector<quint32> &a, const QVector<quint32> &b, quint32 *shared)
{
    // Walks both lists together, advancing whichever holds the smaller value. For a = {0x430,
    // 0x431} and b = {0x431, 0x500}, 0x430 < 0x431 moves `i`, then both hold 0x431. This relies on
    // both lists being ascending.
    auto i = a.cbegin();
    auto j = b.cbegin();
    while (i != a.cend() && j != b.cend()) {
        if (*i == *j) {
            *shared = *i;
            return true;
        }
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

} // namespace

ModuleListModel::ModuleListModel(ModuleListSource source, QObject *parent)
    : QAbstractTableModel(parent)
    , m_source(std::move(source))
{
}

double ModuleListModel::silentAfterSeconds() const
{
    // Never later than the window's own limit, so a row is seen silent before it goes.
    return std::min(kSilentAfterSeconds, m_source.dropAfterSeconds / 2.0);
}

// Records what the bootloader's greeting says about a flash panel so that `readFlashPanel` can
// later show it.
void ModuleListModel::noteFlashPanel(FlashWidget *panel, const CANMessage &announcement)
{
    if (!panel)
        return;
    FlashInfo info;
    info.replyId = announcement.id;
    // The first four data bytes, read little-endian, are the firmware module type that
    // `families::byFirmwareType` maps to a family.
    info.moduleType = FirmwareBundle::moduleType(can::littleEndian32(announcement.data));
    m_flashInfo.insert(panel, info);
    // The bootloader says its serial number a moment after its greeting.
    connect(panel, &FlashWidget::updateTitle, this, [this, panel](const QString &serial) {
        // A title that is not a whole number leaves the serial unknown.
        bool ok = false;
        const uint n = serial.toUInt(&ok);
        auto it = m_flashInfo.find(panel);
        if (ok && it != m_flashInfo.end()) {
            it->serial = n;
            it->serialKnown = true;
        }
    });
    // Without this the map would keep entries for closed panels.
    connect(panel, &QObject::destroyed, this, [this, panel] { m_flashInfo.remove(panel); });
}

// Fills the visible cells, identifiers and live or silent state of a record's row from its device.
// Kind and serial come from the row being matched in `refresh`.
void ModuleListModel::readRecord(Row &row, const Device &device) const
{
    const ModuleFamily *family = families::byKind(device.kind());
    row.cells[KindColumn] = families::kindName(device.kind());
    row.cells[SerialColumn] = QString::number(device.serialNumber);
    row.cells[FirmwareColumn] = versionText(device.firmwareVersion);
    row.cells[BitRateColumn] = bitRateText(device);

    row.ids.clear();
    if (dynamic_cast<const AnnouncingDevice *>(&device)) {
        // A headless module talks on its serial pair, announcements included.
        const quint32 id = Device::serialIdentifier(family ? family->announcementBase : 0, 2,
                                                    device.serialNumber);
        if (id != Device::kInvalidIdentifier)
            row.ids.append(id);
    } else if (device.kind() != DeviceKind::CurrentBoard || device.canId != 0) {
        // (A current board's CAN ID is 0 until it has told it.)
        for (quint32 id = device.canId; id < device.canId + kDataBlockProbe; ++id) {
            if (device.acceptsIdentifier(id))
                row.ids.append(id);
        }
    }
    row.cells[IdentifiersColumn] = identifiersText(row.ids);
    row.heard = true;
    row.lastSeen = device.lastSeen();

    // `m_now` is set by `refresh` before any row is read, so every row of one refresh is judged
    // against the same instant.
    const double silentFor = m_now - row.lastSeen;
    row.state = silentFor > silentAfterSeconds() ? State::Silent : State::Live;
    row.stateTip = row.state == State::Silent
                       ? tr("Nothing heard for %1 s; the window lets a module go after %2 s of silence.")
                             .arg(silentFor, 0, 'f', 1)
                             .arg(m_source.dropAfterSeconds)
                       : QString();
}

// Fills a flash panel's row from what `noteFlashPanel` stored and from the panel's widgets.
// Firmware types with no known family show kind None and "bootloader".
void ModuleListModel::readFlashPanel(Row &row, FlashWidget &panel) const
{
    const FlashInfo info = m_flashInfo.value(&panel);
    const ModuleFamily *family = families::byFirmwareType(info.moduleType);
    row.kind = family ? family->kind : DeviceKind::None;
    row.serial = info.serial;
    row.serialKnown = info.serialKnown;
    row.cells[KindColumn] = family ? QString::fromLatin1(family->displayName) : tr("bootloader");
    row.cells[SerialColumn] = info.serialKnown ? QString::number(info.serial) : QString();
    // The flash panel shows what the bootloader reported ("Version: 1.23"); a blank
    // module has none.
    const auto *version = panel.findChild<QLabel *>(QStringLiteral("_lblVersion"));
    const QString shown = version ? version->text() : QString();
    const QString prefix = QStringLiteral("Version: ");
    // "Version: 1.23" gives "1.23"; any other label text gives a blank cell.
    row.cells[FirmwareColumn] = shown.startsWith(prefix) ? shown.mid(prefix.size()) : QString();
    row.ids.clear();
    // A reply identifier of 0 means none was stored, which leaves the identifier list empty.
    if (info.replyId != 0)
        row.ids.append(info.replyId);
    row.cells[IdentifiersColumn] = identifiersText(row.ids);
    row.cells[BitRateColumn].clear();
    // Not heard, so the Last heard cell stays blank for this row.
    row.heard = false;
    row.state = panel.isUpdating() ? State::Flashing : State::InBootloader;
    row.stateTip = panel.isUpdating()
                       ? tr("Writing block %1 of %2").arg(panel.currentBlock()).arg(panel.blockCount())
                       : QString();
}

// Rows already claimed in this refresh are skipped, so each row serves at most one target. A
// flash-panel row whose panel was deleted holds a null QPointer and never matches.
int ModuleListModel::matchRow(const Row &wanted, const QVector<bool> &matched) const
{
    for (int r = 0; r < m_rows.size(); ++r) {
        const Row &row = m_rows[r];
        if (matched[r] || row.what != wanted.what)
            continue;
        if (wanted.what == Target::Record ? row.kind == wanted.kind && row.serial == wanted.serial
                                          : row.panel && row.panel == wanted.panel)
            return r;
    }
    return -1;
}

// True when a gone row's module, by kind and serial, still has a row that is not gone. Rows with
// an unknown serial or kind None never qualify.
bool ModuleListModel::standsForLiveModule(const Row &gone) const
{
    if (!gone.serialKnown || gone.kind == DeviceKind::None)
        return false;
    for (const Row &row : m_rows) {
        if (row.state != State::Gone && row.serialKnown && row.kind == gone.kind && row.serial == gone.serial)
            return true;
    }
    return false;
}

// Compares every pair of live records with identifiers. Each pair reports only its first shared
// identifier, noted on both rows, and one line is added for each other row it overlaps.
void ModuleListModel::findConflicts()
{
    for (Row &row : m_rows)
        row.conflict.clear();
    auto takesPart = [](const Row &row) {
        return row.what == Target::Record && row.state != State::Gone && !row.ids.isEmpty();
    };
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!takesPart(m_rows[i]))
            continue;
        for (int j = i + 1; j < m_rows.size(); ++j) {
            quint32 id = 0;
            if (!takesPart(m_rows[j]) || !firstShared(m_rows[i].ids, m_rows[j].ids, &id))
                continue;
            auto note = [&](Row &row, const Row &other) {
                if (!row.conflict.isEmpty())
                    row.conflict += QLatin1Char('\n');
                row.conflict += tr("Also on %1: %2 %3")
                                    .arg(identifierText(id), other.cells[KindColumn], other.cells[SerialColumn]);
            };
            note(m_rows[i], m_rows[j]);
            note(m_rows[j], m_rows[i]);
        }
    }
}

void ModuleListModel::refresh()
{
    // What each row showed, to tell the views only the cells that changed.
    QVector<QStringList> before;
    before.reserve(m_rows.size());
    auto signature = [this](const Row &row) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(row, c);
        return cells << row.stateTip << row.conflict;
    };
    for (const Row &row : qAsConst(m_rows))
        before << signature(row);

    // Without a clock source `m_now` is 0.
    m_now = m_source.now ? m_source.now() : 0.0;
    QVector<bool> matched(m_rows.size(), false);
    QVector<Row> added;
    // The module's row if it has one (gone or not), else a new one at the end.
    auto take = [&](Row wanted, const std::function<void(Row &)> &read) {
        const int r = matchRow(wanted, matched);
        if (r >= 0)
            matched[r] = true;
        Row &row = r >= 0 ? m_rows[r] : wanted;
        read(row);
        if (r < 0)
            added << row;
    };
    const QVector<Device *> devices = m_source.devices ? m_source.devices() : QVector<Device *>();
    for (const Device *device : devices) {
        Row wanted;
        wanted.kind = device->kind();
        wanted.serial = device->serialNumber;
        take(wanted, [&](Row &row) { readRecord(row, *device); });
    }
    const QVector<FlashWidget *> panels = m_source.flashPanels ? m_source.flashPanels() : QVector<FlashWidget *>();
    for (FlashWidget *panel : panels) {
        Row wanted;
        wanted.what = Target::FlashPanel;
        wanted.panel = panel;
        take(wanted, [&](Row &row) { readFlashPanel(row, *panel); });
    }

    for (int r = 0; r < m_rows.size(); ++r) {
        Row &row = m_rows[r];
        if (matched[r] || row.state == State::Gone)
            continue;
        // `goneAt` is set only on the change to Gone, so the row's time keeps counting from when
        // the module first went.
        row.state = State::Gone;
        row.goneAt = m_now;
    }
    for (Row &row : m_rows) {
        if (row.state == State::Gone)
            row.stateTip = tr("The window has let this module go; its row stays for %1 s.").arg(m_goneRowSeconds);
    }

    // Gone rows leave after their time, and at once when the module is back under
    // another row (a module that went into its bootloader, or came out of it).
    for (int r = m_rows.size() - 1; r >= 0; --r) {
        const Row &row = m_rows[r];
        if (row.state != State::Gone)
            continue;
        // Runs backwards so that removing a row does not shift the rows still to be checked.
        // `before` loses the same index to stay parallel with `m_rows`. Rows in `added` are not in
        // `m_rows` yet, so they are checked separately from `standsForLiveModule`.
        if (m_now - row.goneAt < m_goneRowSeconds && !standsForLiveModule(row)
            && !std::any_of(added.cbegin(), added.cend(), [&row](const Row &a) {
                   return a.serialKnown && row.serialKnown && a.kind == row.kind && a.serial == row.serial;
               }))
            continue;
        beginRemoveRows(QModelIndex(), r, r);
        m_rows.remove(r);
        before.remove(r);
        endRemoveRows();
    }

    // Only the rows kept from before have an entry in `before`; appended rows are announced by the
    // insertion alone.
    const int kept = m_rows.size();
    if (!added.isEmpty()) {
        beginInsertRows(QModelIndex(), kept, kept + added.size() - 1);
        m_rows << added;
        endInsertRows();
    }

    findConflicts();

    for (int r = 0; r < kept; ++r) {
        // Entries past `ColumnCount` are the state tip and the conflict, which feed tooltips and
        // colours rather than any cell text.
        const QStringList now = signature(m_rows[r]);
        const QStringList &was = before[r];
        // A new state or conflict recolours the whole row.
        if (now.mid(ColumnCount) != was.mid(ColumnCount) || now[StateColumn] != was[StateColumn]) {
            emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
            continue;
        }
        int first = -1;
        int last = -1;
        // Sends the narrowest span that covers every changed column, for the display role only.
        // Last heard changes with the clock, so a heard row usually reports at least that cell.
        for (int c = 0; c < ColumnCount; ++c) {
            if (now[c] != was[c]) {
                if (first < 0)
                    first = c;
                last = c;
            }
        }
        if (first >= 0)
            emit dataChanged(index(r, first), index(r, last), {Qt::DisplayRole});
    }
    // (Rows inserted above went in with their conflicts already found.)
}

// An out-of-range row yields a default Target. `panel` is null once the flash panel has been
// deleted.
ModuleListModel::Target ModuleListModel::target(int row) const
{
    Target t;
    if (row < 0 || row >= m_rows.size())
        return t;
    const Row &r = m_rows[row];
    t.what = r.what;
    t.kind = r.kind;
    t.serial = r.serial;
    t.panel = r.panel.data();
    return t;
}

void ModuleListModel::noteUpdateResult(DeviceKind kind, quint32 serial, const QString &line)
{
    // Kept by kind and serial even when no row shows that module yet, so a row appearing later
    // still shows the line.
    m_updateResults.insert(qMakePair(int(kind), serial), line);
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].serialKnown && m_rows[r].kind == kind && m_rows[r].serial == serial)
            emit dataChanged(index(r, LastUpdateColumn), index(r, LastUpdateColumn), {Qt::DisplayRole});
    }
}

bool ModuleListModel::isStuckInBootloader(int row) const
{
    // True only for a flash-panel row whose panel still exists and is not writing.
    return row >= 0 && row < m_rows.size() && m_rows[row].what == Target::FlashPanel && m_rows[row].panel
           && m_rows[row].state == State::InBootloader;
}

ModuleListModel::State ModuleListModel::state(int row) const
{
    // An out-of-range row reads as Gone, which callers already treat as nothing to act on.
    return row >= 0 && row < m_rows.size() ? m_rows[row].state : State::Gone;
}

QString ModuleListModel::conflict(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].conflict : QString();
}

QString ModuleListModel::stateText(State state)
{
    switch (state) {
    case State::Live: return tr("live");
    case State::Silent: return tr("silent");
    case State::InBootloader: return tr("in bootloader");
    case State::Flashing: return tr("flashing");
    case State::Gone: return tr("gone");
    }
    return QString();
}

QString ModuleListModel::cellText(const Row &row, int column) const
{
    switch (column) {
    case LastHeardColumn:
        // Clamped at zero in case the record's time is later than `m_now`.
        return !row.heard ? QString()
                                : tr("%1 s ago").arg(std::max(0.0, m_now - row.lastSeen), 0, 'f', 1);
    case StateColumn:
        return stateText(row.state);
    case LastUpdateColumn:
        // Rows with an unknown serial show no result, even when one is stored for kind and serial
        // 0.
        return row.serialKnown ? m_updateResults.value(qMakePair(int(row.kind), row.serial)) : QString();
    default:
        return column >= 0 && column < ColumnCount ? row.cells[column] : QString();
    }
}

// Lays the table out in aligned columns, each as wide as its longest cell plus two spaces except
// the last. With cells "Module" and "KV8", the first column is 8 characters wide.
QString ModuleListModel::text() const
{
    QVector<QStringList> lines;
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c)
        header << headerData(c, Qt::Horizontal).toString();
    const bool anyConflict = std::any_of(m_rows.cbegin(), m_rows.cend(),
                                         [](const Row &row) { return !row.conflict.isEmpty(); });
    // A Conflict column is added only when at least one row has a conflict, and multi-line
    // conflicts are joined with "; ".
    if (anyConflict)
        header << tr("Conflict");
    lines << header;
    for (const Row &row : m_rows) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(row, c);
        if (anyConflict)
            cells << QString(row.conflict).replace(QLatin1Char('\n'), QStringLiteral("; "));
        lines << cells;
    }
    QVector<int> widths(header.size(), 0);
    for (const QStringList &cells : qAsConst(lines)) {
        for (int c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], int(cells[c].size()));
    }
    QString out;
    for (const QStringList &cells : qAsConst(lines)) {
        QString line;
        for (int c = 0; c < cells.size(); ++c)
            line += c + 1 < cells.size() ? cells[c].leftJustified(widths[c] + 2) : cells[c];
        // Trailing blanks of empty last cells help nobody.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

int ModuleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int ModuleListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ModuleListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const Row &row = m_rows[index.row()];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, column);
    case Qt::ToolTipRole: {
        // The conflict shows in every cell's tooltip, the state tip only in the State column's.
        QStringList tips;
        if (!row.conflict.isEmpty())
            tips << row.conflict;
        if (column == StateColumn && !row.stateTip.isEmpty())
            tips << row.stateTip;
        return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    case Qt::DecorationRole:
        if (column == IdentifiersColumn && !row.conflict.isEmpty())
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return QVariant();
    case Qt::BackgroundRole:
        if (!row.conflict.isEmpty())
            return QColor(255, 214, 214);
        return QVariant();
    case Qt::ForegroundRole:
        // Gone rows take the palette's disabled text colour, which comes before the silent
        // colouring below.
        if (row.state == State::Gone)
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        if (row.state == State::Silent && (column == StateColumn || column == LastHeardColumn))
            return QColor(176, 0, 0);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant ModuleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case KindColumn: return tr("Module");
    case SerialColumn: return tr("Serial");
    case FirmwareColumn: return tr("Firmware");
    case IdentifiersColumn: return tr("CAN identifiers");
    case BitRateColumn: return tr("Bit rate");
    case LastHeardColumn: return tr("Last heard");
    case StateColumn: return tr("State");
    case LastUpdateColumn: return tr("Last update");
    default: return QVariant();
    }
}

// Owns its model and refreshes it every `kRefreshMs`. Its actions double as the context menu
// through ActionsContextMenu.
ModuleList::ModuleList(ModuleListSource source, QWidget *parent)
    : QTableView(parent)
    , m_model(new ModuleListModel(std::move(source), this))
{
    setObjectName(QStringLiteral("moduleList"));
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setToolTip(tr("Double-click a module to bring up its tab or its firmware prompt"));

    m_copy = new QAction(tr("Copy as text"), this);
    m_copy->setObjectName(QStringLiteral("moduleListCopy"));
    m_copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while focus is on the table or one of its children.
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, &ModuleList::copyAsText);
    addAction(m_copy);

    m_update = new QAction(tr("Update firmware of the selected modules..."), this);
    m_update->setObjectName(QStringLiteral("moduleListUpdate"));
    connect(m_update, &QAction::triggered, this, [this] { emit updateRequested(selectedTargets()); });
    addAction(m_update);
    m_updateKind = new QAction(tr("Update firmware of every module of this kind..."), this);
    m_updateKind->setObjectName(QStringLiteral("moduleListUpdateKind"));
    // Requests the kind of the first selected target only, even when the selection mixes kinds.
    connect(m_updateKind, &QAction::triggered, this, [this] {
        const QVector<ModuleListModel::Target> targets = selectedTargets();
        if (!targets.isEmpty())
            emit updateKindRequested(targets.first().kind);
    });
    addAction(m_updateKind);
    m_recover = new QAction(tr("Recover (flash the last package used for this kind)"), this);
    m_recover->setObjectName(QStringLiteral("moduleListRecover"));
    // Acts on the current row, not the selection, and checks it again because the row may have
    // changed state since the action was enabled.
    connect(m_recover, &QAction::triggered, this, [this] {
        const QModelIndex index = currentIndex();
        if (index.isValid() && m_model->isStuckInBootloader(index.row()))
            emit recoverRequested(m_model->target(index.row()).panel);
    });
    addAction(m_recover);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    updateActions();
    // Action states also follow each timed refresh, because a row's state can change while the
    // selection stays the same.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ModuleList::updateActions);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &ModuleList::updateActions);

    connect(this, &QAbstractItemView::doubleClicked, this, &ModuleList::activateRow);
    connect(&m_timer, &QTimer::timeout, this, &ModuleList::refresh);
    m_timer.start(kRefreshMs);
}

void ModuleList::refresh()
{
    m_model->refresh();
    updateActions();
}

QVector<ModuleListModel::Target> ModuleList::selectedTargets() const
{
    QVector<ModuleListModel::Target> targets;
    // Gone rows and flash-panel rows are skipped, so only live or silent records can be updated.
    const QModelIndexList rows = selectionModel()->selectedRows();
    for (const QModelIndex &index : rows) {
        if (m_model->state(index.row()) == ModuleListModel::State::Gone)
            continue;
        const ModuleListModel::Target target = m_model->target(index.row());
        if (target.what == ModuleListModel::Target::Record)
            targets << target;
    }
    return targets;
}

void ModuleList::updateActions()
{
    // Only modules with a bootloader of their own that the window can ask into it
    // (the announcing ones) take part in a batch.
    const QVector<ModuleListModel::Target> targets = selectedTargets();
    // Every selected module's family needs a non-zero firmware type and a prompt text; one that
    // lacks either disables both update actions.
    const bool updatable = !targets.isEmpty() && std::all_of(targets.cbegin(), targets.cend(), [](const auto &t) {
        const ModuleFamily *family = families::byKind(t.kind);
        return family && family->firmwareType != 0 && family->promptText;
    });
    m_update->setEnabled(updatable);
    m_updateKind->setEnabled(updatable);
    const QModelIndex index = currentIndex();
    m_recover->setEnabled(index.isValid() && m_model->isStuckInBootloader(index.row()));
}

void ModuleList::copyAsText()
{
    QApplication::clipboard()->setText(m_model->text());
}

void ModuleList::noteFlashPanel(FlashWidget *panel, const CANMessage &announcement)
{
    m_model->noteFlashPanel(panel, announcement);
    // Refreshes at once so the new panel's row appears without waiting for the timer.
    refresh();
}

void ModuleList::keyPressEvent(QKeyEvent *event)
{
    // Copy is handled here as well as by the action.
    if (event == QKeySequence::Copy) {
        copyAsText();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activateRow(currentIndex());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Gone rows do nothing. Records report kind and serial, and flash panels only while the panel
// still exists.
void ModuleList::activateRow(const QModelIndex &index)
{
    if (!index.isValid() || m_model->state(index.row()) == ModuleListModel::State::Gone)
        return;
    const ModuleListModel::Target target = m_model->target(index.row());
    switch (target.what) {
    case ModuleListModel::Target::Record:
        emit recordActivated(int(target.kind), target.serial);
        return;
    case ModuleListModel::Target::FlashPanel:
        if (target.panel)
            emit flashPanelActivated(target.panel);
        return;
    case ModuleListModel::Target::Nothing:
        return;
    }
}
