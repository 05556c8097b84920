# Keeps the engine library below the widgets, checked by the compiler rather
# than by convention. corvel_engine_guard(target) gives `target`:
# - our own headers through a view of src/ that holds only the engine's
#   folders, so "dialogs/...", "pane/..." and the like are not found;
# - a folder searched before Qt's include root that answers every Qt Widgets
#   header (<QtWidgets/QWidget>, <QtWidgets/qwidget.h>, <QtWidgets/QtWidgets>)
#   with #error. The short forms (<QWidget>, <QtWidgets>) are not found at
#   all, since the engine does not link Qt Widgets.
# tests/build checks that each of these forms stops the build.

set(CORVEL_ENGINE_GUARD_DIR ${CMAKE_BINARY_DIR}/engine-guard)

function(_corvel_make_engine_guard)
    set(view ${CORVEL_ENGINE_GUARD_DIR}/src)
    file(MAKE_DIRECTORY ${view})
    foreach(folder ${CORVEL_ENGINE_FOLDERS})
        if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder} AND NOT EXISTS ${view}/${folder})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
        endif()
    endforeach()

    get_target_property(widget_dirs Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
    set(widgets_dir "")
    foreach(dir ${widget_dirs})
        if(dir MATCHES "/QtWidgets$" AND IS_DIRECTORY ${dir})
            set(widgets_dir ${dir})
        endif()
    endforeach()
    if(NOT widgets_dir)
        message(FATAL_ERROR "Qt Widgets headers not found; the engine guard cannot be made")
    endif()
    set(poison ${CORVEL_ENGINE_GUARD_DIR}/qt/QtWidgets)
    file(GLOB headers LIST_DIRECTORIES false RELATIVE ${widgets_dir} ${widgets_dir}/*)
    list(APPEND headers QtWidgets)
    foreach(header ${headers})
        if(NOT EXISTS ${poison}/${header})
            file(WRITE ${poison}/${header}
                "#error \"the engine (src/system, src/fileops, src/previews) must not include Qt Widgets (QtWidgets/${header})\"\n")
        endif()
    endforeach()
endfunction()

function(corvel_engine_guard target)
    _corvel_make_engine_guard()
    target_include_directories(${target} BEFORE PRIVATE
        ${CORVEL_ENGINE_GUARD_DIR}/qt ${CORVEL_ENGINE_GUARD_DIR}/src)
endfunction()
