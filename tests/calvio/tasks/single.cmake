# Label and group tasks and the reply check they share.
calvio_add_test(tst_replycheck LABEL tasks SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_replycheck.cpp LIBS Calvio)
