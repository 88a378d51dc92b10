calvio_add_test(tst_taskstates LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_taskstates.cpp LIBS Calvio)
calvio_add_test(tst_catalogue LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_catalogue.cpp LIBS Calvio)
# Group execution over simulated devices (not on the ZVK library's public include path).
calvio_add_test(tst_groupexecution LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groupexecution.cpp LIBS Calvio)
target_include_directories(tst_groupexecution PRIVATE ${CMAKE_SOURCE_DIR}/contracts/zvk/sim)
