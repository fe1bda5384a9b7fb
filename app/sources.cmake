target_sources(pavexcore PRIVATE
    app/Manager.h app/Manager.cpp app/Manager.ui
    app/ProductRevisionDialog.h app/ProductRevisionDialog.cpp)
