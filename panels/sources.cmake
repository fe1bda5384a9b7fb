include(${CMAKE_CURRENT_LIST_DIR}/measuring.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/currentboard.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/stcsettings.cmake OPTIONAL)
