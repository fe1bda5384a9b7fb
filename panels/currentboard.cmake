target_sources(pavexcore PRIVATE
    panels/CurrentBoardWidget.h panels/CurrentBoardWidget.cpp panels/CurrentBoardWidget.ui)
