list(APPEND CALVIO_SOURCES
    tasks/busdiscovertask.cpp tasks/busdiscovertask.h
    tasks/stdsetnodediscoverytask.cpp tasks/stdsetnodediscoverytask.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/busdiscovertask.h tasks/stdsetnodediscoverytask.h)
