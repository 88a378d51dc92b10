# DC motor tasks: rolling speeds, soft start and stop ramps.
list(APPEND CALVIO_SOURCES tasks/dcmotortasks.cpp tasks/dcmotortasks.h)
list(APPEND CALVIO_PUBLIC_HEADERS tasks/dcmotortasks.h)
