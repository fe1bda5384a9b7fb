target_sources(pavexcore PRIVATE
    pcan/PcanBasic.h pcan/PcanBasic.cpp
    pcan/Backend.h
    pcan/ScriptedBackend.h pcan/ScriptedBackend.cpp
    pcan/QtCanBusBackend.h pcan/QtCanBusBackend.cpp)
