calvio_add_test(tst_taskstates LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_taskstates.cpp LIBS Calvio)
calvio_add_test(tst_catalogue LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_catalogue.cpp LIBS Calvio)
# Group execution over simulated devices.
calvio_add_test(tst_groupexecution LABEL jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groupexecution.cpp LIBS Calvio)
