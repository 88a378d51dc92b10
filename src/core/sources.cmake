list(APPEND CALVIO_SOURCES
    core/singletons.cpp core/singletons.h)
list(APPEND CALVIO_PUBLIC_HEADERS core/singletons.h)
