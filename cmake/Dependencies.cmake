# Imported targets for the system libraries, from wx-config and pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ZZIP REQUIRED IMPORTED_TARGET zziplib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

find_library(LIBTAR_LIBRARY NAMES tar REQUIRED)
find_path(LIBTAR_INCLUDE_DIR libtar.h REQUIRED)
add_library(libtar::libtar UNKNOWN IMPORTED)
set_target_properties(libtar::libtar PROPERTIES
  IMPORTED_LOCATION "${LIBTAR_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIBTAR_INCLUDE_DIR}")

find_program(WX_CONFIG wx-config REQUIRED)

# wx_import(<target> <wx-config libs>): an interface target with wx-config's flags.
function(wx_import target libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs}
                  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  # wxBase's "-DwxUSE_GUI=0" must not reach the interface code that links the engine; the
  # non-GUI libraries set it for themselves (driver_library).
  list(REMOVE_ITEM cxxflags "-DwxUSE_GUI=0")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_COMPILE_OPTIONS "${cxxflags}"
    INTERFACE_LINK_LIBRARIES "${ldflags}")
endfunction()

wx_import(wx::base "base")
wx_import(wx::gui "core,base,adv")

find_package(GTest REQUIRED)

# driver_library(<name> <deps...>): a static library of every .cpp in this folder (and below).
function(driver_library name)
  cmake_parse_arguments(PARSE_ARGV 1 lib "GUI" "" "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${lib_UNPARSED_ARGUMENTS})
    if(NOT lib_GUI)
      target_compile_definitions(${name} PRIVATE wxUSE_GUI=0)
    endif()
  else()
    # A folder whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${lib_UNPARSED_ARGUMENTS})
  endif()
endfunction()
