list(APPEND CALVIO_SOURCES
    stubs/qmlstub.cpp stubs/qmlstub.h
    stubs/stubsfactory.cpp stubs/stubsfactory.h)
list(APPEND CALVIO_PUBLIC_HEADERS stubs/qmlstub.h stubs/stubsfactory.h)
