#pragma once

#include "vlp/CachedWidget.h"

#include <QColor>
#include <QString>

#include <limits>

namespace vlp {

// The small name-and-value tag of one series, drawn over the traces of its surface;
// clicking it asks the row to show that series' scale on the value axis.
class PlotLabel : public CachedWidget
{
    Q_OBJECT

public:
    // A value equal to this shows the name alone.
    static constexpr double NoValue = std::numeric_limits<double>::max();

    explicit PlotLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    void setValue(double value);
    void setDecimals(int decimals);
    void setTextColor(const QColor &color);
    using CachedWidget::setLabelFont;

    QString text() const { return m_text; }
    double value() const { return m_value; }
    int decimals() const { return m_decimals; }
    QColor textColor() const { return m_textColor; }

    // Redraws the cached image if anything changed since the last redraw; does not
    // schedule a repaint.
    void updateLabel();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_text;
    double m_value = NoValue;
    int m_decimals = 0;
    QColor m_textColor = Qt::white;
};

} // namespace vlp
