list(APPEND CALVIO_SOURCES
    settings/settings.cpp settings/settings.h
    settings/configtoolguisettings.cpp settings/configtoolguisettings.h)
list(APPEND CALVIO_PUBLIC_HEADERS settings/settings.h settings/configtoolguisettings.h)
