list(APPEND CALVIO_SOURCES
    stubs/qmlstub.cpp stubs/qmlstub.h
    stubs/stubsfactory.cpp stubs/stubsfactory.h)
list(APPEND CALVIO_PUBLIC_HEADERS stubs/qmlstub.h stubs/stubsfactory.h)
# The motor models of the ZVK library are not on its public include path.
include_directories(${PROJECT_SOURCE_DIR}/contracts/zvk/sim)
