calvio_add_test(tst_stubsfactory LABEL stubs NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stubsfactory.cpp LIBS Calvio)
calvio_add_test(tst_stubsloader LABEL stubs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stubsloader.cpp LIBS Calvio)
target_compile_definitions(tst_stubsloader PRIVATE CALVIO_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
