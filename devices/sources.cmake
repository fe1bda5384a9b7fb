set(PAVEX_LAYER_SOURCES
    Device.h Device.cpp
    ModuleFamily.h ModuleFamily.cpp
    AnnouncingDevice.h AnnouncingDevice.cpp
    MeasuringDevice.h MeasuringDevice.cpp
    Baro.h Baro.cpp
    KV8.h KV8.cpp
    IMU.h IMU.cpp
    CurrentBoard.h CurrentBoard.cpp
    LeaderLight.h LeaderLight.cpp
    PXMXU.h PXMXU.cpp
    PXCanIso.h PXCanIso.cpp
    PXC7Adapter.h PXC7Adapter.cpp)
