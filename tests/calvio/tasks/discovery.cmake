# The simulated devices of the ZVK library are not on its public include path.
set(CALVIO_ZVK_SIM_INCLUDE ${CMAKE_SOURCE_DIR}/contracts/zvk/sim)

calvio_add_test(tst_busdiscovertask LABEL tasks NETNS TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_busdiscovertask.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
    LIBS Calvio)
target_include_directories(tst_busdiscovertask PRIVATE ${CALVIO_ZVK_SIM_INCLUDE})

calvio_add_test(tst_stdsetnodediscoverytask LABEL tasks NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stdsetnodediscoverytask.cpp ${CMAKE_CURRENT_LIST_DIR}/loopbacksite.h
    LIBS Calvio)
target_include_directories(tst_stdsetnodediscoverytask PRIVATE ${CALVIO_ZVK_SIM_INCLUDE})
