# Suites of the simulated devices (contracts/zvk/sim).
set(ZVK_SIM_TEST_INCLUDE ${CMAKE_SOURCE_DIR}/contracts/zvk/sim)

calvio_add_test(tst_dtsdevice LABEL zvk SOURCES tst_dtsdevice.cpp simtest.h LIBS ZVK)
target_include_directories(tst_dtsdevice PRIVATE ${ZVK_SIM_TEST_INCLUDE})

calvio_add_test(tst_dtsnetwork LABEL zvk SOURCES tst_dtsnetwork.cpp simtest.h LIBS ZVK)
target_include_directories(tst_dtsnetwork PRIVATE ${ZVK_SIM_TEST_INCLUDE})

calvio_add_test(tst_dtsmotor LABEL zvk SOURCES tst_dtsmotor.cpp simtest.h LIBS ZVK)
target_include_directories(tst_dtsmotor PRIVATE ${ZVK_SIM_TEST_INCLUDE})

calvio_add_test(tst_dtsserial LABEL zvk SOURCES tst_dtsserial.cpp simtest.h LIBS ZVK calvio_testsupport)
target_include_directories(tst_dtsserial PRIVATE ${ZVK_SIM_TEST_INCLUDE})

calvio_add_test(tst_dtsmulticast LABEL zvk NETNS SOURCES tst_dtsmulticast.cpp simtest.h LIBS ZVK)
target_include_directories(tst_dtsmulticast PRIVATE ${ZVK_SIM_TEST_INCLUDE})
