calvio_add_test(tst_settings LABEL settings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp
    LIBS Calvio)
calvio_add_test(tst_configtoolguisettings LABEL settings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configtoolguisettings.cpp
    LIBS Calvio)
