#pragma once

// Small helpers for the plotting tests: render a widget offscreen and ask where a
// colour landed, and send the mouse moves QTest cannot send to a widget in Qt 5.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QVector>
#include <QWidget>

#include <cstdlib>

namespace probe {

inline QImage render(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool sameColor(QRgb pixel, const QColor &color, int tolerance = 0)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance
        && std::abs(qGreen(pixel) - color.green()) <= tolerance
        && std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Rows of column x that have the colour, top to bottom.
inline QVector<int> rowsInColumn(const QImage &image, int x, const QColor &color, int tolerance = 0)
{
    QVector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (sameColor(image.pixel(x, y), color, tolerance))
            rows.append(y);
    }
    return rows;
}

// Columns x0 .. x1 of row y that have the colour, left to right.
inline QVector<int> columnsInRow(const QImage &image, int y, const QColor &color, int x0, int x1,
                                 int tolerance = 0)
{
    QVector<int> columns;
    for (int x = x0; x <= x1; ++x) {
        if (sameColor(image.pixel(x, y), color, tolerance))
            columns.append(x);
    }
    return columns;
}

// Every pixel of the colour in the rectangle.
inline int countInRect(const QImage &image, const QRect &area, const QColor &color, int tolerance = 0)
{
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (sameColor(image.pixel(x, y), color, tolerance))
                ++count;
        }
    }
    return count;
}

inline QString describe(const QVector<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts.append(QString::number(v));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// A move with the given buttons held, delivered like one from the window system.
inline void mouseMove(QWidget *widget, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace probe

namespace probe {

// Collects the messages logged while it lives (and passes them on), so a test can
// assert that bad input drew no painter warnings.
class MessageLog
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageLog() { s_active = this; s_previous = qInstallMessageHandler(&MessageLog::handler); }
    ~MessageLog()
    {
        qInstallMessageHandler(s_previous);
        s_active = nullptr;
    }

    QStringList warnings() const
    {
        QStringList out;
        for (const Entry &e : m_entries) {
            if (e.type != QtDebugMsg && e.type != QtInfoMsg)
                out.append(e.text);
        }
        return out;
    }
    QVector<Entry> entries() const { return m_entries; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (s_active)
            s_active->m_entries.append({type, QString::fromLatin1(context.category), msg});
        if (s_previous)
            s_previous(type, context, msg);
    }

    QVector<Entry> m_entries;
    static inline MessageLog *s_active = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace probe

#include <QFontMetrics>
#include <QPainter>

namespace probe {

// Whether the image shows text as the font draws it with its baseline starting at pos,
// in colour over black: the box around the text must match a reference drawing pixel
// for pixel. The outermost pixels of the image (where frames run) are left out, and so
// is everything outside within, when given (where ticks run).
inline bool textMatches(const QImage &image, const QFont &font, const QString &text, const QPointF &pos,
                        const QColor &color, QString *why = nullptr, const QRect &within = QRect())
{
    QImage reference(image.size(), QImage::Format_RGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(pos, text);
    }
    const QRect box = QFontMetrics(font)
                          .boundingRect(text)
                          .translated(pos.toPoint())
                          .adjusted(-2, -2, 2, 2)
                          .intersected(image.rect().adjusted(1, 1, -1, -1))
                          .intersected(within.isValid() ? within : image.rect());
    int inked = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixel(x, y) != reference.pixel(x, y)) {
                if (why)
                    *why = QStringLiteral("'%1' differs at %2,%3").arg(text).arg(x).arg(y);
                return false;
            }
            if (reference.pixel(x, y) != qRgb(0, 0, 0))
                ++inked;
        }
    }
    if (inked == 0 && why)
        *why = QStringLiteral("'%1' draws nothing in %2").arg(text).arg(box.width());
    return inked > 0;
}

} // namespace probe
