# Intermediate positions and network statistics.
list(APPEND CALVIO_SOURCES tasks/ipstatstasks.cpp tasks/ipstatstasks.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/ipstatstasks.h)
