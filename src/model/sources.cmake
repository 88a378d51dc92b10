list(APPEND CALVIO_SOURCES
    model/configdata.cpp model/configdata.h
    model/runtimedata.cpp model/runtimedata.h
    model/recorddefaults_p.h
    model/qmlconfigdata.cpp model/qmlconfigdata.h
    model/modellogging.h
    model/zvkobjectstore.h
    model/zvkobject.cpp model/zvkobject.h model/zvkobject_p.h
    model/zvkstdobject.cpp model/zvkstdobject.h
    model/zvkmotorobject.cpp model/zvkmotorobject.h
    model/zvkdcmotorobject.cpp model/zvkdcmotorobject.h
    model/zvkmodelobjects.cpp model/zvkmodelobjects.h)
list(APPEND CALVIO_PUBLIC_HEADERS
    model/configdata.h model/runtimedata.h model/qmlconfigdata.h model/zvkobjectstore.h
    model/zvkobject.h model/zvkstdobject.h model/zvkmotorobject.h model/zvkdcmotorobject.h
    model/zvkmodelobjects.h)
