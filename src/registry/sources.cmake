list(APPEND CALVIO_SOURCES
    registry/objectfactory.cpp registry/objectfactory.h
    registry/qmlsharedobject.cpp registry/qmlsharedobject.h)
