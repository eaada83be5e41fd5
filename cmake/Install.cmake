# The SDK's executables: the host with its publisher verbs, and the maker of the metadata images
# that a package carries beside the game logic. Installed, they find libhotlaunch in the prefix's
# library folder relative to their own, wherever the prefix is moved.
set_target_properties(hotlaunch_app hotlaunch_aot_image PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS hotlaunch_app hotlaunch_aot_image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A cross build names its host after the target processor, so that the build tree can keep a
# script of the same name that runs it under the emulator; installed, it is plain `hotlaunch` again.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:hotlaunch_app>\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hotlaunch\")")
endif()
