#include "app/BusStatus.h"

#include "can/CANControl.h"
#include "panels/PanelSupport.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString identifierText(quint32 key)
{
    const bool extended = key & 0x80000000u;
    const quint32 id = key & 0x7FFFFFFFu;
    return QStringLiteral("0x")
        + QString::number(id, 16).toUpper().rightJustified(extended ? 8 : 3, QLatin1Char('0'));
}

QString rateText(double perSecond)
{
    return QString::number(perSecond, 'f', perSecond < 10 ? 1 : 0);
}

QString stateLine(const CANControl *controller, const can::BusSnapshot &s)
{
    if (s.state == pcan::BusState::Unknown)
        return s.bitRate == 0 ? BusStatusWidget::tr("closed") : can::stateName(s.state);
    return BusStatusWidget::tr("%1 since %2")
        .arg(can::stateName(s.state), busClockText(controller, s.stateSinceMs));
}

QString lastErrorLine(const CANControl *controller, const can::BusError &e)
{
    if (e.atMs < 0)
        return QString();
    return BusStatusWidget::tr("Last error %1 at %2: %3")
        .arg(e.statusName, busClockText(controller, e.atMs), e.plainLine);
}

QLabel *namedLabel(const char *name, bool wrap = false)
{
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(wrap);
    return label;
}

QTableWidget *makeTable(const QStringList &headers, const QString &name)
{
    auto *table = new QTableWidget(0, headers.size());
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // The names take what room there is; the figures keep to their width.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(headers.size() > 2 ? 1 : 0, QHeaderView::Stretch);
    return table;
}

void setRow(QTableWidget *table, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c) {
        QTableWidgetItem *item = table->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            table->setItem(row, c, item);
        }
        item->setText(cells[c]);
    }
}

} // namespace

QString busClockText(const CANControl *controller, qint64 atMs)
{
    const qint64 ago = controller->monitorTime() - atMs;
    return QDateTime::currentDateTime().addMSecs(-ago).toString(QStringLiteral("HH:mm:ss"));
}

BusHealthView::BusHealthView(CANControl *controller, ModuleNamer namer, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_namer(std::move(namer))
{
    setObjectName(QStringLiteral("busHealthView"));
    setWindowTitle(tr("Bus health"));
    auto *layout = new QVBoxLayout(this);

    m_plain = namedLabel("busHealthPlainLine", true);
    QFont bold = m_plain->font();
    bold.setBold(true);
    m_plain->setFont(bold);
    layout->addWidget(m_plain);

    auto *form = new QFormLayout;
    m_summary = namedLabel("busHealthSummary", true);
    m_state = namedLabel("busHealthState");
    m_counters = namedLabel("busHealthCounters");
    m_lastError = namedLabel("busHealthLastError", true);
    form->addRow(tr("Traffic:"), m_summary);
    form->addRow(tr("Bus state:"), m_state);
    form->addRow(tr("Error counters:"), m_counters);
    form->addRow(tr("Last error:"), m_lastError);
    layout->addLayout(form);

    auto *tables = new QHBoxLayout;
    m_modules = makeTable({tr("Module"), tr("Frames/s")}, QStringLiteral("busHealthModules"));
    m_identifiers = makeTable({tr("Identifier"), tr("Module"), tr("Frames/s"), tr("Frames")},
                              QStringLiteral("busHealthIdentifiers"));
    tables->addWidget(m_modules, 1);
    tables->addWidget(m_identifiers, 2);
    layout->addLayout(tables, 3);

    auto *timelineBox = new QGroupBox(tr("Bus states"));
    auto *timelineLayout = new QVBoxLayout(timelineBox);
    m_timeline = new QListWidget;
    m_timeline->setObjectName(QStringLiteral("busHealthTimeline"));
    timelineLayout->addWidget(m_timeline);
    layout->addWidget(timelineBox, 1);

    resize(720, 520);
}

void BusHealthView::showSnapshot(const can::BusSnapshot &s)
{
    const QString plain = can::plainLine(s);
    m_plain->setText(plain.isEmpty() ? tr("Nothing wrong seen on the bus.") : plain);
    m_summary->setText(tr("received %1/s, sent %2/s, load %3 %; %4 error frames, %5 received "
                          "frames lost, %6 frames not sent, %7 writes held back for a full driver")
                           .arg(rateText(s.receivedPerSecond), rateText(s.sentPerSecond))
                           .arg(s.loadPercent, 0, 'f', 1)
                           .arg(s.errorFrames)
                           .arg(s.receiveLost)
                           .arg(s.transmitDropped)
                           .arg(s.transmitPaced));
    m_state->setText(s.stateReported || s.state != pcan::BusState::Unknown
                         ? stateLine(m_controller, s)
                         : can::stateName(pcan::BusState::Unknown));
    m_counters->setText(s.transmitErrorCounter < 0
                            ? can::stateName(pcan::BusState::Unknown)
                            : tr("transmit %1, receive %2")
                                  .arg(s.transmitErrorCounter)
                                  .arg(s.receiveErrorCounter));
    const QString lastError = lastErrorLine(m_controller, s.lastError);
    m_lastError->setText(lastError.isEmpty() ? tr("none") : lastError);

    // Rates per identifier over at least a second; a count that went down is a
    // reopened bus and starts afresh.
    if (m_previousAtMs < 0 || s.atMs - m_previousAtMs >= 1000 || s.atMs < m_previousAtMs) {
        const double seconds = (s.atMs - m_previousAtMs) / 1000.0;
        m_rates.clear();
        if (m_previousAtMs >= 0 && seconds > 0) {
            for (auto it = s.framesPerIdentifier.cbegin(); it != s.framesPerIdentifier.cend(); ++it) {
                const quint64 before = m_previousCounts.value(it.key());
                m_rates[it.key()] = it.value() >= before ? (it.value() - before) / seconds : 0.0;
            }
        }
        m_previousCounts = s.framesPerIdentifier;
        m_previousAtMs = s.atMs;
    }

    QList<quint32> keys = s.framesPerIdentifier.keys();
    std::sort(keys.begin(), keys.end());
    m_identifiers->setRowCount(keys.size());
    QMap<QString, double> perModule;
    for (int row = 0; row < keys.size(); ++row) {
        const quint32 key = keys[row];
        const QString module = m_namer ? m_namer(key & 0x7FFFFFFFu, key & 0x80000000u) : QString();
        const double rate = m_rates.value(key);
        perModule[module.isEmpty() ? tr("(no module of this program)") : module] += rate;
        setRow(m_identifiers, row,
               {identifierText(key), module, rateText(rate),
                QString::number(s.framesPerIdentifier.value(key))});
    }
    m_modules->setRowCount(perModule.size());
    int row = 0;
    for (auto it = perModule.cbegin(); it != perModule.cend(); ++it, ++row)
        setRow(m_modules, row, {it.key(), rateText(it.value())});

    // The timeline only grows (its oldest entries go past its limit): rebuilt only
    // when it changed, not on every refresh.
    const qint64 newest = s.timeline.isEmpty() ? -1 : s.timeline.last().atMs;
    if (s.timeline.size() == m_timeline->count() && newest == m_timelineNewestMs)
        return;
    m_timelineNewestMs = newest;
    m_timeline->clear();
    for (const can::BusStateChange &change : s.timeline) {
        const QString what = change.recovered ? tr("recovered (%1)").arg(can::stateName(change.state))
                                              : can::stateName(change.state);
        m_timeline->addItem(tr("%1  %2").arg(busClockText(m_controller, change.atMs), what));
    }
}

BusStatusWidget::BusStatusWidget(CANControl *controller, ModuleNamer namer, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_namer(std::move(namer))
{
    setObjectName(QStringLiteral("busStatus"));
    setToolTip(tr("Click for the bus health view"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The bar takes the room the window has; it never makes the window wider.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_figures = namedLabel("busStatusFigures");
    m_trouble = namedLabel("busStatusTrouble");
    m_trouble->setStyleSheet(QStringLiteral("color: #b00000"));
    // Sized once for the widest figures and given the rest of the bar: new figures
    // four times a second never ask the window for a new layout.
    panels::holdLabelSize(m_figures, figuresText(8888.8, 8888.8, 888.8, 88888888, 88888888,
                                                 tr("not reported by this adapter")));
    m_trouble->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_trouble->setFixedHeight(m_figures->height());
    layout->addWidget(m_figures);
    layout->addWidget(m_trouble, 1);
    connect(&m_timer, &QTimer::timeout, this, &BusStatusWidget::refresh);
    m_timer.start(kRefreshMs);
    refresh();
}

QString BusStatusWidget::figuresText(double received, double sent, double load, quint64 errors,
                                     quint64 lost, const QString &state)
{
    return tr("Rx %1/s  Tx %2/s  Load %3 %  Errors %4  Lost %5  Bus %6")
        .arg(rateText(received), rateText(sent))
        .arg(load, 0, 'f', 1)
        .arg(errors)
        .arg(lost)
        .arg(state);
}

void BusStatusWidget::setNotice(const QString &line)
{
    m_notice = line;
    refresh();
}

void BusStatusWidget::refresh()
{
    const can::BusSnapshot s = m_controller->busSnapshot();
    m_figures->setText(figuresText(s.receivedPerSecond, s.sentPerSecond, s.loadPercent, s.errorFrames,
                                   s.receiveLost + s.transmitDropped, stateLine(m_controller, s)));
    QStringList trouble;
    if (!m_notice.isEmpty())
        trouble << m_notice;
    const QString plain = can::plainLine(s);
    if (!plain.isEmpty())
        trouble << plain;
    const QString lastError = lastErrorLine(m_controller, s.lastError);
    if (!lastError.isEmpty())
        trouble << lastError;
    m_trouble->setText(trouble.join(QStringLiteral("  |  ")));
    if (m_view && m_view->isVisible())
        m_view->showSnapshot(s);
}

void BusStatusWidget::openHealthView()
{
    if (!m_view)
        m_view = new BusHealthView(m_controller, m_namer, this);
    m_view->showSnapshot(m_controller->busSnapshot());
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void BusStatusWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    openHealthView();
}
