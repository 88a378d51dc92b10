list(APPEND CALVIO_SOURCES
    stubs/qmlstub.cpp stubs/qmlstub.h
    stubs/stubsfactory.cpp stubs/stubsfactory.h
    stubs/stubsloader.cpp stubs/stubsloader.h stubs/stubsfile_p.h
    stubs/hublineiploader.cpp stubs/hublineiploader.h)
list(APPEND CALVIO_PUBLIC_HEADERS stubs/qmlstub.h stubs/stubsfactory.h stubs/stubsloader.h)
