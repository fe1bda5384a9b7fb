set(PAVEX_LAYER_SOURCES
    Manager.h Manager.cpp Manager.ui
    ProductRevisionDialog.h ProductRevisionDialog.cpp
    BusStatus.h BusStatus.cpp)
