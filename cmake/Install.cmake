# The SDK's executables: the host with its publisher verbs, and the maker of the metadata images
# that a package carries beside the game logic. Installed, they find libhotlaunch in the prefix's
# library folder relative to their own, wherever the prefix is moved.
set_target_properties(hotlaunch_app hotlaunch_aot_image PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS hotlaunch_app hotlaunch_aot_image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
