calvio_add_test(tst_configdata LABEL model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configdata.cpp ${CMAKE_CURRENT_LIST_DIR}/recordfixtures.h
    LIBS Calvio)
calvio_add_test(tst_qmlconfigdata LABEL model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_qmlconfigdata.cpp ${CMAKE_CURRENT_LIST_DIR}/recordfixtures.h
    LIBS Calvio)
calvio_add_test(tst_zvkobject LABEL model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_zvkobject.cpp ${CMAKE_CURRENT_LIST_DIR}/recordfixtures.h
    LIBS Calvio)
