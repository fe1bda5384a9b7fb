set(PAVEX_LAYER_SOURCES
    TraceFile.h TraceFile.cpp
    Recorder.h Recorder.cpp)
