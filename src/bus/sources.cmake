list(APPEND CALVIO_SOURCES bus/busfactory.cpp bus/busfactory.h
    bus/qmlserialportlist.cpp bus/qmlserialportlist.h)
list(APPEND CALVIO_PUBLIC_HEADERS bus/qmlserialportlist.h)
list(APPEND CALVIO_PUBLIC_LIBS Jobloom Qt5::Network Qt5::SerialPort)
