#pragma once

// A library that registers a job kind and a task with static objects, as the
// core library does, so that the suite can check they are in place before main().

#include "job.h"

#include <QObject>

#if defined(STATICREG_LIBRARY)
#define STATICREG_EXPORT Q_DECL_EXPORT
#else
#define STATICREG_EXPORT Q_DECL_IMPORT
#endif

class STATICREG_EXPORT StaticRegThing : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};

class STATICREG_EXPORT StaticRegJob : public Job
{
    Q_OBJECT
    Q_CLASSINFO("description", "registered when its library loads")

public:
    explicit StaticRegJob(QObject *parent = nullptr);
};

// How many task constructors the library has called.
STATICREG_EXPORT int staticRegTasksMade();
