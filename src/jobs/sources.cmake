list(APPEND CALVIO_SOURCES
    jobs/jobs.cpp jobs/jobs.h
    jobs/objecttaskctorhelper.h
    jobs/taskstates.cpp jobs/taskstates.h
    jobs/zvkobjectworker.cpp jobs/zvkobjectworker.h)
list(APPEND CALVIO_PUBLIC_LIBS worker Bus)
