set(PAVEX_LAYER_SOURCES
    CANMessage.h CANMessage.cpp
    CANControl.h CANControl.cpp
    BusLoad.h BusLoad.cpp
    BusMonitor.h BusMonitor.cpp
    TraceFrame.h TraceFrame.cpp
    FrameTap.h
    Bytes.h)
