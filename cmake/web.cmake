# The browser build's libraries: emcc builds of Debian's source packages made by scripts/web (in
# STOPLINE_WEB_PREFIX), under the same target names as the desktop's packages. Emscripten's own ports
# are never used (they download), so every library is linked by its full path.
set(STOPLINE_WEB_PREFIX "" CACHE PATH "Folder of the browser build's libraries (made by scripts/web)")
if(NOT EXISTS "${STOPLINE_WEB_PREFIX}/done")
  message(FATAL_ERROR "the browser build's libraries are missing: build with scripts/web")
endif()
set(web_include "${STOPLINE_WEB_PREFIX}/include")
set(web_lib "${STOPLINE_WEB_PREFIX}/lib")

function(web_library target)
  cmake_parse_arguments(arg "" "" "INCLUDE;LIBS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED)
  set(includes "${web_include}")
  foreach(dir ${arg_INCLUDE})
    list(APPEND includes "${web_include}/${dir}")
  endforeach()
  set(libs "")
  foreach(lib ${arg_LIBS})
    list(APPEND libs "${web_lib}/lib${lib}.a")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${includes}" INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

web_library(PkgConfig::BULLET INCLUDE bullet LIBS BulletDynamics BulletCollision LinearMath)
web_library(SQLite::SQLite3 LIBS sqlite3)
web_library(SDL2::SDL2 INCLUDE SDL2 LIBS SDL2)
web_library(PkgConfig::SDL2_MIXER INCLUDE SDL2 LIBS SDL2_mixer)
web_library(PkgConfig::IMGUI INCLUDE imgui LIBS imgui)
web_library(nlohmann_json::nlohmann_json)
web_library(OpenGL::GL)
web_library(Threads::Threads)
# Downloads go through the browser's fetch: web.cpp's libcurl calls land on a small libcurl of our own.
web_library(CURL::libcurl)
set_target_properties(CURL::libcurl PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                      "${CMAKE_CURRENT_SOURCE_DIR}/engine/net/browser_curl")
# stb is header-only in the browser build: its implementation is compiled once here.
add_library(web_stb STATIC "${CMAKE_CURRENT_SOURCE_DIR}/cmake/stb_implementation.c")
target_include_directories(web_stb PUBLIC "${web_include}/stb")
add_library(PkgConfig::STB ALIAS web_stb)

# Code for the browser only ends in _browser.cpp; the desktop's own platform code ends in _desktop.cpp.
set(STOPLINE_PLATFORM_EXCLUDE "_desktop\\.cpp$")
add_compile_options(-fexceptions -Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions)
# wasm-ld knows --whole-archive (the game's components register themselves from static objects).
set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE "LINKER:--whole-archive" "<LINK_ITEM>" "LINKER:--no-whole-archive")
set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)
