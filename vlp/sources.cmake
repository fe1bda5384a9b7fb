set(PAVEX_LAYER_SOURCES
    VlpLogging.h VlpLogging.cpp
    LinePlot.h LinePlot.cpp
    PlotLabel.h PlotLabel.cpp
    PixmapCache.h PixmapCache.cpp
    PlotSurface.h PlotSurface.cpp
    VerticalAxisItem.h VerticalAxisItem.cpp
    HorizontalAxisItem.h HorizontalAxisItem.cpp
    PlotItem.h PlotItem.cpp
    PlotView.h PlotView.cpp)
