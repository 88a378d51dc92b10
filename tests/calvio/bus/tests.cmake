calvio_add_test(tst_busfactory LABEL bus NETNS SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_busfactory.cpp LIBS Calvio calvio_testsupport)
calvio_add_test(tst_qmlserialportlist LABEL bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_qmlserialportlist.cpp LIBS Calvio)
