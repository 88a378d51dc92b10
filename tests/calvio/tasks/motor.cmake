# Motor, DC motor, intermediate position, statistics and diagnostics tasks: the
# reply check of every one of them.
calvio_add_test(tst_devicetaskchecks LABEL tasks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicetaskchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/devicetasks.h
        ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio Jobloom)
# What each of them sends, in order, and what is cached after success, refusal
# and silence.
calvio_add_test(tst_devicetasksequences LABEL tasks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicetasksequences.cpp ${CMAKE_CURRENT_LIST_DIR}/devicetasks.h
        ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio Jobloom)
# Against simulated motors that act, with the group and broadcast controls.
calvio_add_test(tst_motorsite LABEL tasks NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_motorsite.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
        ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio Jobloom)
