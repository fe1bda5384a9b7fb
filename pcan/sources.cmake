set(PAVEX_LAYER_SOURCES
    PcanBasic.h PcanBasic.cpp
    Backend.h
    ErrorFrames.h ErrorFrames.cpp
    ScriptedBackend.h ScriptedBackend.cpp
    QtCanBusBackend.h QtCanBusBackend.cpp
    SocketCanLink.h SocketCanLink.cpp)
