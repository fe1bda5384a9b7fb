set(PAVEX_LAYER_SOURCES
    Manager.h Manager.cpp Manager.ui
    ProductRevisionDialog.h ProductRevisionDialog.cpp
    CommandLine.h CommandLine.cpp
    Diagnostics.h Diagnostics.cpp
    BusStatus.h BusStatus.cpp
    ModuleList.h ModuleList.cpp
    FirmwareUpdates.h FirmwareUpdates.cpp
    IdentifierOwners.h IdentifierOwners.cpp
    ModuleConfigMenu.h ModuleConfigMenu.cpp
    RecordingControl.h RecordingControl.cpp
    Workspace.h Workspace.cpp)
