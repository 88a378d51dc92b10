foreach(family discovery single motor dcmotor ipstats diagnostics)
    include(${CMAKE_CURRENT_LIST_DIR}/${family}.cmake OPTIONAL)
endforeach()
