target_sources(pavexcore PRIVATE panels/STCSettings.h panels/STCSettings.cpp)
