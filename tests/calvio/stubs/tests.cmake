calvio_add_test(tst_stubsfactory LABEL stubs NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stubsfactory.cpp LIBS Calvio)
