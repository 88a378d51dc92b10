calvio_add_test(tst_objectfactory LABEL registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_objectfactory.cpp LIBS Calvio)
