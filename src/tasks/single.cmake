list(APPEND CALVIO_SOURCES
    tasks/singlerequesttask.cpp tasks/singlerequesttask.h tasks/singlerequesttask_p.h
    tasks/labeltasks.cpp tasks/labeltasks.h
    tasks/grouptasks.cpp tasks/grouptasks.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/singlerequesttask.h tasks/labeltasks.h tasks/grouptasks.h)
