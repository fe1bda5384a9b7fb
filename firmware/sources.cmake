target_sources(pavexcore PRIVATE
    firmware/FirmwareBundle.h firmware/FirmwareBundle.cpp
    firmware/FlashWidget.h firmware/FlashWidget.cpp firmware/FlashWidget.ui)
