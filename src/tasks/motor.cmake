# Motor tasks: movement, wink, direction, end limits, position, factory defaults.
list(APPEND CALVIO_SOURCES tasks/motortasks.cpp tasks/motortasks.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/motortasks.h)
