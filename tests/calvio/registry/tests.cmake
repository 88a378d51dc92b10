calvio_add_test(tst_objectfactory LABEL registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_objectfactory.cpp LIBS Calvio)
calvio_add_test(tst_objectselectionmodel LABEL registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_objectselectionmodel.cpp LIBS Calvio)
calvio_add_test(tst_objectquerymodel LABEL registry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_objectquerymodel.cpp ${CMAKE_CURRENT_LIST_DIR}/registrytestsupport.h LIBS Calvio)
calvio_add_test(tst_tableqml LABEL registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tableqml.cpp LIBS Calvio Qt5::Qml)
calvio_add_test(tst_registryfile LABEL registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registryfile.cpp LIBS Calvio)
