target_sources(pavexcore PRIVATE
    panels/PanelSupport.h panels/PanelSupport.cpp
    panels/BaroWidget.h panels/BaroWidget.cpp panels/BaroWidget.ui
    panels/IMUTabWidget.h panels/IMUTabWidget.cpp panels/IMUTabWidget.ui
    panels/KV8TabWidget.h panels/KV8TabWidget.cpp panels/KV8TabWidget.ui)
