target_sources(pavexcore PRIVATE
    can/CANMessage.h can/CANMessage.cpp
    can/CANControl.h can/CANControl.cpp)
