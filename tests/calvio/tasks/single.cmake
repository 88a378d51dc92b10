# Label and group tasks and the reply check they share.

calvio_add_test(tst_replycheck LABEL tasks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_replycheck.cpp ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
    LIBS Calvio)
foreach(suite tst_labeltasks tst_grouptasks)
    calvio_add_test(${suite} LABEL tasks
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp ${CMAKE_CURRENT_LIST_DIR}/tasktestsupport.h
        LIBS Calvio)
endforeach()
