set(PAVEX_LAYER_SOURCES
    PanelSupport.h PanelSupport.cpp
    ReadingsTable.h ReadingsTable.cpp
    DevicePanel.h
    ModulePanel.h ModulePanel.cpp
    ConfigConfirmation.h ConfigConfirmation.cpp
    ConfigFile.h ConfigFile.cpp
    BaroWidget.h BaroWidget.cpp BaroWidget.ui
    IMUTabWidget.h IMUTabWidget.cpp IMUTabWidget.ui
    KV8TabWidget.h KV8TabWidget.cpp KV8TabWidget.ui
    CurrentBoardWidget.h CurrentBoardWidget.cpp CurrentBoardWidget.ui
    FormDialog.h FormDialog.cpp
    STCSettings.h STCSettings.cpp)
