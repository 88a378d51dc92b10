# Firmware: HEX images, packages, the catalogue and the version check.
calvio_add_test(tst_heximage LABEL firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_heximage.cpp LIBS Calvio)
calvio_add_test(tst_firmwarepackage LABEL firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_firmwarepackage.cpp ${CMAKE_CURRENT_LIST_DIR}/packagefixtures.h
    LIBS Calvio fwz Cryptography)
calvio_add_test(tst_firmwareloader LABEL firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_firmwareloader.cpp ${CMAKE_CURRENT_LIST_DIR}/packagefixtures.h
    LIBS Calvio fwz Cryptography)
calvio_add_test(tst_fwversiontasks LABEL firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_fwversiontasks.cpp ${CMAKE_CURRENT_LIST_DIR}/../tasks/tasktestsupport.h
    LIBS Calvio)
# The bootloader procedure: on multicast (tst_flasqupdatetask), through a
# simulated motor's firmware life cycle (tst_simfirmwarehost), over serial
# lines (socat pairs), lossy lines and interruptions (tst_flasqupdateline),
# the validity mark written last (tst_flasqupdatemark). Multicast on loopback:
# each in a network namespace of its own, so that no other program on the
# group can answer in the simulated bootloader's place.
foreach(suite tst_flasqupdatetask tst_simfirmwarehost tst_flasqupdateline tst_flasqupdatemark)
    calvio_add_test(${suite} LABEL firmware NETNS
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp ${CMAKE_CURRENT_LIST_DIR}/updatefixtures.h
            ${CMAKE_CURRENT_LIST_DIR}/packagefixtures.h ${CMAKE_CURRENT_LIST_DIR}/../tasks/tasktestsupport.h
        LIBS Calvio Flasq fwz Cryptography calvio_testsupport)
endforeach()
# The standard procedure (silencing, update, release, check) on a simulated site.
foreach(suite tst_stdupdatetask tst_pendantupdate)
    calvio_add_test(${suite} LABEL firmware NETNS
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp ${CMAKE_CURRENT_LIST_DIR}/stdupdatefixture.h
            ${CMAKE_CURRENT_LIST_DIR}/updatefixtures.h ${CMAKE_CURRENT_LIST_DIR}/packagefixtures.h
            ${CMAKE_CURRENT_LIST_DIR}/../tasks/tasktestsupport.h
        LIBS Calvio Flasq fwz Cryptography calvio_testsupport)
endforeach()
