# The built-in TrueType fonts of the text shape ("text { internal N ... }"):
# subsets of Debian's DejaVu fonts (package fonts-dejavu-core), made at build
# time with fontTools (package python3-fonttools) and compiled into qel_base
# as a generated source file. Their licence is in third_party/fonts/.
#
# qel_add_builtin_fonts(<target>) adds the generated source to the target.

set(QEL_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Folder of the DejaVu fonts the built-in fonts are made from")
set(QEL_FONT_PYTHON "" CACHE FILEPATH "Python 3 with fontTools (found when empty)")

# The interpreter: the one given, else Debian's own (which python3-fonttools
# installs for), else the first python3 on the PATH; it must import fontTools.
function(_qel_find_font_python out)
  set(_candidates)
  if(QEL_FONT_PYTHON)
    list(APPEND _candidates "${QEL_FONT_PYTHON}")
  endif()
  list(APPEND _candidates /usr/bin/python3)
  find_program(_qel_path_python3 NAMES python3 NO_CACHE)
  if(_qel_path_python3)
    list(APPEND _candidates "${_qel_path_python3}")
  endif()
  foreach(_python ${_candidates})
    if(EXISTS "${_python}")
      execute_process(COMMAND "${_python}" -c "import fontTools.subset"
                      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
      if(_rc EQUAL 0)
        set(${out} "${_python}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  string(REPLACE ";" ", " _tried "${_candidates}")
  message(FATAL_ERROR
    "The built-in fonts are made with Python 3 and fontTools, and no Python 3 here "
    "imports fontTools (tried: ${_tried}). Install the Debian package "
    "python3-fonttools (make deps), or set QEL_FONT_PYTHON to a Python 3 that has it.")
endfunction()

function(qel_add_builtin_fonts target)
  _qel_find_font_python(_python)
  set(_fonts
    "${QEL_FONT_DIR}/DejaVuSerif.ttf"
    "${QEL_FONT_DIR}/DejaVuSans.ttf"
    "${QEL_FONT_DIR}/DejaVuSans-Bold.ttf")
  foreach(_font ${_fonts})
    if(NOT EXISTS "${_font}")
      message(FATAL_ERROR
        "The built-in fonts are made from ${_font}, which is missing. Install the "
        "Debian package fonts-dejavu-core (make deps), or set QEL_FONT_DIR to the "
        "folder that holds DejaVuSerif.ttf, DejaVuSans.ttf and DejaVuSans-Bold.ttf.")
    endif()
  endforeach()

  set(_script "${PROJECT_SOURCE_DIR}/scripts/gen_builtin_fonts.py")
  set(_output "${CMAKE_CURRENT_BINARY_DIR}/generated/builtinfontdata.cpp")
  add_custom_command(
    OUTPUT "${_output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND "${_python}" "${_script}" "${_output}" ${_fonts}
    DEPENDS "${_script}" ${_fonts}
    COMMENT "Making the built-in fonts from ${QEL_FONT_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_output}")
endfunction()
