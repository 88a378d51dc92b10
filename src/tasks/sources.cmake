# Device operations, one list per family so that they can grow side by side.
foreach(family discovery single motor dcmotor ipstats diagnostics)
    include(${CMAKE_CURRENT_LIST_DIR}/${family}.cmake OPTIONAL)
endforeach()
