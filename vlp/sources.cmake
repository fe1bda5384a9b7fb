set(PAVEX_LAYER_SOURCES
    VlpLogging.h VlpLogging.cpp
    LinePlot.h LinePlot.cpp
    PixmapCache.h PixmapCache.cpp
    CachedWidget.h CachedWidget.cpp
    PlotLabel.h PlotLabel.cpp
    TraceRaster.h TraceRaster.cpp
    PlotSurface.h PlotSurface.cpp
    VerticalAxisItem.h VerticalAxisItem.cpp
    HorizontalAxisItem.h HorizontalAxisItem.cpp
    PlotItem.h PlotItem.cpp
    PlotView.h PlotView.cpp)
