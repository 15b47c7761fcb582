# How the browser build's stopline links: WebGL 2, the browser's fetch, IndexedDB for saves, the
# assets and the interface font packed into stopline.data. The page (web/index.html) starts it.
set(web_font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
set_target_properties(stopline PROPERTIES SUFFIX ".js")
target_link_options(stopline PRIVATE
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  -sFETCH=1 -lidbfs.js -sFORCE_FILESYSTEM=1
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  "-sEXPORTED_RUNTIME_METHODS=['callMain','FS','IDBFS']"
  # SDL's audio resumes the browser's audio context on the first touch or key with these.
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_CURRENT_SOURCE_DIR}/cmake/web-library-functions.json"
  "SHELL:--preload-file ${CMAKE_CURRENT_SOURCE_DIR}/assets@/assets"
  "SHELL:--preload-file ${web_font}@${web_font}")
set_property(TARGET stopline APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/assets/settings.json")
