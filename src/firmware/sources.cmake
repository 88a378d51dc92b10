# Firmware: the package catalogue, the version check, and the package tools
# (inspection, authenticity, packing, HEX images) the host and the update
# procedures share.
list(APPEND CALVIO_SOURCES
    firmware/firmwareinfo.cpp firmware/firmwareinfo.h
    firmware/firmwareloader.cpp firmware/firmwareloader.h
    firmware/firmwarekeys.cpp firmware/firmwarekeys.h
    firmware/firmwarepackage.cpp firmware/firmwarepackage.h
    firmware/heximage.cpp firmware/heximage.h
    firmware/fwversiontasks.cpp firmware/fwversiontasks.h
    firmware/firmwareupdatetask.cpp firmware/firmwareupdatetask.h
    firmware/flasqupdatetask.cpp firmware/flasqupdatetask.h
    firmware/stdupdatetask.cpp firmware/stdupdatetask.h
    firmware/simfirmwarehost.cpp firmware/simfirmwarehost.h)
list(APPEND CALVIO_PUBLIC_HEADERS
    firmware/firmwareinfo.h firmware/firmwareloader.h firmware/firmwarekeys.h
    firmware/firmwarepackage.h firmware/heximage.h firmware/fwversiontasks.h
    firmware/firmwareupdatetask.h firmware/flasqupdatetask.h firmware/stdupdatetask.h firmware/simfirmwarehost.h)
list(APPEND CALVIO_PUBLIC_LIBS Flasq)
list(APPEND CALVIO_PRIVATE_LIBS fwz Cryptography)
