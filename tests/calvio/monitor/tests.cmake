calvio_add_test(tst_sqlcachedmodel LABEL monitor SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sqlcachedmodel.cpp LIBS Calvio Qt5::Sql)
calvio_add_test(tst_zvklistener LABEL monitor SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_zvklistener.cpp LIBS Calvio Qt5::Sql)
calvio_add_test(tst_buslistener LABEL monitor NETNS SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_buslistener.cpp LIBS Calvio Qt5::Sql)
