# Motor diagnostics.
list(APPEND CALVIO_SOURCES tasks/diagnostictask.cpp tasks/diagnostictask.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/diagnostictask.h)
