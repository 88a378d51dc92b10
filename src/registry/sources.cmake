list(APPEND CALVIO_SOURCES
    registry/objectfactory.cpp registry/objectfactory.h
    registry/qmlsharedobject.cpp registry/qmlsharedobject.h
    registry/registrylogging_p.h
    registry/devicetables.cpp registry/devicetables_p.h
    registry/objectquerymodel.cpp registry/objectquerymodel.h
    registry/objectselectionmodel.cpp registry/objectselectionmodel.h
    registry/qmlselection.cpp registry/qmlselection.h)
