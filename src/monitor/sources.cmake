list(APPEND CALVIO_SOURCES
    monitor/monitorlogging_p.h
    monitor/sqlcachedsubmodel.cpp monitor/sqlcachedsubmodel.h
    monitor/sqlcachedmodel.cpp monitor/sqlcachedmodel.h
    monitor/columnextenderproxymodel.cpp monitor/columnextenderproxymodel.h
    monitor/zvklistenermodel.cpp monitor/zvklistenermodel.h
    monitor/zvklistenerviewmodel.cpp monitor/zvklistenerviewmodel.h)
list(APPEND CALVIO_PUBLIC_HEADERS
    monitor/sqlcachedsubmodel.h
    monitor/sqlcachedmodel.h
    monitor/columnextenderproxymodel.h
    monitor/zvklistenermodel.h
    monitor/zvklistenerviewmodel.h)
list(APPEND CALVIO_PUBLIC_LIBS Bus)
