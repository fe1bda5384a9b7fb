set(PAVEX_LAYER_SOURCES
    CANMessage.h CANMessage.cpp
    CANControl.h CANControl.cpp
    BusLoad.h BusLoad.cpp
    BusMonitor.h BusMonitor.cpp
    TraceFile.h TraceFile.cpp
    Bytes.h)
