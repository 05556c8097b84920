# Builds each probe as engine code: every one that reaches the widgets must
# fail with the guard's message or a missing header, and the control must build.
function(build_probe name result output)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target engine_probe_${name}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

build_probe(control code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the control probe does not build as engine code:\n${out}")
endif()
foreach(probe ${PROBES})
    build_probe(${probe} code out)
    if(code EQUAL 0)
        message(FATAL_ERROR "engine code built although it includes the widgets (probe_${probe}.cpp)")
    endif()
    if(NOT out MATCHES "must not include Qt Widgets|No such file or directory|file not found")
        message(FATAL_ERROR "probe_${probe}.cpp failed for another reason:\n${out}")
    endif()
    message(STATUS "probe_${probe}: refused")
endforeach()
