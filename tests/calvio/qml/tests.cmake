calvio_add_test(tst_calvioqml LABEL qml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_calvioqml.cpp ${CMAKE_CURRENT_LIST_DIR}/calvioqml.qrc
    LIBS Calvio Qt5::Qml)
set_target_properties(tst_calvioqml PROPERTIES AUTORCC ON)
add_dependencies(tst_calvioqml calvioplugin)
