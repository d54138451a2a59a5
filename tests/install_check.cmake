# Installs the build into a scratch prefix and checks that the desktop finds
# what it needs there: the program, the desktop entry, the AppStream
# metadata, and the icon as SVG and as a PNG of each fixed size.
# -DBUILD=<build folder> -DPREFIX=<scratch prefix> -DSIZES=16;32;...
file(REMOVE_RECURSE ${PREFIX})
# Installed after building the program alone, as ./run builds it: the icons
# rendered at build time must come with it.
file(REMOVE_RECURSE ${BUILD}/icons)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target quillory RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the program failed: ${built}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(path bin/quillory share/applications/org.quillory.Quillory.desktop
             share/metainfo/org.quillory.Quillory.metainfo.xml
             share/icons/hicolor/scalable/apps/org.quillory.Quillory.svg)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# Quillory takes folders by drop, its open panel and its arguments: it does
# not offer itself to open every folder of the file manager.
file(STRINGS ${PREFIX}/share/applications/org.quillory.Quillory.desktop mime_types REGEX "^MimeType=")
if(mime_types)
  message(FATAL_ERROR "the desktop entry declares ${mime_types}")
endif()
foreach(size ${SIZES})
  set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/org.quillory.Quillory.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "no ${size} pixel icon: ${png}")
  endif()
  # The PNG signature, then the IHDR chunk: width and height as 32-bit big-endian.
  file(READ ${png} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is not a ${size} by ${size} PNG image (${width} by ${height})")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
