#pragma once

#include "vlp/CachedWidget.h"

#include <QColor>
#include <QSize>
#include <QVector>

namespace vlp {

// The value axis at the left of a plot row: ticks on the row's grid rows and the value
// labels of one selected series' scale.
class VerticalAxisItem : public CachedWidget
{
    Q_OBJECT

public:
    struct Scale
    {
        double min = 0.0;
        double max = 0.0;
        QColor color;
        int decimals = 0;
    };

    explicit VerticalAxisItem(QWidget *parent = nullptr);

    void addScale();
    int scaleCount() const { return m_scales.size(); }
    Scale scale(int i) const { return m_scales.value(i); }

    // Out-of-range indices are ignored.
    void selectScale(int i);
    void setScaleColor(int i, const QColor &color);
    void setScaleDecimals(int i, int decimals);
    // Stored as given, so a reversed range draws its labels reversed.
    void setScaleRange(int i, double min, double max);
    int selectedScale() const { return m_selected; }

    void setMargin(double margin);
    void setGridLines(int major, int minor);

    // Measures the widest min/max label of all scales.
    void determineSize();
    QSize labelSize() const { return m_labelSize; }
    int widthHint() const;

    // Redraws the cached image when something changed or the size did.
    void updateAxis();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool isValidScale(int i) const { return i >= 0 && i < m_scales.size(); }

    int m_gridMajor = 2;
    int m_gridMinor = 0;
    double m_margin = 0.0;
    QSize m_labelSize;
    int m_selected = -1;
    QVector<Scale> m_scales;
};

} // namespace vlp
