# Suites of the simulated devices (contracts/zvk/sim).
calvio_add_test(tst_dtsdevice LABEL zvk SOURCES tst_dtsdevice.cpp simtest.h LIBS ZVK)

calvio_add_test(tst_dtsnetwork LABEL zvk SOURCES tst_dtsnetwork.cpp simtest.h LIBS ZVK)

calvio_add_test(tst_dtsmotor LABEL zvk SOURCES tst_dtsmotor.cpp simtest.h LIBS ZVK)

calvio_add_test(tst_dtsserial LABEL zvk SOURCES tst_dtsserial.cpp simtest.h LIBS ZVK calvio_testsupport)

calvio_add_test(tst_dtsmulticast LABEL zvk NETNS SOURCES tst_dtsmulticast.cpp simtest.h LIBS ZVK)
