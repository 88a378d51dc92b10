calvio_add_test(tst_busdiscovertask LABEL tasks NETNS TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_busdiscovertask.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
    LIBS Calvio)

calvio_add_test(tst_stdsetnodediscoverytask LABEL tasks NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stdsetnodediscoverytask.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
    LIBS Calvio)

calvio_add_test(tst_busdiscoveryfaults LABEL tasks NETNS TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_busdiscoveryfaults.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
            ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio)
