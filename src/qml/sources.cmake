list(APPEND CALVIO_SOURCES
    qml/calvioqml.cpp qml/calvioqml.h qml/calvioqml_p.h)
list(APPEND CALVIO_PUBLIC_LIBS Jobloom)
