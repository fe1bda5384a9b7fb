set(PAVEX_LAYER_SOURCES
    FirmwareBundle.h FirmwareBundle.cpp
    FlashWidget.h FlashWidget.cpp FlashWidget.ui)
