import Worker 1.0

QmlTask {
    onStarted: finish("from-url:" + jobName)
}
