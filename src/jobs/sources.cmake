list(APPEND CALVIO_SOURCES
    jobs/jobs.cpp jobs/jobs.h
    jobs/objecttaskctorhelper.h
    jobs/taskstates.cpp jobs/taskstates.h
    jobs/zvkobjectworker.cpp jobs/zvkobjectworker.h)
list(APPEND CALVIO_PUBLIC_LIBS worker Bus)
# Group execution: one job over a list of devices, with a result per device.
list(APPEND CALVIO_SOURCES
    jobs/grouplogging_p.h
    jobs/groupfactory.cpp jobs/groupfactory.h
    jobs/groupworker.cpp jobs/groupworker.h
    jobs/grouptask.cpp jobs/grouptask.h
    jobs/grouptaskresultmodel.cpp jobs/grouptaskresultmodel.h
    jobs/qmlgrouptaskresult.cpp jobs/qmlgrouptaskresult.h)
# Group and broadcast movement: one request for many motors.
list(APPEND CALVIO_SOURCES
    jobs/controlrequest_p.h
    jobs/groupcontrol.cpp jobs/groupcontrol.h
    jobs/bcastcontrol.cpp jobs/bcastcontrol.h)
