set(PAVEX_LAYER_SOURCES
    PcanBasic.h PcanBasic.cpp
    Backend.h
    ScriptedBackend.h ScriptedBackend.cpp
    QtCanBusBackend.h QtCanBusBackend.cpp)
