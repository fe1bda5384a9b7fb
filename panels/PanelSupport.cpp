#include "panels/PanelSupport.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "can/CANMessage.h"
#include "devices/Device.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace panels {

const QVector<QColor> &tracePalette()
{
    static const QVector<QColor> palette = {
        QColor(255, 255, 0), QColor(102, 255, 102), QColor(255, 0, 102), QColor(204, 0, 204),
        QColor(0, 204, 255), QColor(0, 153, 204),   QColor(255, 0, 0),   QColor(0, 255, 0),
    };
    return palette;
}

void holdLabelSize(QLabel *label, const QString &widestText)
{
    const QString shown = label->text();
    label->setText(widestText);
    const QSize needed = label->sizeHint().expandedTo(label->minimumSizeHint());
    label->setText(shown);
    // A fixed size is what keeps QLabel::setText from asking for a new layout.
    label->setFixedSize(needed.expandedTo(label->minimumSize()));
}

QString canIdFieldText(quint16 canId)
{
    return QString::number(canId, 16);
}

bool parseCanId(const QString &text, quint16 *canId)
{
    bool ok = false;
    const short value = text.toShort(&ok, 16);
    if (!ok)
        return false;
    *canId = quint16(value);
    return true;
}

bool readCanIdField(QWidget *panel, const char *context, const QString &text, quint16 *canId)
{
    if (parseCanId(text, canId))
        return true;
    runBox(panel, QMessageBox::Warning, QCoreApplication::translate(context, "Warning"),
           QCoreApplication::translate(context,
                                       "CAN ID must be in hexidecimal format. IE: 0x470 would "
                                       "be input as 470 in the text field."),
           QMessageBox::Ok);
    return false;
}

QMessageBox::StandardButton runBox(QWidget *panel, QMessageBox::Icon icon, const QString &title,
                                   const QString &text, QMessageBox::StandardButtons buttons)
{
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, panel);
    box->exec();
    if (!box)
        return QMessageBox::NoButton;
    const QMessageBox::StandardButton pressed = box->standardButton(box->clickedButton());
    delete box;
    return pressed;
}

bool confirmBitRateChange(QWidget *panel, const char *context)
{
    const QString text =
        QCoreApplication::translate(context, "You are about to change to a baud rate and you will "
                                             "lose communication to this device until ")
        + QCoreApplication::translate(context, "you reinitialize your PCAN to match. Any additional "
                                               "devices on the bus that do not ")
        + QCoreApplication::translate(context, "switch over to the new baud rate may cause conflicts "
                                               "and could crash the bus. It is ")
        + QCoreApplication::translate(context, "recommended to disconnect all other devices before "
                                               "making this change.")
        + QCoreApplication::translate(context, "\n\nDo you wish to proceed?");
    return runBox(panel, QMessageBox::Warning, QStringLiteral("Baud Rate Change"), text,
                  QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

bool changeBitRate(QWidget *panel, const char *context, CANControl *controller,
                   quint16 sessionKey, quint32 identifier, int chosenIndex,
                   const std::function<Device *()> &record)
{
    Device *device = record();
    if (!device || chosenIndex < 0 || chosenIndex == device->bitRateIndex)
        return false;
    QPointer<QWidget> guard(panel);
    if (!confirmBitRateChange(panel, context))
        return false;
    if (!guard)
        return false;
    device = record();
    if (!device)
        return false;
    sendToBus(controller, bitRateCommand(identifier, quint8(chosenIndex), sessionKey));
    device->bitRateIndex = quint8(chosenIndex);
    return true;
}

void sendToBus(CANControl *controller, const CANMessage &frame)
{
    if (controller)
        controller->send(-1, frame);
}

QVBoxLayout *installPlotView(QGroupBox *liveData, vlp::PlotView *view)
{
    auto *layout = new QVBoxLayout(liveData);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    layout->addWidget(view);
    return layout;
}

void addTrace(vlp::PlotView *view, const TraceStyle &style)
{
    view->addPlot();
    vlp::PlotItem *row = view->plot(view->plotCount() - 1);
    row->addSeries();
    if (style.hasRange)
        row->setSeriesRange(0, style.min, style.max);
    row->setSeriesDecimals(0, style.decimals);
    row->setSeriesColor(0, style.color);
    row->setGridLines(3, 1);
    row->setSeriesLabel(0, style.label);
    row->selectAxisSeries(0);
    row->setMargin(8.0);
    row->layoutLabels();
}

void finishTraces(vlp::PlotView *view)
{
    view->alignAxes();
    view->setTimeAxisVisible(false);
    view->setLineWidth(2.0);
}

void addPortTraces(vlp::PlotView *view, const QString &label, int decimals)
{
    for (int port = 0; port < 8; ++port) {
        TraceStyle style;
        style.label = label.arg(port + 1);
        style.color = tracePalette().at(port);
        style.decimals = decimals;
        addTrace(view, style);
    }
    finishTraces(view);
}

void rescaleTrace(vlp::PlotItem *row, double min, double max)
{
    if (!row)
        return;
    row->setSeriesRange(0, min, max);
    row->updateAxisWidth();
}

PanelClock::PanelClock()
{
    setSource(nullptr);
}

void PanelClock::setSource(Source source)
{
    if (source) {
        m_source = std::move(source);
        return;
    }
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_source = [timer] { return timer->elapsed(); };
}

qint64 PanelClock::elapsedMs() const
{
    return m_source();
}

} // namespace panels
