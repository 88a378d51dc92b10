# Simulated devices of the ZVK library, added to the ZVK target by the
# library's CMakeLists.txt (paths relative to contracts/zvk).
list(APPEND ZVK_SIM_SOURCES
    sim/deaflog.cpp sim/deaflog.h
    sim/dtsdevice.cpp sim/dtsdevice.h sim/dtsdevice_p.h
    sim/dtsmotordevice.cpp sim/dtsmotordevice.h sim/dtsmotordevice_p.h
    sim/stubs.cpp sim/stubs.h
    sim/zvksimline.cpp sim/zvksimline.h sim/zvksimlogging.h)

set(ZVK_SIM_PUBLIC_HEADERS
    sim/deaflog.h
    sim/dtsdevice.h
    sim/dtsmotordevice.h
    sim/stubs.h
    sim/zvksimline.h)

