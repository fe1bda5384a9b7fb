set(PAVEX_LAYER_SOURCES
    CANMessage.h CANMessage.cpp
    CANControl.h CANControl.cpp
    BusLoad.h BusLoad.cpp
    BusMonitor.h BusMonitor.cpp
    Bytes.h)
