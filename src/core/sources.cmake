list(APPEND CALVIO_SOURCES
    core/singletons.cpp core/singletons.h)
