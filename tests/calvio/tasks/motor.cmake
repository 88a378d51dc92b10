# Motor, DC motor, intermediate position, statistics and diagnostics tasks: the
# reply check of every one of them.
calvio_add_test(tst_devicetaskchecks LABEL tasks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicetaskchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/devicetasks.h
        ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio Jobloom)
