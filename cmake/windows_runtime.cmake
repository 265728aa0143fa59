# What the Windows programs and tests load, copied beside them into bin/ so that they run from
# there (under Wine, too): the Qt libraries, the platform and style plugins in platforms/ and
# styles/, and the mingw runtime that Qt and the programs share. The program's own installer
# takes its share of these from bin/ (scripts/windows-common.sh lists which).

set(VARNEL2_WINDOWS_QT_LIBRARIES Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
if(VARNEL2_BUILD_TESTS)
  list(APPEND VARNEL2_WINDOWS_QT_LIBRARIES Qt6::Test)
endif()
# The window's platform (windows), the tests' (offscreen), and the native look.
set(VARNEL2_WINDOWS_QT_PLUGINS
  platforms Qt6::QWindowsIntegrationPlugin
  platforms Qt6::QOffscreenIntegrationPlugin
  styles Qt6::QWindowsVistaStylePlugin)

set(commands)
foreach(library ${VARNEL2_WINDOWS_QT_LIBRARIES})
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_FILE:${library}> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
while(VARNEL2_WINDOWS_QT_PLUGINS)
  list(POP_FRONT VARNEL2_WINDOWS_QT_PLUGINS folder plugin)
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "The cached Qt for Windows has no ${plugin}: rebuild it with "
      "scripts/windows-toolchain")
  endif()
  list(APPEND commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}>
      ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
endwhile()
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The mingw runtime ${runtime} was not found (${path}); is "
      "g++-mingw-w64-x86-64-posix installed?")
  endif()
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path}
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
add_custom_target(varnel2_windows_runtime ALL ${commands} VERBATIM)
