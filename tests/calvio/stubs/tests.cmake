calvio_add_test(tst_stubsfactory LABEL stubs NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stubsfactory.cpp LIBS Calvio)
# The motor models of the ZVK library are not on its public include path.
target_include_directories(tst_stubsfactory PRIVATE ${CMAKE_SOURCE_DIR}/contracts/zvk/sim)
