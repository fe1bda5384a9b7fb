set(PAVEX_LAYER_SOURCES
    FirmwareBundle.h FirmwareBundle.cpp
    FlashResult.h FlashResult.cpp
    FlashEngine.h FlashEngine.cpp
    FlashBatch.h FlashBatch.cpp
    FlashBus.h FlashBus.cpp
    FlashWidget.h FlashWidget.cpp FlashWidget.ui)
