# quotarion_require(FILE ...): stops the configuration when one of the project's
# own files is missing, so a moved or renamed file is never silently left out.
function(quotarion_require)
    foreach(file IN LISTS ARGN)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "Missing source file: ${file}")
        endif()
    endforeach()
endfunction()

# quotarion_units(PURE a b ... WINDOWS c d ...): adds each NAME.cpp of the calling
# folder, pure units to quotarion_pure and Windows units to quotarion_lib. A
# listed unit that does not exist is an error.
function(quotarion_units)
    cmake_parse_arguments(U "" "" "PURE;WINDOWS" ${ARGN})
    foreach(unit IN LISTS U_PURE)
        quotarion_require("${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp")
        target_sources(quotarion_pure PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp")
    endforeach()
    foreach(unit IN LISTS U_WINDOWS)
        quotarion_require("${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp")
        if(TARGET quotarion_lib)
            target_sources(quotarion_lib PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp")
        endif()
    endforeach()
endfunction()
